// Replacing a file durably: after a crash or a power cut the name holds either the old content
// or the complete new one, never a torn file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace base {

// Replaces the entry `name` in the open folder `folder` with bytes: a temporary sibling
// `temp_name` is created exclusively (a leftover of a crashed write is removed first, and a link
// planted under that name is never written through), filled, flushed, renamed over `name`, and
// then the folder is flushed so that the rename itself is on the disk. A new file gets `mode`
// (less the umask); a regular file that is replaced passes its permissions on, so that a file
// kept private stays private. A link under `name` is replaced itself; its target is not touched.
// Everything is relative to `folder`, which must be open for reading (not O_PATH): a caller that
// checked the folder keeps acting on exactly what it checked.
//
// The answer is nothing, or the errno of the step that failed. No failure leaves the temporary
// behind, except a failure to remove a leftover that is not ours (a folder under its name).
// After a failed flush of the folder the new content is already in place, though not yet known
// to be durable.
[[nodiscard]] std::expected<void, int> replace_file_at(int folder, const std::string& name,
                                                       const std::string& temp_name,
                                                       std::string_view bytes, mode_t mode);

// What a replacement insists on finding under the name when it renames its temporary there.
struct ReplaceCondition {
    // The name must not exist (not even as a dangling link): the rename itself refuses to
    // replace anything, and the answer is EEXIST.
    bool must_not_exist = false;
    // Runs with the folder just before the rename; a non-zero errno-style answer stops the
    // replacement with that answer and removes the temporary.
    std::function<int(int folder)> before_rename;
};

// replace_file_at under a condition; the same steps, guarantees and answers otherwise.
[[nodiscard]] std::expected<void, int> replace_file_at_if(int folder, const std::string& name,
                                                          const std::string& temp_name,
                                                          std::string_view bytes, mode_t mode,
                                                          const ReplaceCondition& condition);

// The same for a path: the folder and its missing parents are made first, and the temporary is
// "." + file name + ".tmp" beside the file.
[[nodiscard]] std::expected<void, int> replace_file(const std::filesystem::path& path,
                                                    std::string_view bytes, mode_t mode);

}  // namespace base

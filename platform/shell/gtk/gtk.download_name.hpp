// Where a download that a page starts is saved, and under which name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell::gtk {

// The name a page suggests, reduced to a plain file name in the download folder: the last path
// component only (either slash), without control characters, leading dots or spaces (no hidden
// file, no "." or ".."), nor trailing dots or spaces, as valid UTF-8 and short enough to take a
// " (n)" within the file system's limit. Nothing usable left gives `fallback`.
[[nodiscard]] std::string plain_download_name(std::string_view suggested,
                                              std::string_view fallback = "download");

// The n-th alternative of a name that is taken: "name (n).ext", the number before the last
// extension ("report (2).pdf", "notes (2)").
[[nodiscard]] std::string numbered_name(std::string_view name, int n);

// Creates a new, empty file in the open folder under the name, or under the first numbered name
// that is free: exclusively, so that no file is ever overwritten, even by a race with another
// program; never through a link. Answers the name taken, or the errno of the failure.
[[nodiscard]] std::expected<std::string, int> reserve_download_name(int folder,
                                                                    std::string_view name);

// The user's download folder (XDG user dirs), else "Downloads" in the home folder; created when
// missing.
[[nodiscard]] std::expected<std::filesystem::path, int> download_folder();

}  // namespace shell::gtk

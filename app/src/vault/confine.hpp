// Path confinement: the only gate between a path text from the page and the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vault/errors.hpp"

#ifndef _WIN32
#include <fcntl.h>

#include "base/fd.hpp"
#else
#include "base/win32/win32.file.hpp"
#endif

namespace halmo::vault {

// A path text that Vault::resolve admitted: the canonical root and the plain names below it. The
// file operations never open `joined()`: they hand the path to open_confined, which opens the
// names from a descriptor of the root, so that what they touch is what was checked.
struct ResolvedPath {
    std::string root;
    std::vector<std::string> names;
#ifndef _WIN32
    // The root as Vault::resolve opened it when it checked it (O_PATH): the gate starts there
    // rather than open the root's text again. Invalid when the path was made by hand, or the check
    // could not keep it; the gate then opens the root itself.
    base::UniqueFd opened_root{};
#else
    // The same on Windows: the root's handle as the check opened it.
    base::win32::UniqueHandle opened_root{};
#endif

    [[nodiscard]] std::string joined() const;
    // Two paths are the same when they name the same; the descriptor they carry does not matter.
    bool operator==(const ResolvedPath& other) const {
        return root == other.root && names == other.names;
    }
};

// The textual test: the plain names of a relative path written with "/" separators, or
// ErrorKind::not_allowed. Empty names and "." are dropped, but a text that starts with "." as its
// own name, starts with "/" (a root or a //server/share prefix), holds "..", a backslash, a colon
// or a NUL is refused.
[[nodiscard]] result<std::vector<std::string>> split_relative_path(std::string_view text);

// Whether path lies in root or below it, compared name by name; both must be absolute and free
// of "." and "..", as canonical paths are.
[[nodiscard]] bool is_within(std::string_view path, std::string_view root);

// What happens at the last name of the path when it is a link.
enum class LastName {
    follow,  // read and stat act on the link's target
    itself,  // write and trash act on the link entry itself
};

#ifndef _WIN32
// What the gate opened for one operation, which acts on these and on nothing it looks up again.
// (The Windows gate, on handles, is win32/win32.vault.hpp's.)
struct Confined {
    // The folder that holds `name`, opened with O_PATH: usable with the *at calls, not for I/O.
    // Left closed when LastName::follow took the fast way: such an operation needs `entry` only.
    base::UniqueFd folder;
    // The textual path of `folder` as walked, for messages and for facilities that take paths.
    std::string folder_path;
    // The last name, never a link when LastName::follow was asked (the link was followed), or
    // "." when the path ends at a folder itself (a link to a folder, followed).
    std::string name;
    // With LastName::follow, the entry itself, opened with entry_flags; a follow that finds no
    // entry fails (ENOENT for a missing name).
    base::UniqueFd entry;
};

// The gate. Opens path.names beneath path.root and returns the descriptors the operation then
// uses: nothing the path leads to outside the root is ever opened, and a folder swapped for a link
// after the gate has passed it cannot send the operation elsewhere. One openat2() call with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS from the root's descriptor does it when no link lies on
// the way; otherwise (a link, a missing folder, or a kernel without the call) the names are walked
// one at a time from that descriptor (confine.cpp has the table of what the walk answers). With
// LastName::itself a link under the last name is the entry acted on, but one that leads out of
// the root is refused as any other link out is. With create_folders, missing folders are made on
// the way. LastName::follow opens the entry with entry_flags (O_CLOEXEC added; a link at the last
// step, planted after the walk followed one, is not followed).
[[nodiscard]] result<Confined> open_confined(const ResolvedPath& path, LastName last,
                                             bool create_folders = false, int entry_flags = O_PATH);
#endif

}  // namespace halmo::vault

// What the vault's Windows files share: Windows error codes as the vault's errors, and the
// confinement gate on folder handles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/win32/win32.file.hpp"
#include "vault/confine.hpp"
#include "vault/errors.hpp"

namespace halmo::vault {

// A failed Windows call with its code, and the same for GetLastError() (take it right after
// the call that failed).
[[nodiscard]] inline Error win32_error(base::win32::Code code) {
    return os_error(static_cast<int>(code));
}
[[nodiscard]] inline Error last_win32_error() {
    return win32_error(::GetLastError());
}

// A Windows file time (100-nanosecond steps since 1601-01-01 UTC) in whole milliseconds since
// 1970-01-01 UTC, truncated; 0 for any time before 1970.
[[nodiscard]] std::uint64_t unix_millis(std::int64_t file_time);

// How the listing takes one directory record (FindFirstFileExW's): as a note, as a folder to walk,
// or not at all (links, and names that is_vault_name refuses). name is set to the entry's name in
// UTF-8 when the record is taken. The listing and the change watch both judge by it.
enum class Listed { no, note, folder };
[[nodiscard]] Listed listed_as(const WIN32_FIND_DATAW& record, std::string& name);

// What the gate opened for one operation, which acts on these and on nothing it looks up again.
struct Confined {
    // The folder that holds `name`, a handle that names can be opened relative to.
    base::win32::UniqueHandle folder;
    // The last name, never a link when LastName::follow was asked (the link was followed), or
    // "." when the path ends at a folder itself (a link to a folder, followed).
    std::wstring name;
    // The entry itself, open for its attributes, when it exists and LastName::follow was asked.
    base::win32::UniqueHandle entry;
};

// The gate. Walks path.names from a handle of the root: every folder is opened relative to the
// one before it without following a reparse point, and a link or junction met on the way is
// resolved to its final path, which must lie in the root and is then walked again from the root's
// handle. A folder swapped for a junction after an earlier call looked is thus met here and judged
// like any other link. With LastName::itself a link under the last name is the entry acted on,
// but one whose target lies outside the root is refused. With create_folders, missing folders
// are made on the way.
[[nodiscard]] result<Confined> open_confined(const ResolvedPath& path, LastName last,
                                             bool create_folders = false);

// The folders from the vault root down to `folder` (a folder that the gate opened), each held
// open without FILE_SHARE_DELETE for as long as this lives: meanwhile no program can rename, move
// or remove any of them, so that a Win32 path through them, for a call that takes paths only (the
// shell's Recycle Bin), leads through exactly these folders.
struct PinnedFolders {
    std::vector<base::win32::UniqueHandle> handles;  // the root first, `folder` last
    std::wstring path;  // the final path of `folder`, in the extended-length form
};
// Refused as outside when `folder` no longer lies in the vault, and with
// ErrorKind::changed_elsewhere when what stands under the names of its path is not `folder` (it
// was moved or swapped for a link since its path was read); a folder that another program holds
// open for deletion cannot be held, and gives the system's code.
[[nodiscard]] result<PinnedFolders> pin_folders(const ResolvedPath& path, HANDLE folder);

// Whether Win32 path parsing and the shell take a Win32 path (C:\... or \\server\share\...)
// as written: no name of it ends in a dot or a space, which parsing drops (a name of dots and
// spaces thus becomes the folder itself or its parent), and it holds no "*" or "?", which the
// shell's file operations read as wildcards.
[[nodiscard]] bool is_plain_win32_path(std::wstring_view path);

}  // namespace halmo::vault

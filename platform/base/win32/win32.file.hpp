// Windows handles, text conversion and the handle-relative file calls that the vault's
// confinement stands on: every name is opened relative to the handle of its folder, as the
// Linux build does with descriptors and the *at calls.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_resource.hpp"

namespace base::win32 {

// Closes a handle. Null and INVALID_HANDLE_VALUE are both no handle: the calls that open one
// answer either on failure.
struct CloseKernelHandle {
    void operator()(HANDLE handle) const noexcept { (void)::CloseHandle(handle); }
    static bool empty(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }
};

// An owned handle, closed when it goes out of scope.
using UniqueHandle = unique_resource<HANDLE, CloseKernelHandle>;

// A Windows error code (GetLastError(), or an NTSTATUS turned into one).
using Code = unsigned long;

// UTF-8 to UTF-16. The text must be valid UTF-8 (the vault's texts are, being JSON strings).
[[nodiscard]] std::wstring to_wide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string to_utf8(std::wstring_view text);

// What the file system says about an open handle: its attributes and, for a reparse point,
// the tag.
struct Attributes {
    DWORD attributes = 0;
    DWORD reparse_tag = 0;
    LARGE_INTEGER last_write{};
    LARGE_INTEGER size{};

    [[nodiscard]] bool is_directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // Symbolic links, junctions and mount points: reparse points whose tag says they stand for
    // another name. Other reparse points (deduplicated or cloud files) are ordinary files.
    [[nodiscard]] bool is_link() const {
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
               IsReparseTagNameSurrogate(reparse_tag);
    }
};
[[nodiscard]] std::expected<Attributes, Code> attributes_of(HANDLE handle);

// Which file an open handle holds: the serial number of its volume and its file ID there, which
// no other file of the volume has while this one exists (the 128-bit ID where the file system
// gives one, as ReFS does, else the 64-bit file index).
struct FileId {
    ULONGLONG volume = 0;
    FILE_ID_128 id{};

    friend bool operator==(const FileId& a, const FileId& b) {
        return a.volume == b.volume &&
               std::equal(std::begin(a.id.Identifier), std::end(a.id.Identifier),
                          std::begin(b.id.Identifier));
    }
};
[[nodiscard]] std::expected<FileId, Code> file_id(HANDLE handle);

// Whether open_beneath opens a reparse point at the name itself or what it stands for.
enum class Reparse { open_itself, follow };

// The sharing of a handle: everything, or everything but deletion. A handle that shares no
// deletion and has data access (a folder's FILE_LIST_DIRECTORY counts) keeps every other opener
// from asking for DELETE, which a rename, a move and a removal of that entry all need: the entry
// stays under its name and in its folder for as long as the handle is open.
inline constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr ULONG share_no_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens name (one name, no separator) relative to the open folder: NtCreateFile with the folder
// as root directory, by default with FILE_OPEN_REPARSE_POINT, so that a link or junction at that
// name is opened itself. Access, disposition and options are NtCreateFile's; the handle is
// synchronous and, unless told otherwise, shares everything.
[[nodiscard]] std::expected<UniqueHandle, Code> open_beneath(HANDLE folder, std::wstring_view name,
                                                             ACCESS_MASK access, ULONG disposition,
                                                             ULONG options,
                                                             Reparse reparse = Reparse::open_itself,
                                                             ULONG share = share_all);

// The access that a folder handle needs to have names opened relative to it and to be listed.
inline constexpr ACCESS_MASK folder_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens a path as a folder handle for open_beneath, following links in it (GetFinalPath on it
// gives the canonical form).
[[nodiscard]] std::expected<UniqueHandle, Code> open_folder(const std::wstring& path);

// The system's final path of an open handle, every link resolved, in the extended-length form
// (\\?\C:\... or \\?\UNC\server\share\...).
[[nodiscard]] std::expected<std::wstring, Code> final_path(HANDLE handle);

// What Win32 path parsing makes of a path before it reaches the file system (GetFullPathNameW):
// "." and ".." folded, trailing dots and spaces of names dropped, device names mapped as this
// system does. Empty when the system forms none.
[[nodiscard]] std::wstring full_path(const std::wstring& path);

// Reads an open file from its current position to the end.
[[nodiscard]] std::expected<std::string, Code> read_to_end(HANDLE file);

// Replaces the entry `name` in the open folder with bytes, durably: an exclusive temporary
// `temp_name` (a leftover of a crashed write, or anything planted under that name that is not a
// folder, is removed first and never written through), written, flushed to the disk and renamed
// over `name` in one step relative to the folder handle, replacing the entry itself when it is
// a link. No failure leaves the temporary behind.
[[nodiscard]] std::expected<void, Code> replace_file_at(HANDLE folder, std::wstring_view name,
                                                        std::wstring_view temp_name,
                                                        std::string_view bytes);

// Replaces the file `name` in the folder at `path` (made first, with its parents, when missing)
// by replace_file_at, through the temporary `name` + ".tmp": for the program's own small files,
// whose previous content stays when the write fails.
[[nodiscard]] std::expected<void, Code> replace_file_in(const std::filesystem::path& path,
                                                        std::wstring_view name,
                                                        std::string_view bytes);

}  // namespace base::win32

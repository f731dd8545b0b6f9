#include "base/win32/win32.file.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace base::win32 {

namespace {

Code nt_error(NTSTATUS status) {
    return ::RtlNtStatusToDosError(status);
}

Code last_error() {
    return ::GetLastError();
}

// The rename with flags (FileRenameInformationEx, class 65 of NtSetInformationFile), which
// MinGW's user-mode headers lack. Its layout is the classic rename's, with flags where that one
// has its one BOOLEAN.
constexpr auto file_rename_information_ex = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG rename_replace_if_exists = 0x1;
constexpr ULONG rename_posix_semantics = 0x2;
// STATUS_ACCESS_DENIED (ntstatus.h, which cannot be included beside windows.h as it is here).
constexpr auto status_access_denied = static_cast<NTSTATUS>(0xC0000022L);
struct RenameInformationEx {
    ULONG flags;
    HANDLE root_directory;
    ULONG file_name_length;
    WCHAR file_name[1];
};

// Renames an open file to name in folder, replacing what has that name.
NTSTATUS rename_over(HANDLE file, HANDLE folder, std::wstring_view name, bool posix) {
    std::vector<unsigned char> buffer(sizeof(RenameInformationEx) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<RenameInformationEx*>(buffer.data());
    if (posix) {
        rename->flags = rename_replace_if_exists | rename_posix_semantics;
    } else {
        // The classic form's first member is its BOOLEAN ReplaceIfExists.
        reinterpret_cast<FILE_RENAME_INFORMATION*>(rename)->ReplaceIfExists = TRUE;
    }
    rename->root_directory = folder;
    rename->file_name_length = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->file_name, name.data(), name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    return ::NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                  posix ? file_rename_information_ex : FileRenameInformation);
}

// Marks an open handle's file for deletion when its last handle closes.
bool delete_on_close(HANDLE handle) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    (void)::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                size);
    return out;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    (void)::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                size, nullptr, nullptr);
    return out;
}

std::expected<Attributes, Code> attributes_of(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
        ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0) {
        return std::unexpected(last_error());
    }
    Attributes out;
    out.attributes = basic.FileAttributes;
    out.last_write = basic.LastWriteTime;
    out.size = standard.EndOfFile;
    if ((out.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
            return std::unexpected(last_error());
        }
        out.reparse_tag = tag.ReparseTag;
    }
    return out;
}

std::expected<FileId, Code> file_id(HANDLE handle) {
    FILE_ID_INFO info{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) != 0) {
        return FileId{info.VolumeSerialNumber, info.FileId};
    }
    // Systems before Windows 8 and some file systems have no 128-bit IDs: the 64-bit index, in
    // the low half, is then the file's identity.
    BY_HANDLE_FILE_INFORMATION classic{};
    if (::GetFileInformationByHandle(handle, &classic) == 0) return std::unexpected(last_error());
    FileId id{classic.dwVolumeSerialNumber, {}};
    const ULONGLONG index =
        (static_cast<ULONGLONG>(classic.nFileIndexHigh) << 32) | classic.nFileIndexLow;
    std::memcpy(id.id.Identifier, &index, sizeof index);
    return id;
}

std::expected<UniqueHandle, Code> open_beneath(HANDLE folder, std::wstring_view name,
                                               ACCESS_MASK access, ULONG disposition, ULONG options,
                                               Reparse reparse, ULONG share) {
    if (reparse == Reparse::open_itself) options |= FILE_OPEN_REPARSE_POINT;
    UNICODE_STRING unicode_name{};
    unicode_name.Buffer = const_cast<wchar_t*>(name.data());
    unicode_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    unicode_name.MaximumLength = unicode_name.Length;
    // Names are compared without regard to case, as Win32 does on NTFS.
    OBJECT_ATTRIBUTES object{};
    InitializeObjectAttributes(&object, &unicode_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                       share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) return std::unexpected(nt_error(status));
    return UniqueHandle(handle);
}

std::expected<UniqueHandle, Code> open_folder(const std::wstring& path) {
    UniqueHandle handle(::CreateFileW(path.c_str(), folder_access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::unexpected(last_error());
    return handle;
}

std::expected<std::wstring, Code> final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::unexpected(last_error());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);  // the size needed, the terminating NUL included
    }
}

std::wstring full_path(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // the size needed, the terminating NUL included
    }
}

std::expected<std::string, Code> read_to_end(HANDLE file) {
    std::string out;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) != 0 && size.QuadPart > 0) {
        out.reserve(static_cast<std::size_t>(size.QuadPart) + 1);
    }
    // Whole files are read in large steps; the size is not trusted, as the file may grow.
    constexpr DWORD step = 64 * 1024;
    for (;;) {
        const std::size_t used = out.size();
        out.resize(used + step);
        DWORD got = 0;
        if (::ReadFile(file, out.data() + used, step, &got, nullptr) == 0) {
            return std::unexpected(last_error());
        }
        out.resize(used + got);
        if (got == 0) return out;
    }
}

std::expected<void, Code> replace_file_at(HANDLE folder, std::wstring_view name,
                                          std::wstring_view temp_name, std::string_view bytes) {
    // A leftover temporary of a crashed write goes first, and so does anything planted under
    // its name that is not a folder: a link is opened as itself and deleted, never followed.
    if (auto leftover = open_beneath(folder, temp_name, DELETE, FILE_OPEN,
                                     FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE)) {
        leftover->reset();
    }
    auto created = open_beneath(folder, temp_name, GENERIC_WRITE | DELETE, FILE_CREATE,
                                FILE_NON_DIRECTORY_FILE);
    if (!created) return std::unexpected(created.error());
    UniqueHandle file = std::move(*created);

    // From here the temporary is ours, and no failure leaves it behind.
    const auto fail = [&](Code error) -> std::expected<void, Code> {
        (void)delete_on_close(file.get());  // best effort; the error is the news
        file.reset();
        return std::unexpected(error);
    };
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        DWORD put = 0;
        if (::WriteFile(file.get(), bytes.data(), chunk, &put, nullptr) == 0) {
            return fail(last_error());
        }
        bytes.remove_prefix(put);
    }
    // The data must be on the disk before the rename makes it the file; otherwise a power cut
    // can leave the name pointing at an empty or partial file.
    if (::FlushFileBuffers(file.get()) == 0) return fail(last_error());

    // The rename names the target relative to the folder handle, so it lands in exactly the
    // folder that was checked. SetFileInformationByHandle refuses a root directory here, so this
    // is the native call.
    const NTSTATUS status = rename_over(file.get(), folder, name, false);
    if (NT_SUCCESS(status)) return {};
    // A note that another program holds open with delete sharing (an indexer, an antivirus,
    // some editors) cannot be replaced by the classic rename: access denied. With POSIX
    // semantics (Windows 10 1709 on, NTFS) it can: the holders keep the old file, unnamed, and
    // the name is the new one at once. Where that form is refused too (an older system, another
    // file system, a folder under the name), the first error stands.
    if (status == status_access_denied && NT_SUCCESS(rename_over(file.get(), folder, name, true))) {
        return {};
    }
    return fail(nt_error(status));
}

std::expected<void, Code> replace_file_in(const std::filesystem::path& path, std::wstring_view name,
                                          std::string_view bytes) {
    std::error_code ignored;  // a folder that could not be made fails the open below
    std::filesystem::create_directories(path, ignored);
    auto folder = open_folder(path.wstring());
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const std::wstring temp_name = std::wstring(name) + L".tmp";
    return replace_file_at(folder->get(), name, temp_name, bytes);
}

}  // namespace base::win32

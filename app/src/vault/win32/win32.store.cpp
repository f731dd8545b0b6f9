// The folder store on Windows: vault.json in the roaming application-data folder, and the
// vault root canonicalised by the system's final path of a handle to it.
#include <windows.h>

#include <utility>

#include "base/json.hpp"
#include "base/win32/win32.file.hpp"
#include "vault/store.hpp"
#include "vault/texts.hpp"
#include "vault/win32/win32.vault.hpp"
#include "web/utf8.hpp"

namespace halmo::vault {

namespace {

using base::win32::UniqueHandle;

// Makes the folder and its missing parents. CreateDirectoryW makes one level; a missing parent
// is made first, so the loop climbs only as far as the folders are missing.
result<> create_folders(const std::filesystem::path& folder) {
    if (::CreateDirectoryW(folder.c_str(), nullptr) != 0) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return {};
        }
        return std::unexpected(win32_error(error));
    }
    if (error != ERROR_PATH_NOT_FOUND || folder.parent_path() == folder) {
        return std::unexpected(win32_error(error));
    }
    if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
    if (::CreateDirectoryW(folder.c_str(), nullptr) == 0 &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(last_win32_error());
    }
    return {};
}

// A handle to the folder that text names, links followed, when it is an existing folder that is
// not itself a link.
std::optional<UniqueHandle> open_existing_folder(const std::string& text) {
    // A NUL would cut the text short at the system call and test some other folder.
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    auto folder = base::win32::open_folder(base::win32::to_wide(text));
    if (!folder) return std::nullopt;
    const auto attributes = base::win32::attributes_of(folder->get());
    if (!attributes || !attributes->is_directory() || attributes->is_link()) return std::nullopt;
    return std::move(*folder);
}

}  // namespace

result<std::filesystem::path> vault_config_path(const Host& host) {
    auto dir = host.config_dir();
    if (!dir) return fail(ErrorKind::facility, std::move(dir.error()));
    if (auto made = create_folders(*dir); !made) return std::unexpected(made.error());
    return *dir / L"vault.json";
}

std::optional<std::string> Vault::saved_folder() {
    const auto path = vault_config_path(m_host);
    if (!path) return std::nullopt;
    const UniqueHandle file(::CreateFileW(path->c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    const auto bytes = base::win32::read_to_end(file.get());
    if (!bytes) return std::nullopt;
    return parse_vault_config(*bytes);
}

bool is_existing_folder(const std::string& text) {
    return open_existing_folder(text).has_value();
}

result<ResolvedPath> Vault::open_root(RootCheck* seen) {
    const auto folder = saved_folder();
    // Folders have no device and inode number here: the look names the folder text only, and
    // whoever follows the folder looks at it itself.
    if (seen != nullptr) *seen = RootCheck{.found = false, .folder = folder.value_or("")};
    if (!folder) return fail(ErrorKind::no_folder);
    auto handle = open_existing_folder(*folder);
    if (!handle) return fail(ErrorKind::folder_missing);
    const auto canonical = base::win32::final_path(handle->get());
    if (!canonical) return std::unexpected(win32_error(canonical.error()));
    // The handle that proved the folder is the one the gate then starts from.
    return ResolvedPath{
        .root = base::win32::to_utf8(*canonical), .names = {}, .opened_root = std::move(*handle)};
}

result<> write_config_file(const std::filesystem::path& path, std::string_view text) {
    const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(last_win32_error());
    DWORD written = 0;
    if (::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ==
            0 ||
        written != text.size()) {
        return std::unexpected(last_win32_error());
    }
    return {};
}

result<std::string> vault_forget(const Host& host) {
    const auto path = vault_config_path(host);
    if (!path) return std::unexpected(path.error());
    if (::GetFileAttributesW(path->c_str()) != INVALID_FILE_ATTRIBUTES &&
        ::DeleteFileW(path->c_str()) == 0) {
        return std::unexpected(last_win32_error());
    }
    return "null";
}

}  // namespace halmo::vault

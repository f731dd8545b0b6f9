/*
 * Supplies the Windows side of downloads, along with a theme query and a classification of context
 * menu entries. For a download, windows_file_name makes a name Windows can store, downloads_folder
 * finds the user's folder, and reserve_download claims a free path by creating an empty file
 * there. The functions keep no state between calls; what they report comes from their arguments,
 * the file system or the registry.
 */
#include "win32.downloads.hpp"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <system_error>
#include <utility>

#include "base/win32/win32.file.hpp"
#include "shell/download_name.hpp"

namespace shell::win32 {

// Replaces characters Windows forbids with '_', then puts '_' before a name that would open a
// device. "a:b.txt" becomes "a_b.txt" and "nul.txt" becomes "_nul.txt".
std::wstring windows_file_name(std::string_view plain_name) {
    std::wstring name = base::win32::to_wide(plain_name);
    for (wchar_t& c : name) {
        if (std::wstring_view(L"<>:\"|?*").find(c) != std::wstring_view::npos) {
            c = L'_';
        }
    }
    // A device name stays one with any extension ("nul.txt" is the device too).
    std::wstring stem = name.substr(0, name.find(L'.'));
    // Trailing blanks are dropped from the stem for the comparison only, so "con .txt" is
    // recognised as CON while the returned name keeps its blank.
    while (!stem.empty() && stem.back() == L' ') {
        stem.pop_back();
    }
    for (wchar_t& c : stem) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    static constexpr std::array<std::wstring_view, 4> devices = {L"CON", L"PRN", L"AUX", L"NUL"};
    bool device = std::find(devices.begin(), devices.end(), stem) != devices.end();
    // The exact length of four matters: "COM1" is a device, but "COM10" and "COMB" are ordinary
    // names.
    if (stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
        stem[3] >= L'0' && stem[3] <= L'9') {
        device = true;
    }
    return device ? L"_" + name : name;
}

// Tries the plain name first, then numbered ones up to and including max_download_number. On
// success an empty file is left at the returned path, which keeps the name taken until the
// download is written; a caller that gives up has to delete it.
std::expected<std::filesystem::path, DWORD> reserve_download(const std::filesystem::path& folder,
                                                             std::wstring_view name) {
    const std::string utf8 = base::win32::to_utf8(std::wstring(name));
    for (int n = 0; n <= max_download_number; ++n) {
        const std::filesystem::path candidate =
            folder / (n == 0 ? std::wstring(name) : base::win32::to_wide(numbered_name(utf8, n)));
        // CREATE_NEW tests for the name and takes it in one step, so two downloads running at once
        // cannot both get the same path.
        HANDLE file = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            (void)::CloseHandle(file);
            return candidate;
        }
        const DWORD error = ::GetLastError();
        // Only a taken name is worth another number. Other errors, such as a missing folder or
        // denied access, would recur for each candidate, so they are returned at once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return std::unexpected(error);
        }
    }
    return std::unexpected(DWORD{ERROR_FILE_EXISTS});
}

std::optional<std::filesystem::path> downloads_folder() {
    PWSTR path = nullptr;
    const HRESULT found =
        ::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path);
    // The shell's buffer must be freed on failure too, and CoTaskMemFree accepts null. On success
    // it is freed only after folder has copied the text.
    if (FAILED(found) || path == nullptr) {
        ::CoTaskMemFree(path);
        return std::nullopt;
    }
    std::filesystem::path folder(path);
    ::CoTaskMemFree(path);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);  // a failure shows when a file is made
    return folder;
}

// Returns nullopt when the value is missing or is not a DWORD, leaving the choice of a default to
// the caller. The stored setting is about light, so 0 means dark.
std::optional<bool> desktop_prefers_dark() {
    DWORD light = 1;
    DWORD size = sizeof light;
    if (::RegGetValueW(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return light == 0;
}

// Matches names exactly, including case. Unlisted entries count as in_page, so an entry that opens
// a window, saves a file or shows the inspector must have a row here to be treated as such.
MenuEntryEffect menu_item_effect(std::wstring_view name) {
    static constexpr std::array<std::pair<std::wstring_view, MenuEntryEffect>, 9> effects = {{
        {L"openLinkInNewWindow", MenuEntryEffect::new_window},
        {L"openLinkInNewTab", MenuEntryEffect::new_window},
        {L"openImageInNewTab", MenuEntryEffect::new_window},
        {L"saveLinkAs", MenuEntryEffect::save_to_disk},
        {L"saveImageAs", MenuEntryEffect::save_to_disk},
        {L"saveMediaAs", MenuEntryEffect::save_to_disk},
        {L"saveAs", MenuEntryEffect::save_to_disk},
        {L"inspectElement", MenuEntryEffect::inspector},
        {L"webCapture", MenuEntryEffect::save_to_disk},
    }};
    for (const auto& [entry, effect] : effects) {
        if (entry == name) {
            return effect;
        }
    }
    return MenuEntryEffect::in_page;
}

}  // namespace shell::win32

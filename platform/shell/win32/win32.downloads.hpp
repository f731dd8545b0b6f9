// Where a download that a page starts is saved on Windows (its name: shell/download_name.hpp),
// the desktop's light or dark preference, and what WebView2's context-menu entries do: the
// Windows sides of decisions the Linux backend makes too.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context_menu.hpp"

namespace shell::win32 {

// A plain download name (plain_download_name) made safe for Windows: the characters Windows
// refuses in a name (< > : " | ? *) become '_', so that no ':' ever names a stream of another
// file, and a device name (CON, NUL, COM1, ...) gets a '_' in front.
[[nodiscard]] std::wstring windows_file_name(std::string_view plain_name);

// Creates a new, empty file in the folder under the name, or under the first numbered name that
// is free (CREATE_NEW: never over a file or through a link that is there). Answers the path
// taken, or the Windows error of the failure.
[[nodiscard]] std::expected<std::filesystem::path, DWORD> reserve_download(
    const std::filesystem::path& folder, std::wstring_view name);

// The user's Downloads folder (the known folder, wherever the user moved it), created when
// missing; nullopt when the system names none.
[[nodiscard]] std::optional<std::filesystem::path> downloads_folder();

// Whether the desktop asks the programs' windows for the dark style (AppsUseLightTheme 0 under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize); nullopt when it says
// nothing, as before Windows 10.
[[nodiscard]] std::optional<bool> desktop_prefers_dark();

// What an entry of WebView2's context menu does, by the entry's name as the runtime gives it.
// Names it does not know are taken to stay in the page: the runtime's menu grows with its
// versions, and what it adds has so far been of that kind.
[[nodiscard]] MenuEntryEffect menu_item_effect(std::wstring_view name);

}  // namespace shell::win32

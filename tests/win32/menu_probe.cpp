// A hook library that the program test sets for every thread on its Wine desktop. Wine keeps a
// menu in the process that made it, so the test cannot read the program's tray menu itself;
// loaded into the program, this reads the menu when its window is shown and writes, for each
// entry, its label (empty for a separator) and the screen point at its centre, one entry a
// line, to the file that HALMO_MENU_PROBE names.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/win32/win32.file.hpp"

namespace {

void write_entries(HWND window) {
    wchar_t target[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"HALMO_MENU_PROBE", target, MAX_PATH) == 0) return;
    const auto menu = reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
    const int count = ::GetMenuItemCount(menu);
    if (count <= 0) return;
    std::string lines;
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STRING;
        if (::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) == FALSE) return;
        std::wstring text;
        if ((info.fType & MFT_SEPARATOR) == 0) {
            text.assign(info.cch + 1, L'\0');
            info.dwTypeData = text.data();
            info.cch = static_cast<UINT>(text.size());
            (void)::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
            text.resize(info.cch);
        }
        RECT item{};
        (void)::GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &item);
        lines += std::to_string((item.left + item.right) / 2) + " " +
                 std::to_string((item.top + item.bottom) / 2) + " " + base::win32::to_utf8(text) +
                 "\n";
    }
    // Written beside and renamed into place, so that the test never reads half of it.
    const std::wstring path(target);
    {
        std::ofstream file(std::filesystem::path(path + L".tmp"),
                           std::ios::binary | std::ios::trunc);
        file << lines;
    }
    (void)::MoveFileExW((path + L".tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

// Once a popup menu's window is shown (by SetWindowPos, which sends no WM_SHOWWINDOW), its
// entries have their places.
extern "C" __declspec(dllexport) LRESULT CALLBACK
    menu_probe_hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
        if (message->message == WM_WINDOWPOSCHANGED &&
            (reinterpret_cast<const WINDOWPOS*>(message->lParam)->flags & SWP_SHOWWINDOW) != 0) {
            wchar_t name[16] = {};
            (void)::GetClassNameW(message->hwnd, name, 16);
            if (std::wstring(name) == L"#32768") write_entries(message->hwnd);
        }
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

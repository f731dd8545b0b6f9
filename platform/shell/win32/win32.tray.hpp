// A tray icon in the notification area (Shell_NotifyIconW, version 4) with its popup menu.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace shell::win32 {

class Tray {
public:
    // Adds the icon with desc's tooltip and icon (may be null: an icon without an image). A left
    // click (or Enter on the selected icon) delivers TrayEvent activate, a middle click
    // secondary_activate; a right click (or the menu key) opens desc.menu, and the chosen item's
    // id goes to desc.on_menu. Everything arrives through the message loop of the calling thread.
    // The icon is added again whenever Explorer (re)starts. The icon is not copied: it must
    // outlive the tray.
    static result<std::unique_ptr<Tray>> create(HINSTANCE instance, TrayDesc desc, HICON icon);
    ~Tray();  // removes the icon

    // Shows a notification from the icon (a balloon, or a toast on Windows 10 and later), which
    // replaces the one shown before; a click on it runs clicked (may be empty). False when the
    // notification area took none.
    bool notify(const std::string& title, const std::string& body, std::function<void()> clicked);
    // Gives the menu's item of this id a new label, shown from the menu's next opening; false
    // when there is no such item or the menu refused it.
    bool set_label(std::string_view item_id, std::string_view label);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    struct State;

private:
    explicit Tray(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace shell::win32

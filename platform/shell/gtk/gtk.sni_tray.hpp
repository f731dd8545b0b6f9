// A tray icon as a StatusNotifierItem on the session bus, its menu exported with libdbusmenu.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "shell/shell.hpp"

namespace shell::gtk {

class SniTray {
public:
    // The object paths of the item and of its menu. Watchers that are given a bus name look for
    // the item at item_path, so it cannot move.
    static constexpr std::string_view item_path = "/StatusNotifierItem";
    static constexpr std::string_view menu_path = "/StatusNotifierItem/Menu";

    // Exports the item and its menu on bus and registers the item with
    // org.kde.StatusNotifierWatcher now, if there is one, and again whenever a watcher appears.
    // icon may be null (an item without pixmaps). Events reach desc's handlers on the main loop.
    // libdbusmenu always exports the menu on the session bus, so bus must be the session bus.
    // One item per connection: a second one on the same bus fails while the first exists.
    static result<std::unique_ptr<SniTray>> create(GDBusConnection* bus, TrayDesc desc,
                                                   GdkPixbuf* icon);
    ~SniTray();
    // Gives the menu's item of this id a new label, which hosts showing the menu learn at once;
    // false when there is no such item.
    bool set_label(std::string_view item_id, std::string_view label);
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    struct Exported;  // the item and its menu as exported on the bus

private:
    explicit SniTray(std::unique_ptr<Exported> state);
    std::unique_ptr<Exported> m_state;
};

}  // namespace shell::gtk

// A tray icon as a StatusNotifierItem on the session bus, its menu exported with libdbusmenu.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>

#include "shell/shell.hpp"

namespace shell::gtk {

class SniTray {
public:
    // Exports the item and its menu on bus and registers the item with
    // org.kde.StatusNotifierWatcher now, if there is one, and again whenever a watcher appears.
    // icon may be null (an item without pixmaps). Events reach desc's handlers on the main loop.
    static result<std::unique_ptr<SniTray>> create(GDBusConnection* bus, TrayDesc desc,
                                                   GdkPixbuf* icon);
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    struct State;

private:
    explicit SniTray(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace shell::gtk

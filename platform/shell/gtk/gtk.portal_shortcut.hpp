// A system-wide shortcut through the desktop's GlobalShortcuts portal, for Wayland sessions: there
// an X11 key grab only fires while one of XWayland's windows has the focus.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace shell::gtk {

class PortalShortcut {
public:
    // token: the activation token the desktop gave with the key press (empty when none), for
    // presenting a window with it.
    using Handler = std::function<void(ShortcutState state, const std::string& token)>;
    // Called once when the desktop refuses the shortcut or the user declines it, with why.
    using Refused = std::function<void(const std::string& why)>;

    // Whether the session bus offers the GlobalShortcuts portal.
    [[nodiscard]] static bool available(GDBusConnection* bus);

    // Asks the portal for the shortcut, described to the user as description, in the background:
    // the application (app_id) is registered with the portal's host registry where that exists,
    // a session is created and the shortcut bound. Holding the keys down gives one pressed event;
    // the next comes only after the release.
    static std::unique_ptr<PortalShortcut> bind(GDBusConnection* bus, const std::string& app_id,
                                                const Shortcut& shortcut,
                                                const std::string& description, Handler handler,
                                                Refused refused);
    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    struct Session;  // the portal session: its requests, subscriptions and key state

private:
    explicit PortalShortcut(std::shared_ptr<Session> state);
    std::shared_ptr<Session> m_state;
};

}  // namespace shell::gtk

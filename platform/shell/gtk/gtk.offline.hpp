// A window's stand-in page and its tries of the service, on GLib: the pauses on the main loop, a
// try as a TCP connection through GIO, the network's changes from GNetworkMonitor, and whether
// the window is shown from its own show and hide. What to do at each is Reconnect's (offline.hpp).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "gtk.gobject.hpp"
#include "shell/offline.hpp"

namespace shell::gtk {

class OfflineWatch {
public:
    // window: the toplevel whose showing and hiding counts; navigate loads an address in its page.
    // page: the stand-in, a path on asset_host.
    OfflineWatch(GtkWidget* window, std::string asset_scheme, std::string page,
                 std::function<void(const std::string& address)> navigate);
    OfflineWatch(const OfflineWatch&) = delete;
    OfflineWatch& operator=(const OfflineWatch&) = delete;
    ~OfflineWatch();

    // The window's page could not be loaded for want of the service: the stand-in is loaded, and
    // the tries begin.
    void failed(const std::string& intended);
    // A page finished loading.
    void loaded(const std::string& address);
    // The stand-in's address for a page that is not tried again by itself.
    [[nodiscard]] std::string stand_in(const std::string& intended) const;

private:
    static void on_shown(GtkWidget* widget, OfflineWatch* self);
    static void on_hidden(GtkWidget* widget, OfflineWatch* self);
    static void on_network_changed(GNetworkMonitor* monitor, gboolean available,
                                   OfflineWatch* self);
    static void on_probed(GObject* client, GAsyncResult* result, gpointer probe);
    void apply(const ReconnectStep& step);
    void probe();
    void stop_timer();

    GtkWidget* m_window;
    Reconnect m_reconnect;
    std::function<void(const std::string&)> m_navigate;
    guint m_timer = 0;
    gobject_ptr<GCancellable> m_probe;  // the try under way, cancelled with this watch
    GNetworkMonitor* m_monitor;         // GIO's own, for the life of the process
    gulong m_shown = 0;
    gulong m_hidden = 0;
    gulong m_network = 0;
    // What a try that ends after this watch has gone finds expired.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace shell::gtk

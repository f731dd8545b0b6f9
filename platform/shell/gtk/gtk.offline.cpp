#include "gtk.offline.hpp"

#include <utility>

namespace shell::gtk {
namespace {

// Long enough for a slow network's handshake, short enough that a try which hangs (a network
// that drops packets rather than refusing) does not hold up the next one for long.
constexpr guint probe_timeout_s = 5;

struct Probe {
    std::weak_ptr<bool> alive;
    OfflineWatch* watch;
};

}  // namespace

OfflineWatch::OfflineWatch(GtkWidget* window, std::string asset_scheme, std::string page,
                           std::function<void(const std::string& address)> navigate)
    : m_window(window),
      m_reconnect(std::move(asset_scheme), std::move(page),
                  gtk_widget_get_visible(window) != FALSE),
      m_navigate(std::move(navigate)),
      m_monitor(g_network_monitor_get_default()) {
    m_shown = connect(m_window, "show", &on_shown, this);
    m_hidden = connect(m_window, "hide", &on_hidden, this);
    m_network = connect(m_monitor, "network-changed", &on_network_changed, this);
}

OfflineWatch::~OfflineWatch() {
    stop_timer();
    if (m_probe != nullptr) {
        g_cancellable_cancel(m_probe.get());
    }
    g_signal_handler_disconnect(m_monitor, m_network);
    // A window that GTK has destroyed already (its page goes with it, after) has lost its
    // handlers with it; the object itself is still held.
    for (const gulong handler : {m_hidden, m_shown}) {
        if (g_signal_handler_is_connected(m_window, handler) != FALSE) {
            g_signal_handler_disconnect(m_window, handler);
        }
    }
}

void OfflineWatch::failed(const std::string& intended) {
    apply(m_reconnect.failed(intended));
}

void OfflineWatch::loaded(const std::string& address) {
    apply(m_reconnect.loaded(address));
}

std::string OfflineWatch::stand_in(const std::string& intended) const {
    return m_reconnect.stand_in(intended);
}

void OfflineWatch::on_shown(GtkWidget*, OfflineWatch* self) {
    self->apply(self->m_reconnect.shown());
}

void OfflineWatch::on_hidden(GtkWidget*, OfflineWatch* self) {
    self->apply(self->m_reconnect.hidden());
}

void OfflineWatch::on_network_changed(GNetworkMonitor*, gboolean, OfflineWatch* self) {
    // Whether the monitor thinks a network is there does not matter: only a connection to the
    // service says whether the service answers (a captive portal, a network without a route out).
    self->apply(self->m_reconnect.network_changed());
}

void OfflineWatch::apply(const ReconnectStep& step) {
    stop_timer();
    if (step.wait) {
        m_timer = g_timeout_add(
            static_cast<guint>(step.wait->count()),
            [](gpointer data) -> gboolean {
                auto* self = static_cast<OfflineWatch*>(data);
                self->m_timer = 0;
                self->apply(self->m_reconnect.timer_fired());
                return G_SOURCE_REMOVE;
            },
            this);
    }
    if (step.probe) {
        probe();
    }
    if (step.navigate) {
        // A copy: loading may end in a step of its own that changes what this one holds.
        const std::function<void(const std::string&)> navigate = m_navigate;
        navigate(*step.navigate);
    }
}

void OfflineWatch::probe() {
    const std::optional<ProbeTarget> target = probe_target(m_reconnect.intended());
    if (!target) {
        // Nothing that a connection could find: as good as a service that does not answer.
        apply(m_reconnect.probed(false));
        return;
    }
    m_probe = adopt(g_cancellable_new());
    const auto client = adopt(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), probe_timeout_s);
    const auto address = adopt(g_network_address_new(target->host.c_str(), target->port));
    // The task holds the client until it ends; the connection it makes is closed at once.
    g_socket_client_connect_async(client.get(), as<GSocketConnectable>(address.get()),
                                  m_probe.get(), &on_probed, new Probe{m_alive, this});
}

void OfflineWatch::on_probed(GObject* client, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
    GError* raw = nullptr;
    const auto connection =
        adopt(g_socket_client_connect_finish(as<GSocketClient>(client), result, &raw));
    const gerror_ptr error(raw);
    if (probe->alive.expired()) {
        return;
    }
    OfflineWatch& self = *probe->watch;
    self.m_probe.reset();
    self.apply(self.m_reconnect.probed(connection != nullptr));
}

void OfflineWatch::stop_timer() {
    if (m_timer != 0) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
}

}  // namespace shell::gtk

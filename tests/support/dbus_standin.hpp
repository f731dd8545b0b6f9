// What the stand-ins of desktop services share: each is a small program on the test's private
// session bus that serves the interfaces of its introspection XML under the service's
// well-known names, prints what it is asked one line at a time, and runs until it is stopped.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "base/glib.hpp"

namespace support::dbus {

// One line of what the stand-in was asked or did, written out at once: the test reads the lines
// as they come.
inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class StandIn {
public:
    // Connects to the session bus and reads the interfaces from xml.
    explicit StandIn(const char* xml)
        : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)),
          m_node(g_dbus_node_info_new_for_xml(xml, nullptr)) {}

    [[nodiscard]] bool connected() const { return m_bus && m_node; }
    [[nodiscard]] GDBusConnection* bus() const { return m_bus.get(); }

    // Serves the interface that stands index-th in the XML at path; the handlers get data.
    void serve(const char* path, int index, const GDBusInterfaceVTable& vtable,
               gpointer data) const {
        (void)g_dbus_connection_register_object(m_bus.get(), path, m_node->interfaces[index],
                                                &vtable, data, nullptr, nullptr);
    }

    // Takes a well-known name, not queued behind another owner (DBUS_NAME_FLAG_DO_NOT_QUEUE);
    // false when the bus does not answer.
    [[nodiscard]] bool own(const char* name) const {
        const base::glib::gvariant_ptr owned{g_dbus_connection_call_sync(
            m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name, 4U), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr)};
        return owned != nullptr;
    }

    // Emits a signal and flushes it, so that it has left once the stand-in says so.
    void emit(const char* path, const char* interface, const char* signal,
              GVariant* parameters) const {
        (void)g_dbus_connection_emit_signal(m_bus.get(), nullptr, path, interface, signal,
                                            parameters, nullptr);
        (void)g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
    }

    // Says "ready" and serves until the program is stopped.
    int run() const {
        say("ready");
        const base::glib::gmainloop_ptr loop{g_main_loop_new(nullptr, FALSE)};
        g_main_loop_run(loop.get());
        return 0;
    }

private:
    base::glib::gobject_ptr<GDBusConnection> m_bus;
    base::glib::gnodeinfo_ptr m_node;
};

}  // namespace support::dbus

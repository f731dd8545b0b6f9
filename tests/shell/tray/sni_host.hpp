// A stand-in for the desktop's notification area: it owns org.kde.StatusNotifierWatcher on a bus,
// records the items that register, and talks to an item the way a panel does (properties,
// Activate and friends, the com.canonical.dbusmenu menu).
//
// Every call waits by running the thread's default main context, so an item that lives in the
// same process keeps answering while the host waits for it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/glib.hpp"

namespace halmo_test {

template <class T = void>
using result = std::expected<T, std::string>;

using VariantPtr = base::glib::gvariant_ptr;

// Runs the default main context until done() holds or the time is up; returns done().
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the default main context for a while, to let things that should not happen show up.
void pump_for(std::chrono::milliseconds duration);

// Where an item lives, as a watcher learns it from RegisterStatusNotifierItem.
struct ItemAddress {
    std::string sender;    // unique name of the registering connection
    std::string service;   // the argument as given: a bus name or an object path
    std::string bus_name;  // where to call the item
    std::string path;      // its object path
};

// One entry of a dbusmenu layout, with the library defaults filled in for missing properties.
struct MenuNode {
    int id = 0;
    std::string type;  // "standard" or "separator"
    std::string label;
    bool enabled = true;
    bool visible = true;
    std::vector<std::string> property_names;  // the properties the item actually sent
    std::vector<MenuNode> children;
};

class SniHost {
public:
    // Opens a connection of its own to the bus at address (a D-Bus address text).
    static result<std::unique_ptr<SniHost>> connect(const std::string& address);
    ~SniHost();
    SniHost(const SniHost&) = delete;
    SniHost& operator=(const SniHost&) = delete;

    [[nodiscard]] GDBusConnection* connection() const { return m_connection.get(); }

    // Exports the watcher and takes its name; returns once the name is owned.
    result<> start_watcher();
    // Gives the name up and unexports the watcher, as a panel that quits.
    void stop_watcher();

    [[nodiscard]] const std::vector<ItemAddress>& registrations() const { return m_registrations; }
    bool wait_for_registrations(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Reads one property of the item's org.kde.StatusNotifierItem interface.
    result<VariantPtr> property(const ItemAddress& item, const std::string& name);
    result<std::string> string_property(const ItemAddress& item, const std::string& name);
    // Calls a method of the item's interface, e.g. ("Activate", g_variant_new("(ii)", 0, 0)).
    result<> call(const ItemAddress& item, const std::string& method, GVariant* parameters);

    // The top level of the menu named by the item's Menu property, through GetLayout.
    result<std::vector<MenuNode>> menu(const ItemAddress& item);
    // Sends the dbusmenu event "clicked" for the entry id, as a panel does when it is chosen.
    result<> click_menu(const ItemAddress& item, int id);

    // Whether a name has an owner on the bus.
    result<bool> name_has_owner(const std::string& name);
    // A raw call on the host's connection, waiting on the main context.
    result<VariantPtr> call_raw(const std::string& bus_name, const std::string& path,
                                const std::string& interface, const std::string& method,
                                GVariant* parameters, const GVariantType* reply_type);

private:
    explicit SniHost(GDBusConnection* connection);
    result<std::string> menu_path(const ItemAddress& item);

    static void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* property, GError** error, gpointer data);

    base::glib::gobject_ptr<GDBusConnection> m_connection;
    guint m_object_id = 0;
    guint m_own_id = 0;
    bool m_owned = false;
    bool m_lost = false;
    std::vector<ItemAddress> m_registrations;
};

}  // namespace halmo_test

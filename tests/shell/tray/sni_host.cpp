/*
 * Plays the desktop's side of the tray protocol over one private D-Bus connection, so tests can
 * see what a tray item exports and act on it. Items register with the exported watcher, which
 * stores an address for each; the property, method and menu calls then take such an address.
 * Requests to items go through call_raw, and dbusmenu layouts become MenuNode trees in parse_node.
 * Everything runs on GLib's default main context without extra threads here: callbacks change the
 * host's state only while a wait such as pump_until iterates that context. Connect first, then
 * start the watcher before waiting for registrations.
 */
#include "sni_host.hpp"

#include <string_view>

namespace halmo_test {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before on_watcher_call runs, so the handler
// sees just the two methods listed here, each with a single string argument. A property handler
// must likewise return the type declared here.
constexpr const char* watcher_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the program, because the returned pointer
// points into the parsed node. The lookup finds the interface by watcher_name, so that constant
// and the name in the XML must stay equal.
GDBusInterfaceInfo* watcher_info() {
    static const base::glib::gnodeinfo_ptr node{g_dbus_node_info_new_for_xml(watcher_xml, nullptr)};
    return g_dbus_node_info_lookup_interface(node.get(), watcher_name);
}

// Turns one dbusmenu layout node (id, properties, children) into a MenuNode, calling itself for
// each child. The caller keeps ownership of the variant passed in; the result copies what it
// needs.
MenuNode parse_node(GVariant* node) {
    MenuNode result;
    GVariant* raw_props = nullptr;
    GVariant* raw_children = nullptr;
    // The @ formats hand back new references, which the two VariantPtr below release.
    g_variant_get(node, "(i@a{sv}@av)", &result.id, &raw_props, &raw_children);
    const VariantPtr props{raw_props};
    const VariantPtr children{raw_children};
    // An item may leave the type out, so this stands unless a string "type" property replaces it.
    result.type = "standard";

    GVariantIter iter;
    g_variant_iter_init(&iter, props.get());
    const gchar* key = nullptr;
    GVariant* raw_value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &raw_value)) {
        // g_variant_iter_next gives a new reference for each value, which must be released every
        // round, while the key is borrowed from props and needs no release.
        const VariantPtr value{raw_value};
        const std::string_view name = key;
        // Records the name before looking at the type of the value, so a property with an
        // unexpected type is still listed even though its field keeps the default.
        result.property_names.emplace_back(name);
        if (name == "type" && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            result.type = g_variant_get_string(value.get(), nullptr);
        } else if (name == "label" && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            result.label = g_variant_get_string(value.get(), nullptr);
        } else if (name == "enabled" && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
            result.enabled = g_variant_get_boolean(value.get()) != FALSE;
        } else if (name == "visible" && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
            result.visible = g_variant_get_boolean(value.get()) != FALSE;
        }
    }
    const gsize count = g_variant_n_children(children.get());
    for (gsize i = 0; i < count; ++i) {
        const VariantPtr boxed{g_variant_get_child_value(children.get(), i)};
        // Children arrive as an array of variants, so each has to be unboxed before its own (id,
        // properties, children) tuple can be read.
        const VariantPtr child{g_variant_get_variant(boxed.get())};
        result.children.push_back(parse_node(child.get()));
    }
    return result;
}

}  // namespace

// Iterates the main context until done() holds or the time is up. The condition is tested before
// the deadline, so one that already holds succeeds even with a zero timeout, and one that comes
// true in the last iteration still counts.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The monotonic clock counts microseconds, so a timeout of 250 ms adds 250000.
    const gint64 deadline = g_get_monotonic_time() +
                            std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    while (!done()) {
        if (g_get_monotonic_time() >= deadline) {
            return false;
        }
        // A short timer wakes the loop, so it never blocks past the deadline when nothing else
        // happens.
        const base::glib::gsource_ptr tick{g_timeout_source_new(10)};
        g_source_set_callback(
            tick.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick.get(), nullptr);
        g_main_context_iteration(nullptr, TRUE);
        // If something else woke the loop, the timer is still attached, and the context holds its
        // own reference to it. Without this call, unfired timers would pile up with each round.
        g_source_destroy(tick.get());
    }
    return true;
}

// The condition never holds, so this runs the loop for the whole duration and the false result
// carries no meaning.
void pump_for(std::chrono::milliseconds duration) {
    (void)pump_until([] { return false; }, duration);
}

// Opens a connection of its own instead of the process-wide shared one, so closing it in the
// destructor affects nobody else. The message bus flag makes GDBus introduce itself to the bus,
// which is what gives the connection a unique name.
result<std::unique_ptr<SniHost>> SniHost::connect(const std::string& address) {
    GError* raw_error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error);
    if (connection == nullptr) {
        const base::glib::gerror_ptr error{raw_error};
        return std::unexpected(std::string("cannot connect to ") + address + ": " + error->message);
    }
    return std::unique_ptr<SniHost>(new SniHost(connection));
}

SniHost::SniHost(GDBusConnection* connection) : m_connection(connection) {}

// The watcher goes first, since giving up its name and flushing need an open connection.
SniHost::~SniHost() {
    stop_watcher();
    g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
}

// Exports the object before asking for the name, so a client that reacts to the name appearing
// finds the object already there. To start again, call stop_watcher first: GDBus refuses a second
// export of the same interface at the same path.
result<> SniHost::start_watcher() {
    static const GDBusInterfaceVTable vtable{
        &SniHost::on_watcher_call, &SniHost::on_watcher_property, nullptr, {}};
    GError* raw_error = nullptr;
    m_object_id = g_dbus_connection_register_object(
        m_connection.get(), watcher_path, watcher_info(), &vtable, this, nullptr, &raw_error);
    if (m_object_id == 0) {
        const base::glib::gerror_ptr error{raw_error};
        return std::unexpected(std::string("cannot export the watcher: ") + error->message);
    }
    // Clears the outcome of an earlier start, which would otherwise end the wait below at once.
    m_owned = false;
    m_lost = false;
    // Without queueing, a name held by someone else leads to the lost callback straight away
    // instead of a place in line. Both callbacks arrive through the main context, hence the
    // pumping below.
    m_own_id = g_bus_own_name_on_connection(
        m_connection.get(), watcher_name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<SniHost*>(data)->m_owned = true;
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<SniHost*>(data)->m_lost = true;
        },
        this, nullptr);
    if (!pump_until([this] { return m_owned || m_lost; }) || !m_owned) {
        stop_watcher();
        return std::unexpected("the watcher name is taken");
    }
    return {};
}

// Can be called repeatedly or after a partly failed start, since each id is zeroed once released.
// Stored registrations are kept.
void SniHost::stop_watcher() {
    if (m_own_id != 0) {
        g_bus_unown_name(m_own_id);
        m_own_id = 0;
    }
    if (m_object_id != 0) {
        g_dbus_connection_unregister_object(m_connection.get(), m_object_id);
        m_object_id = 0;
    }
    m_owned = false;
    // Let the release reach the bus before anything else is asked of it.
    g_dbus_connection_flush_sync(m_connection.get(), nullptr, nullptr);
}

// The count is a total since the host was made, not an increase: neither starting nor stopping the
// watcher clears the list. After one registration, waiting for an item to register again means
// asking for 2.
bool SniHost::wait_for_registrations(std::size_t count, std::chrono::milliseconds timeout) {
    return pump_until([this, count] { return m_registrations.size() >= count; }, timeout);
}

// Stores where a registering item can be reached. From sender ":1.7", the service "/tray/a" gives
// bus name ":1.7" and path "/tray/a", while "org.test.Item" gives that name with path
// "/StatusNotifierItem". Repeated registrations are stored again, not merged.
void SniHost::on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer data) {
    auto* host = static_cast<SniHost*>(data);
    const std::string_view name = method;
    if (name == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        ItemAddress address;
        address.sender = sender;
        address.service = service;
        // A path means the item lives on the caller's connection; a name means the standard
        // path on that name.
        if (service[0] == '/') {
            address.bus_name = sender;
            address.path = service;
        } else {
            address.bus_name = service;
            address.path = item_path;
        }
        host->m_registrations.push_back(std::move(address));
    }
    // Both methods are answered with an empty reply; a host registration is acknowledged but not
    // recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* SniHost::on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* property, GError** error, gpointer data) {
    auto* host = static_cast<SniHost*>(data);
    const std::string_view name = property;
    if (name == "RegisteredStatusNotifierItems") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const ItemAddress& item : host->m_registrations) {
            // Lists the text each item sent, not the bus name and path worked out from it.
            g_variant_builder_add(&builder, "s", item.service.c_str());
        }
        return g_variant_builder_end(&builder);
    }
    if (name == "IsStatusNotifierHostRegistered") {
        return g_variant_new_boolean(TRUE);
    }
    if (name == "ProtocolVersion") {
        return g_variant_new_int32(0);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

// Makes a call and waits for the reply while the main context keeps running, so the watcher, or an
// item served from this same thread, can still answer; a blocking call would stall them. It
// consumes floating parameters. A reply that doesn't match reply_type becomes an error, and a null
// type accepts any reply.
result<VariantPtr> SniHost::call_raw(const std::string& bus_name, const std::string& path,
                                     const std::string& interface, const std::string& method,
                                     GVariant* parameters, const GVariantType* reply_type) {
    // Lives on the stack and is written by the callback, so this function must not return before
    // done is set.
    struct Pending {
        bool done = false;
        GVariant* reply = nullptr;
        GError* error = nullptr;
    } pending;
    // The bus answers every call within the timeout, so the callback always comes and the
    // wait below needs no deadline of its own.
    g_dbus_connection_call(
        m_connection.get(), bus_name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        parameters, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* state = static_cast<Pending*>(data);
            state->reply = g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source),
                                                         res, &state->error);
            state->done = true;
        },
        &pending);
    while (!pending.done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (pending.reply == nullptr) {
        const base::glib::gerror_ptr error{pending.error};
        return std::unexpected(std::string(error ? error->message : "no reply"));
    }
    return VariantPtr{pending.reply};
}

result<VariantPtr> SniHost::property(const ItemAddress& item, const std::string& name) {
    auto reply =
        call_raw(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", item_interface, name.c_str()), G_VARIANT_TYPE("(v)"));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    GVariant* value = nullptr;
    // Unboxes the value with a reference of its own, so it outlives the reply it came from.
    g_variant_get(reply->get(), "(v)", &value);
    return VariantPtr{value};
}

result<std::string> SniHost::string_property(const ItemAddress& item, const std::string& name) {
    auto value = property(item, name);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_STRING)) {
        return std::unexpected(name + " is of type " + g_variant_get_type_string(value->get()));
    }
    return std::string(g_variant_get_string(value->get(), nullptr));
}

// Success means the item answered without an error; whatever it returned is dropped.
result<> SniHost::call(const ItemAddress& item, const std::string& method, GVariant* parameters) {
    auto reply = call_raw(item.bus_name, item.path, item_interface, method, parameters, nullptr);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

// Insists on the object path type: a plain string is refused even if its text looks like a path.
result<std::string> SniHost::menu_path(const ItemAddress& item) {
    auto value = property(item, "Menu");
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_OBJECT_PATH)) {
        return std::unexpected(std::string("Menu is of type ") +
                               g_variant_get_type_string(value->get()));
    }
    return std::string(g_variant_get_string(value->get(), nullptr));
}

// Asks for the layout from the root, id 0, with depth -1 for all levels and an empty name list for
// all properties. The root is only a container, so its children are returned as the top-level
// entries.
result<std::vector<MenuNode>> SniHost::menu(const ItemAddress& item) {
    auto path = menu_path(item);
    if (!path) {
        return std::unexpected(path.error());
    }
    const char* const no_filter[] = {nullptr};
    auto reply =
        call_raw(item.bus_name, *path, menu_interface, "GetLayout",
                 g_variant_new("(ii^as)", 0, -1, no_filter), G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // Child 0 of the reply is the layout's revision; child 1 is the root node.
    const VariantPtr root{g_variant_get_child_value(reply->get(), 1)};
    return parse_node(root.get()).children;
}

// The id is the one menu() reported in MenuNode. The menu path is read afresh from the item on
// each click.
result<> SniHost::click_menu(const ItemAddress& item, int id) {
    auto path = menu_path(item);
    if (!path) {
        return std::unexpected(path.error());
    }
    auto reply =
        call_raw(item.bus_name, *path, menu_interface, "Event",
                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), nullptr);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

// Asks the bus itself, so no item has to be running for this to be answered.
result<bool> SniHost::name_has_owner(const std::string& name) {
    auto reply =
        call_raw("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    gboolean owned = FALSE;
    g_variant_get(reply->get(), "(b)", &owned);
    return owned != FALSE;
}

}  // namespace halmo_test

#include "gtk.sni_tray.hpp"

#include "gtk.gobject.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace shell::gtk {
namespace {

constexpr std::string_view item_interface = "org.kde.StatusNotifierItem";
constexpr std::string_view watcher_name = "org.kde.StatusNotifierWatcher";
constexpr std::string_view watcher_path = "/StatusNotifierWatcher";

constexpr const char* item_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed once: the description is constant and GDBus keeps a reference while the object is
// registered.
GDBusInterfaceInfo* item_interface_info() {
    static const gnodeinfo_ptr node{g_dbus_node_info_new_for_xml(item_xml, nullptr)};
    return g_dbus_node_info_lookup_interface(node.get(), item_interface.data());
}

// Hosts pick the pixmap closest to the size they draw, and scaling a large image down in the
// panel looks worse than scaling it once here with a good filter.
constexpr std::array<int, 6> pixmap_sizes{16, 22, 24, 32, 48, 64};

// One IconPixmap entry: width, height and the pixels as ARGB32 in network byte order, that is
// the bytes A, R, G, B for each pixel, rows top to bottom without padding.
GVariant* pixmap_entry(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);

    std::vector<guchar> argb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                             4);
    std::size_t out = 0;
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
            argb[out++] = alpha ? pixel[3] : 0xff;
            argb[out++] = pixel[0];
            argb[out++] = pixel[1];
            argb[out++] = pixel[2];
        }
    }
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", width, height, data);
}

// The a(iiay) value of IconPixmap; an empty array without an image.
gvariant_ptr make_pixmaps(GdkPixbuf* icon) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon != nullptr && gdk_pixbuf_get_width(icon) > 0 && gdk_pixbuf_get_height(icon) > 0) {
        const int source_width = gdk_pixbuf_get_width(icon);
        const int source_height = gdk_pixbuf_get_height(icon);
        for (const int size : pixmap_sizes) {
            // The longer side becomes the size, so an image that is not square keeps its shape.
            const int longer = std::max(source_width, source_height);
            const int width = std::max(1, source_width * size / longer);
            const int height = std::max(1, source_height * size / longer);
            const gobject_ptr<GdkPixbuf> scaled{
                gdk_pixbuf_scale_simple(icon, width, height, GDK_INTERP_HYPER)};
            if (scaled) {
                g_variant_builder_add_value(&builder, pixmap_entry(scaled.get()));
            }
        }
    }
    return gvariant_ptr{g_variant_ref_sink(g_variant_builder_end(&builder))};
}

// In a dbusmenu label an underscore marks the access key that follows it; a literal underscore
// is written twice. The entries have no access keys, so every underscore is literal.
std::string menu_label(std::string_view label) {
    std::string escaped;
    escaped.reserve(label.size());
    for (const char c : label) {
        if (c == '_') {
            escaped += '_';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

struct SniTray::Exported {
    gobject_ptr<GDBusConnection> bus;
    TrayDesc desc;
    gvariant_ptr pixmaps;

    // The name the item registers under: its own well-known name once owned, or the
    // connection's unique name when that name could not be had.
    std::string well_known_name;
    std::string service;
    bool service_ready = false;
    bool watcher_present = false;

    guint object_id = 0;
    guint own_id = 0;
    guint watch_id = 0;
    gobject_ptr<GCancellable> cancellable{g_cancellable_new()};

    gobject_ptr<DbusmenuServer> menu_server;
    gobject_ptr<DbusmenuMenuitem> menu_root;
    struct Item {
        gobject_ptr<DbusmenuMenuitem> item;
        std::string id;
    };
    std::vector<Item> items;

    void register_with_watcher() {
        if (!service_ready || !watcher_present) {
            return;
        }
        // The answer is not awaited: a watcher that refuses the item leaves the program running
        // without an icon, exactly as when there is no watcher at all.
        g_dbus_connection_call(bus.get(), watcher_name.data(), watcher_path.data(),
                               watcher_name.data(), "RegisterStatusNotifierItem",
                               g_variant_new("(s)", service.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), nullptr, nullptr);
    }

    static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer data) {
        auto* state = static_cast<Exported*>(data);
        state->service = name;
        state->service_ready = true;
        state->register_with_watcher();
    }

    static void on_name_lost(GDBusConnection* connection, const gchar*, gpointer data) {
        auto* state = static_cast<Exported*>(data);
        const gchar* unique = g_dbus_connection_get_unique_name(connection);
        if (unique == nullptr || g_dbus_connection_is_closed(connection)) {
            state->service_ready = false;
            return;
        }
        // Watchers also accept the unique name and then look for the item at the standard path.
        const bool changed = state->service != unique;
        state->service = unique;
        state->service_ready = true;
        if (changed) {
            state->register_with_watcher();
        }
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* state = static_cast<Exported*>(data);
        state->watcher_present = true;
        state->register_with_watcher();
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Exported*>(data)->watcher_present = false;
    }

    static void on_item_activated(DbusmenuMenuitem* item, guint, Exported* state) {
        const auto found =
            std::find_if(state->items.begin(), state->items.end(),
                         [item](const Item& entry) { return entry.item.get() == item; });
        if (found == state->items.end() || !state->desc.on_menu) {
            return;
        }
        // A copy, in case the handler ends up releasing the tray and with it the entry.
        const std::string id = found->id;
        state->desc.on_menu(id);
    }

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                               gpointer data) {
        auto* state = static_cast<Exported*>(data);
        const std::string_view name = method;
        // The reply goes out first so that a handler that takes long, or quits, does not leave
        // the host waiting.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Activate is the host's primary action, a left click released on the icon, and
        // SecondaryActivate the middle click. Scrolling and ContextMenu are not passed on: the
        // host shows the exported menu itself on a right click.
        if (!state->desc.on_event) {
            return;
        }
        if (name == "Activate") {
            state->desc.on_event(TrayEvent{TrayEvent::Kind::activate});
        } else if (name == "SecondaryActivate") {
            state->desc.on_event(TrayEvent{TrayEvent::Kind::secondary_activate});
        }
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError** error, gpointer data) {
        auto* state = static_cast<Exported*>(data);
        const std::string_view name = property;
        if (name == "Category") {
            return g_variant_new_string("ApplicationStatus");
        }
        if (name == "Id") {
            return g_variant_new_string(state->desc.id.c_str());
        }
        if (name == "Title") {
            return g_variant_new_string(state->desc.tooltip.c_str());
        }
        if (name == "Status") {
            return g_variant_new_string("Active");
        }
        if (name == "WindowId") {
            return g_variant_new_int32(0);
        }
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName") {
            return g_variant_new_string("");
        }
        if (name == "IconPixmap") {
            return g_variant_ref(state->pixmaps.get());
        }
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        }
        if (name == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 state->desc.tooltip.c_str(), "");
        }
        if (name == "ItemIsMenu") {
            return g_variant_new_boolean(FALSE);
        }
        if (name == "Menu") {
            return g_variant_new_object_path(menu_path.data());
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }
};

result<std::unique_ptr<SniTray>> SniTray::create(GDBusConnection* bus, TrayDesc desc,
                                                 GdkPixbuf* icon) {
    if (bus == nullptr || g_dbus_connection_is_closed(bus)) {
        return std::unexpected(Error(Error::Kind::unavailable, "no session bus for the tray icon"));
    }
    auto state = std::make_unique<Exported>();
    state->bus.reset(static_cast<GDBusConnection*>(g_object_ref(bus)));
    state->desc = std::move(desc);
    state->pixmaps = make_pixmaps(icon);

    static const GDBusInterfaceVTable vtable{
        &Exported::on_method_call, &Exported::on_get_property, nullptr, {}};
    GError* raw_error = nullptr;
    state->object_id = g_dbus_connection_register_object(
        bus, item_path.data(), item_interface_info(), &vtable, state.get(), nullptr, &raw_error);
    if (state->object_id == 0) {
        const gerror_ptr error{raw_error};
        return std::unexpected(std::string("could not export the tray icon: ") +
                               (error ? error->message : "unknown error"));
    }

    // The menu. Entry ids are strings; the dbusmenu ids are numbers the library hands out, so
    // an activated item is found again by its object.
    state->menu_root.reset(dbusmenu_menuitem_new());
    for (const MenuEntry& entry : state->desc.menu) {
        gobject_ptr<DbusmenuMenuitem> item{dbusmenu_menuitem_new()};
        if (entry.separator) {
            dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                           menu_label(entry.label).c_str());
            dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
            dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
            connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                    &Exported::on_item_activated, state.get());
        }
        dbusmenu_menuitem_child_append(state->menu_root.get(), item.get());
        state->items.push_back(Exported::Item{std::move(item), entry.id});
    }
    state->menu_server.reset(dbusmenu_server_new(menu_path.data()));
    dbusmenu_server_set_root(state->menu_server.get(), state->menu_root.get());

    // The name is unique to this process and item, so the request only fails on a bus that
    // refuses it; then the item goes by the connection's unique name.
    static unsigned counter = 0;
    state->well_known_name =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    state->own_id = g_bus_own_name_on_connection(
        bus, state->well_known_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &Exported::on_name_acquired, &Exported::on_name_lost, state.get(), nullptr);
    state->watch_id = g_bus_watch_name_on_connection(
        bus, watcher_name.data(), G_BUS_NAME_WATCHER_FLAGS_NONE, &Exported::on_watcher_appeared,
        &Exported::on_watcher_vanished, state.get(), nullptr);

    return std::unique_ptr<SniTray>(new SniTray(std::move(state)));
}

SniTray::SniTray(std::unique_ptr<Exported> state) : m_state(std::move(state)) {}

bool SniTray::set_label(std::string_view item_id, std::string_view label) {
    for (std::size_t i = 0; i < m_state->items.size(); ++i) {
        if (m_state->items[i].id != item_id || m_state->desc.menu[i].separator) {
            continue;
        }
        m_state->desc.menu[i].label = std::string(label);
        // The server sends the property's change to every host (ItemsPropertiesUpdated).
        dbusmenu_menuitem_property_set(m_state->items[i].item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                       menu_label(label).c_str());
        return true;
    }
    return false;
}

SniTray::~SniTray() {
    Exported& state = *m_state;
    g_cancellable_cancel(state.cancellable.get());
    g_bus_unwatch_name(state.watch_id);
    g_bus_unown_name(state.own_id);
    g_dbus_connection_unregister_object(state.bus.get(), state.object_id);
    for (const Exported::Item& item : state.items) {
        g_signal_handlers_disconnect_by_data(item.item.get(), &state);
    }
    // Releasing the server takes the menu off the bus; the items go with the root.
    state.menu_server.reset();
}

}  // namespace shell::gtk

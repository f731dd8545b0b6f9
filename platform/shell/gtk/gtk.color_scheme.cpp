#include "gtk.color_scheme.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace shell::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";

// A portal that is slow to answer must not keep the pages light for long; it is asked again
// by nothing but its own change signal.
constexpr int read_timeout_ms = 3000;

}  // namespace

std::optional<bool> prefers_dark(GVariant* value) {
    gvariant_ptr inner(value != nullptr ? g_variant_ref(value) : nullptr);
    while (inner != nullptr && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
        inner = gvariant_ptr(g_variant_get_variant(inner.get()));
    }
    if (inner == nullptr || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
        return std::nullopt;
    }
    return g_variant_get_uint32(inner.get()) == 1;
}

ColorScheme::ColorScheme(GDBusConnection* bus) {
    if (bus == nullptr) {
        return;
    }
    m_bus = retain(bus);
    m_cancel = adopt(g_cancellable_new());
    // Subscribed before the first read, so that no change falls between the two.
    m_subscription = g_dbus_connection_signal_subscribe(
        bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_changed, this, nullptr);
    read("ReadOne");
}

ColorScheme::~ColorScheme() {
    if (m_cancel != nullptr) {
        g_cancellable_cancel(m_cancel.get());
    }
    if (m_subscription != 0) {
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
    }
}

void ColorScheme::read(const char* method) {
    // No auto-start: a desktop without the portal running keeps GTK's setting, at once.
    g_dbus_connection_call(m_bus.get(), portal_name, portal_path, settings_interface, method,
                           g_variant_new("(ss)", appearance, color_scheme_key),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, read_timeout_ms,
                           m_cancel.get(), &on_read, this);
}

void ColorScheme::on_read(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    const gvariant_ptr reply(g_dbus_connection_call_finish(as<GDBusConnection>(bus), result, &raw));
    const gerror_ptr error(raw);
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;  // this object is gone
    }
    auto* scheme = static_cast<ColorScheme*>(self);
    if (reply == nullptr) {
        // ReadOne came with the portal's second version; the first has only Read.
        if (!scheme->m_tried_read &&
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            scheme->m_tried_read = true;
            scheme->read("Read");
        }
        return;
    }
    const gvariant_ptr value(g_variant_get_child_value(reply.get(), 0));
    scheme->apply(value.get());
}

void ColorScheme::on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer self) {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* raw = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &raw);
    const gvariant_ptr value(raw);
    if (std::string_view(key) == color_scheme_key) {
        static_cast<ColorScheme*>(self)->apply(value.get());
    }
}

void ColorScheme::apply(GVariant* value) {
    const std::optional<bool> dark = prefers_dark(value);
    GtkSettings* settings = gtk_settings_get_default();
    if (!dark || settings == nullptr) {
        return;
    }
    // The web views watch this setting and restyle their pages while they run.
    g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
}

}  // namespace shell::gtk

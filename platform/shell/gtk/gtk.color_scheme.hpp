// The desktop's light or dark preference, handed to GTK, whose setting the web views follow in
// the pages' prefers-color-scheme.
#pragma once

#include <gio/gio.h>

#include <optional>

#include "gtk.gobject.hpp"

namespace shell::gtk {

// Whether the settings portal's appearance color-scheme value (1 dark, 2 light, 0 no preference)
// asks for the dark style; nullopt for a value of another type. The value may come wrapped in
// variants, as the portal's older Read answers.
[[nodiscard]] std::optional<bool> prefers_dark(GVariant* value);

class ColorScheme {
public:
    // Asks the settings portal on the bus and follows its changes. Without the portal (or without
    // a bus) GTK's own setting stands: the theme the user configured for GTK programs.
    explicit ColorScheme(GDBusConnection* bus);
    ColorScheme(const ColorScheme&) = delete;
    ColorScheme& operator=(const ColorScheme&) = delete;
    ~ColorScheme();

private:
    static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_changed(GDBusConnection* bus, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* signal, GVariant* parameters,
                           gpointer self);
    void read(const char* method);
    void apply(GVariant* value);

    gobject_ptr<GDBusConnection> m_bus;
    gobject_ptr<GCancellable> m_cancel;
    guint m_subscription = 0;
    bool m_tried_read = false;
};

}  // namespace shell::gtk

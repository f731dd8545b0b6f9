// Stand-ins for two desktop services on the test's private session bus, as documented: the
// notification service (org.freedesktop.Notifications: Notify, CloseNotification,
// GetCapabilities, GetServerInformation and the ActionInvoked signal) and the settings portal
// (org.freedesktop.portal.Settings: Read, ReadAll, ReadOne and the SettingChanged signal) with
// the appearance's color-scheme.
//
// It prints what it is asked, one line each ("notify <app>|<summary>|<body>|<actions>", newlines
// of the body as "\n"), starts with the colour scheme given as --scheme=N (0 no preference,
// 1 dark, 2 light; without it the settings portal is not offered), switches between dark and
// light on SIGUSR1, and on SIGUSR2 invokes the default action of the last notification as a
// click would.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <optional>
#include <string>

#include "support/dbus_standin.hpp"

namespace {

using support::dbus::say;

// Both paths are used twice, to serve the object and to emit its signals, so a client gets
// ActionInvoked and SettingChanged from the same object whose methods it calls.
constexpr const char* notifications_path = "/org/freedesktop/Notifications";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
// The order of the two interfaces matters: main serves the notifications with index 0 and the
// settings with index 1. The argument types here must also agree with the GVariant format strings
// in on_call, on_get and the two emitters.
constexpr const char* xml = R"xml(
<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='Notify'>
      <arg type='s' name='app_name' direction='in'/>
      <arg type='u' name='replaces_id' direction='in'/>
      <arg type='s' name='app_icon' direction='in'/>
      <arg type='s' name='summary' direction='in'/>
      <arg type='s' name='body' direction='in'/>
      <arg type='as' name='actions' direction='in'/>
      <arg type='a{sv}' name='hints' direction='in'/>
      <arg type='i' name='expire_timeout' direction='in'/>
      <arg type='u' name='id' direction='out'/>
    </method>
    <method name='CloseNotification'>
      <arg type='u' name='id' direction='in'/>
    </method>
    <method name='GetCapabilities'>
      <arg type='as' name='capabilities' direction='out'/>
    </method>
    <method name='GetServerInformation'>
      <arg type='s' name='name' direction='out'/>
      <arg type='s' name='vendor' direction='out'/>
      <arg type='s' name='version' direction='out'/>
      <arg type='s' name='spec_version' direction='out'/>
    </method>
    <signal name='ActionInvoked'>
      <arg type='u' name='id'/>
      <arg type='s' name='action_key'/>
    </signal>
    <signal name='NotificationClosed'>
      <arg type='u' name='id'/>
      <arg type='u' name='reason'/>
    </signal>
  </interface>
  <interface name='org.freedesktop.portal.Settings'>
    <method name='ReadAll'>
      <arg type='as' name='namespaces' direction='in'/>
      <arg type='a{sa{sv}}' name='value' direction='out'/>
    </method>
    <method name='Read'>
      <arg type='s' name='namespace' direction='in'/>
      <arg type='s' name='key' direction='in'/>
      <arg type='v' name='value' direction='out'/>
    </method>
    <method name='ReadOne'>
      <arg type='s' name='namespace' direction='in'/>
      <arg type='s' name='key' direction='in'/>
      <arg type='v' name='value' direction='out'/>
    </method>
    <signal name='SettingChanged'>
      <arg type='s' name='namespace'/>
      <arg type='s' name='key'/>
      <arg type='v' name='value'/>
    </signal>
    <property name='version' type='u' access='read'/>
  </interface>
</node>)xml";

// State shared by the D-Bus handlers and the signal callbacks, which each get its address as their
// data pointer. It lives in main's frame and so outlasts the loop that calls them; service is
// borrowed, not owned.
struct Stand {
    const support::dbus::StandIn* service = nullptr;
    // Zero until the first Notify, which gets id 1.
    guint32 last_id = 0;
    // Empty means that the settings portal is not served, which is why the portal branches of
    // on_call read it without a check.
    std::optional<guint32> scheme;
};

// Keeps each report on one output line: a line break becomes a backslash and an "n", so a two-line
// body stays one record. Other characters, "|" included, pass unchanged. The text must not be
// null.
std::string one_line(const char* text) {
    std::string line;
    for (const char* c = text; *c != '\0'; ++c) {
        line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    }
    return line;
}

// Serves both interfaces and chooses by method name alone, which works because no name occurs in
// both. Each path answers the invocation exactly once, since the answer also gives up the
// handler's reference to it.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    Stand& stand = *static_cast<Stand*>(data);
    const std::string name = method;
    if (name == "Notify") {
        const char* app = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        GVariantIter* actions = nullptr;
        // The "&s" strings are borrowed from parameters and must not be freed, while the "as"
        // iterator is allocated and is freed below. The null places skip replaces_id, app_icon,
        // the hints and the timeout, so a replacing notification gets a new id like any other.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, nullptr, nullptr, &summary, &body,
                      &actions, nullptr, nullptr);
        std::string keys;
        const char* action = nullptr;
        // Joins the array's strings as they come, keys and labels alike: "default" and "Open" give
        // "default,Open".
        while (g_variant_iter_next(actions, "&s", &action)) {
            keys += (keys.empty() ? "" : ",") + std::string(action);
        }
        g_variant_iter_free(actions);
        say("notify " + one_line(app) + "|" + one_line(summary) + "|" + one_line(body) + "|" +
            keys);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++stand.last_id));
        return;
    }
    if (name == "CloseNotification") {
        // A null value answers with an empty tuple. last_id stays as it was, so a closed
        // notification can still be clicked by SIGUSR2.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "GetCapabilities") {
        const char* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
        return;
    }
    if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "standin", "tests", "1", "1.2"));
        return;
    }
    // The settings portal.
    if (name == "ReadAll") {
        // Answers with the one namespace whatever namespaces were asked for, and prints nothing.
        // The containers are opened from the outside in, dictionary, entry, inner dictionary, and
        // have to be closed in reverse before the end call.
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
        g_variant_builder_open(&all, G_VARIANT_TYPE("{sa{sv}}"));
        g_variant_builder_add(&all, "s", "org.freedesktop.appearance");
        g_variant_builder_open(&all, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&all, "{sv}", "color-scheme", g_variant_new_uint32(*stand.scheme));
        g_variant_builder_close(&all);
        g_variant_builder_close(&all);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a{sa{sv}})", g_variant_builder_end(&all)));
        return;
    }
    // Only Read and ReadOne get this far, and both take two strings. The request is printed before
    // the check, so unknown settings show up in the output too.
    const char* space = nullptr;
    const char* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    say(name + " " + space + " " + key);
    if (std::string(space) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return;
    }
    GVariant* value = g_variant_new_uint32(*stand.scheme);
    // Read answers with the value wrapped once more, as the portal's first version did.
    if (name == "Read") {
        value = g_variant_new_variant(value);
    }
    // The "(v)" adds one variant layer itself: with scheme 1, ReadOne returns <uint32 1> and Read
    // returns <<uint32 1>>.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// The property's name is not checked because version is the only one declared.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                 gpointer) {
    return g_variant_new_uint32(2);
}

// Runs from the main loop rather than inside the Unix signal handler, so it may allocate and use
// the bus.
gboolean flip_scheme(gpointer data) {
    Stand& stand = *static_cast<Stand*>(data);
    // Only 1 turns into 2; 0, 2 and an empty scheme all become 1.
    stand.scheme = stand.scheme == 1U ? 2U : 1U;
    stand.service->emit(portal_path, "org.freedesktop.portal.Settings", "SettingChanged",
                        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                      g_variant_new_uint32(*stand.scheme)));
    say("scheme " + std::to_string(*stand.scheme));
    return G_SOURCE_CONTINUE;
}

// Sends the key "default" whether or not the last notification offered it.
gboolean click_last(gpointer data) {
    Stand& stand = *static_cast<Stand*>(data);
    stand.service->emit(notifications_path, "org.freedesktop.Notifications", "ActionInvoked",
                        g_variant_new("(us)", stand.last_id, "default"));
    say("clicked " + std::to_string(stand.last_id));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Stand stand;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--scheme=")) {
            // The 9 is the length of "--scheme=", so "--scheme=2" yields 2; a later option
            // overrides an earlier one.
            stand.scheme = static_cast<guint32>(std::stoul(arg.substr(9)));
        }
    }
    const support::dbus::StandIn service(xml);
    if (!service.connected()) {
        return 1;
    }
    stand.service = &service;
    static const GDBusInterfaceVTable vtable{&on_call, &on_get, nullptr, {}};
    // The object is served before its name is claimed, so a client that sees the name appear can
    // call it at once. The portal below keeps the same order.
    service.serve(notifications_path, 0, vtable, &stand);
    if (!service.own("org.freedesktop.Notifications")) {
        return 1;
    }
    if (stand.scheme) {
        service.serve(portal_path, 1, vtable, &stand);
        if (!service.own("org.freedesktop.portal.Desktop")) {
            return 1;
        }
    }
    // Returning G_SOURCE_CONTINUE keeps both sources installed, so each signal can be sent
    // repeatedly.
    g_unix_signal_add(SIGUSR1, &flip_scheme, &stand);
    g_unix_signal_add(SIGUSR2, &click_last, &stand);
    return service.run();
}

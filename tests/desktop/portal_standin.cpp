// A stand-in for the desktop's portal on the test's private session bus: the GlobalShortcuts
// interface (CreateSession, BindShortcuts, the Activated and Deactivated signals) and the host
// registry, as documented. It prints what it is asked, one line each ("register <app id>",
// "bind <id> <description> <trigger>"), answers a bind with the shortcut granted, or refused
// with --refuse, and emits Activated on SIGUSR1 and Deactivated on SIGUSR2 for the bound
// shortcut.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <string>

#include "support/dbus_standin.hpp"

namespace {

using support::dbus::say;

constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
// GDBus checks incoming calls against these signatures before on_call sees them, so the format
// strings that unpack parameters there must change together with this text.
constexpr const char* xml = R"xml(
<node>
  <interface name='org.freedesktop.portal.GlobalShortcuts'>
    <method name='CreateSession'>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
    <method name='BindShortcuts'>
      <arg type='o' name='session_handle' direction='in'/>
      <arg type='a(sa{sv})' name='shortcuts' direction='in'/>
      <arg type='s' name='parent_window' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
    <signal name='Activated'>
      <arg type='o' name='session_handle'/>
      <arg type='s' name='shortcut_id'/>
      <arg type='t' name='timestamp'/>
      <arg type='a{sv}' name='options'/>
    </signal>
    <signal name='Deactivated'>
      <arg type='o' name='session_handle'/>
      <arg type='s' name='shortcut_id'/>
      <arg type='t' name='timestamp'/>
      <arg type='a{sv}' name='options'/>
    </signal>
    <property name='version' type='u' access='read'/>
  </interface>
  <interface name='org.freedesktop.host.portal.Registry'>
    <method name='Register'>
      <arg type='s' name='app_id' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
    </method>
  </interface>
</node>)xml";

// State shared by on_call and the signal callbacks through their user-data pointer. It keeps one
// session and one shortcut, the latest of each, so a later CreateSession redirects every following
// Activated and Deactivated to the new session.
struct Stand {
    const support::dbus::StandIn* service = nullptr;
    bool refuse = false;
    std::string session;
    std::string shortcut;
};

// The object path of a request or session, as the portal documents it.
std::string path_for(const char* kind, const gchar* sender, const char* token) {
    // A unique bus name such as ":1.42" becomes "1_42", because an object path element may hold
    // neither ':' nor '.'. With kind "request" and token "t" the result ends in "/request/1_42/t".
    std::string name = sender + 1;  // without ':'
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return std::string(portal_path) + "/" + kind + "/" + name + "/" + token;
}

// The "&s" format only borrows the string from options; returning a std::string copies it, so the
// caller may release options afterwards. A missing key, or one that holds no string, gives "t".
std::string token_of(GVariant* options, const char* key) {
    const char* token = nullptr;
    return g_variant_lookup(options, key, "&s", &token) ? token : "t";
}

// Takes over a floating results value, which "@a{sv}" consumes. Both callers return the request
// path first and emit this afterwards, so the client gets the handle before the answer.
void respond(Stand& stand, const std::string& request, guint32 code, GVariant* results) {
    g_dbus_connection_emit_signal(stand.service->bus(), nullptr, request.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
}

// Serves both interfaces and tells calls apart by method name alone. The last branch needs no
// check: GDBus refuses undeclared methods, which leaves only BindShortcuts.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    Stand& stand = *static_cast<Stand*>(data);
    const std::string name = method;
    if (name == "Register") {
        const char* app_id = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &app_id, nullptr);
        say(std::string("register ") + app_id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "CreateSession") {
        GVariant* options = g_variant_get_child_value(parameters, 0);
        const std::string request =
            path_for("request", sender, token_of(options, "handle_token").c_str());
        stand.session =
            path_for("session", sender, token_of(options, "session_handle_token").c_str());
        // The child was fetched with a reference of its own; both tokens have been copied out by
        // now.
        g_variant_unref(options);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "session_handle",
                              g_variant_new_string(stand.session.c_str()));
        respond(stand, request, 0, g_variant_builder_end(&results));
        return;
    }
    // BindShortcuts
    const char* session = nullptr;
    GVariant* shortcuts = nullptr;
    GVariant* options = nullptr;
    // "&o" borrows from parameters, while each "@" hands over a new reference that has to be
    // released. The null skips the parent window.
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
    const std::string request =
        path_for("request", sender, token_of(options, "handle_token").c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        // A failed lookup leaves its output untouched, so these defaults keep the printed line
        // well defined when a property is absent.
        const char* description = "";
        const char* trigger = "";
        g_variant_lookup(properties, "description", "&s", &description);
        g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
        say(std::string("bind ") + id + " " + description + " " + trigger);
        // With several shortcuts in one call the last one wins; an empty list keeps the earlier
        // id.
        stand.shortcut = id;
        g_variant_unref(properties);
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (!stand.refuse) {
        g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts);
    } else {
        g_variant_unref(shortcuts);
    }
    g_variant_unref(options);
    // A refusal is not a D-Bus error: the call has already succeeded with its handle, and the
    // refusal arrives here as code 1 with an empty dictionary.
    respond(stand, request, stand.refuse ? 1 : 0, g_variant_builder_end(&results));
}

// The description declares a single property, the version of type 'u', so the name goes unchecked.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                 gpointer) {
    return g_variant_new_uint32(1);
}

// Sends the stored session and shortcut, so it is meant to follow a bind. The time goes from
// microseconds to milliseconds: 5000000 becomes 5000. The line is printed after the emit, which
// lets a test wait for it, and G_SOURCE_CONTINUE keeps the watch for the next signal.
gboolean emit(Stand& stand, const char* signal) {
    stand.service->emit(portal_path, "org.freedesktop.portal.GlobalShortcuts", signal,
                        g_variant_new("(ost@a{sv})", stand.session.c_str(), stand.shortcut.c_str(),
                                      static_cast<guint64>(g_get_monotonic_time() / 1000),
                                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    say(std::string("emitted ") + signal);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Stand stand;
    stand.refuse = argc > 1 && std::string(argv[1]) == "--refuse";
    const support::dbus::StandIn service(xml);
    if (!service.connected()) {
        return 1;
    }
    // Set before any object is served, since respond and emit dereference it.
    stand.service = &service;
    static const GDBusInterfaceVTable vtable{&on_call, &on_get, nullptr, {}};
    // The bound matches the two interfaces declared in xml; both sit on the same path.
    for (int i = 0; i < 2; ++i) {
        service.serve(portal_path, i, vtable, &stand);
    }
    // The name is claimed only after the objects are in place, so a client that sees it finds them
    // there.
    if (!service.own("org.freedesktop.portal.Desktop")) {
        return 1;
    }
    // GLib runs these callbacks from the main loop rather than in the signal handler itself, so
    // they may allocate, print and use the bus.
    g_unix_signal_add(
        SIGUSR1, [](gpointer data) { return emit(*static_cast<Stand*>(data), "Activated"); },
        &stand);
    g_unix_signal_add(
        SIGUSR2, [](gpointer data) { return emit(*static_cast<Stand*>(data), "Deactivated"); },
        &stand);
    return service.run();
}

/*
 * Binds one global shortcut through the desktop portal over D-Bus and passes its presses and
 * releases to a handler. bind() returns at once, and the rest is a chain of callbacks: register
 * the program, create a session, listen for key signals, bind the shortcut, check the grant. A
 * step that fails ends in refuse(), while success has no callback of its own. The PortalShortcut
 * owns the shared Session and pending calls hold weak pointers to it, so destroying the object
 * midway turns later answers into nothing. available() is separate and blocks while it asks.
 */
#include "gtk.portal_shortcut.hpp"

#include <atomic>
#include <utility>

#include "gtk.gobject.hpp"

namespace shell::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* registry_interface = "org.freedesktop.host.portal.Registry";
// Names the shortcut in BindShortcuts, and is looked for again in the granted list and in the key
// signals, so the three uses have to agree.
constexpr const char* shortcut_id = "shortcut";

// Asking whether the portal is there starts it when it is D-Bus activated; a portal that takes
// longer than this to answer is not one to rely on for a key press.
constexpr int probe_timeout_ms = 3000;

// Each request gets a token of its own, so that its Response can be told from any other's.
std::string next_token(const char* what) {
    // One count serves all tokens of the process. The first session asks with
    // shell_session_request1, names itself shell_session2 and binds with shell_bind_request3.
    static std::atomic<unsigned> counter{0};
    return std::string("shell_") + what + std::to_string(++counter);
}

// Where the portal will publish the Response of a request made with the token: documented as
// the sender's unique name without its ':' and with '.' as '_'.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // With the unique name ":1.42" and the token shell_bind_request3, the path ends in
    // /request/1_42/shell_bind_request3. The connection must be one to a message bus, since a peer
    // connection has no unique name.
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') {
        sender.erase(0, 1);
    }
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    return std::string(portal_path) + "/request/" + sender + "/" + token;
}

}  // namespace

// Has to be made as a shared_ptr before start() runs, because its calls take weak_from_this(),
// which would otherwise be empty and make each answer look like one for a Session already gone.
struct PortalShortcut::Session : std::enable_shared_from_this<Session> {
    GDBusConnection* bus = nullptr;  // the application's connection, which outlives this
    std::string app_id;
    std::string trigger;
    std::string description;
    Handler handler;
    Refused refused;

    // The object path the portal gave the session. It is empty until session_created, and the
    // destructor then has nothing to close.
    std::string session;
    // The pending Response, or 0. There is room for one, so a request may start only after the one
    // before it has been answered.
    guint response_subscription = 0;
    guint activated_subscription = 0;
    guint deactivated_subscription = 0;
    // Whether the last event passed on was a press, which key_event uses to drop repeats.
    bool down = false;
    bool finished = false;  // refused, or gone

    // The two key subscriptions carry a bare pointer to this object, so they must end before its
    // memory goes. GLib's subscription ids are never 0, which is why 0 can mean none. Close is
    // sent without waiting for a reply.
    ~Session() {
        for (const guint id :
             {response_subscription, activated_subscription, deactivated_subscription}) {
            if (id != 0) {
                g_dbus_connection_signal_unsubscribe(bus, id);
            }
        }
        if (!session.empty()) {
            g_dbus_connection_call(bus, portal_name, session.c_str(),
                                   "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        }
    }

    // Reports the first failure and swallows later ones. Setting finished also makes key_event
    // ignore signals that still arrive, as the subscriptions stay until the destructor.
    void refuse(const std::string& why) {
        if (finished) {
            return;
        }
        finished = true;
        if (refused) {
            const auto tell = refused;
            tell(why);
        }
    }

    // Calls a portal method that answers through a Request object. The Response is subscribed
    // to before the call: the bus handles one connection's messages in order, so the match rule
    // is in place before the portal sees the call, and the answer cannot arrive unheard.
    void request(const char* method, GVariant* parameters, const std::string& token,
                 void (Session::*on_response)(guint32, GVariant*)) {
        const std::string path = request_path(bus, token);
        // Belongs to the subscription, whose free function deletes it. The weak pointer keeps an
        // unanswered request from holding the Session alive.
        struct Context {
            std::weak_ptr<Session> state;
            void (Session::*on_response)(guint32, GVariant*);
        };
        auto* context = new Context{weak_from_this(), on_response};
        response_subscription = g_dbus_connection_signal_subscribe(
            bus, portal_name, request_interface, "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* signal, gpointer data) {
                auto* heard = static_cast<Context*>(data);
                // The locked pointer keeps the Session alive until the step below returns, even if
                // that step calls refused and the owner lets go of the PortalShortcut there.
                const auto state = heard->state.lock();
                if (!state) {
                    return;
                }
                guint32 response = 2;
                GVariant* raw_results = nullptr;
                g_variant_get(signal, "(u@a{sv})", &response, &raw_results);
                const gvariant_ptr results(raw_results);
                // Copied out first, because unsubscribing gives up the context. The id is set to 0
                // before the step runs, not after: session_created makes the next request, and
                // clearing later would wipe the new id.
                const auto next = heard->on_response;
                g_dbus_connection_signal_unsubscribe(state->bus, state->response_subscription);
                state->response_subscription = 0;  // the context is freed with it
                ((*state).*next)(response, results.get());
            },
            context, [](gpointer data) { delete static_cast<Context*>(data); });
        g_dbus_connection_call(
            bus, portal_name, portal_path, shortcuts_interface, method, parameters,
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<std::weak_ptr<Session>> owner(
                    static_cast<std::weak_ptr<Session>*>(data));
                GError* raw = nullptr;
                const gvariant_ptr reply(
                    g_dbus_connection_call_finish(as<GDBusConnection>(source), result, &raw));
                const gerror_ptr error(raw);
                const auto state = owner->lock();
                // A reply means no more than that the portal took the request; the outcome comes
                // with the Response. Only a failed call is handled here, as no Response can be
                // expected after it.
                if (reply != nullptr) {
                    return;
                }
                if (state) {
                    state->refuse(error_text(error, "the shortcut portal did not answer"));
                }
            },
            new std::weak_ptr<Session>(weak_from_this()));
    }

    void start() {
        // Outside a sandbox the portal knows a program only by what it is told; the host
        // registry (newer portals) ties it to the program's desktop entry. Older portals lack
        // it, which changes nothing else.
        g_dbus_connection_call(
            bus, portal_name, portal_path, registry_interface, "Register",
            g_variant_new("(s@a{sv})", app_id.c_str(),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, probe_timeout_ms, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<std::weak_ptr<Session>> owner(
                    static_cast<std::weak_ptr<Session>*>(data));
                // Only whether the portal answered matters, and not even that much.
                (void)gvariant_ptr(
                    g_dbus_connection_call_finish(as<GDBusConnection>(source), result, nullptr));
                // Runs on success, error and timeout alike, so a registry that never answers
                // delays the session by at most the 3000 ms of probe_timeout_ms. Waiting for the
                // end of Register keeps it ahead of CreateSession.
                if (const auto state = owner->lock()) {
                    state->create_session();
                }
            },
            new std::weak_ptr<Session>(weak_from_this()));
    }

    void create_session() {
        // Two tokens with different uses: this one names the request and so the path its Response
        // comes from, the other names the session itself.
        const std::string token = next_token("session_request");
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(next_token("session").c_str()));
        request("CreateSession", g_variant_new("(a{sv})", &options), token,
                &Session::session_created);
    }

    void session_created(guint32 response, GVariant* results) {
        const char* handle = nullptr;
        if (response != 0 || g_variant_lookup(results, "session_handle", "&s", &handle) == FALSE) {
            refuse("the desktop did not open a shortcut session");
            return;
        }
        // The handle points into results, which the caller frees after this step, so it is copied.
        // It must be set before key signals are heard, because key_event compares against it.
        session = handle;
        // Subscribed before BindShortcuts is sent, so that a press right after the grant is not
        // missed.
        listen_for_keys();
        const std::string token = next_token("bind_request");
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description",
                              g_variant_new_string(description.c_str()));
        // A wish, not a demand: the desktop may settle on other keys, and shortcuts_bound does not
        // compare them.
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                              g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&shortcuts, "(s@a{sv})", shortcut_id,
                              g_variant_builder_end(&properties));
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        request("BindShortcuts",
                g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options),
                token, &Session::shortcuts_bound);
    }

    // Response 1 is the user's cancelling and gets its own message. Response 0 is not enough by
    // itself: the returned list must also contain shortcut_id, so a missing or empty list counts
    // as a refusal.
    void shortcuts_bound(guint32 response, GVariant* results) {
        if (response == 1) {
            refuse("the shortcut was declined");
            return;
        }
        const gvariant_ptr bound(
            g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
        bool ours = false;
        if (bound != nullptr) {
            const gsize count = g_variant_n_children(bound.get());
            for (gsize i = 0; i < count && !ours; ++i) {
                const char* id = nullptr;
                g_variant_get_child(bound.get(), i, "(&s@a{sv})", &id, nullptr);
                ours = g_strcmp0(id, shortcut_id) == 0;
            }
        }
        if (response != 0 || !ours) {
            refuse("the desktop did not grant the shortcut");
        }
    }

    void listen_for_keys() {
        // One function serves both signals and tells them apart by name. They come from the
        // portal's own object rather than the session's, so key_event has to sort out which
        // session is meant.
        const auto on_signal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* signal, GVariant* parameters, gpointer data) {
            static_cast<Session*>(data)->key_event(g_strcmp0(signal, "Activated") == 0, parameters);
        };
        activated_subscription = g_dbus_connection_signal_subscribe(
            bus, portal_name, shortcuts_interface, "Activated", portal_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        deactivated_subscription = g_dbus_connection_signal_subscribe(
            bus, portal_name, shortcuts_interface, "Deactivated", portal_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }

    void key_event(bool activated, GVariant* parameters) {
        const char* from_session = nullptr;
        const char* id = nullptr;
        guint64 timestamp = 0;
        GVariant* raw_options = nullptr;
        g_variant_get(parameters, "(&o&st@a{sv})", &from_session, &id, &timestamp, &raw_options);
        const gvariant_ptr options(raw_options);
        // Stays empty when the signal carries no activation token, and the handler is called all
        // the same.
        std::string token;
        const char* given = nullptr;
        if (g_variant_lookup(options.get(), "activation_token", "&s", &given) != FALSE) {
            token = given;
        }
        if (session != from_session || g_strcmp0(id, shortcut_id) != 0 || finished) {
            return;
        }
        // A held key gives one press: the next counts only after the release.
        if (activated == down) {
            return;
        }
        // Starting from false, the signals Activated, Activated, Deactivated give one press and
        // one release. A Deactivated with no press before it is dropped.
        down = activated;
        if (handler) {
            // The handler may destroy the PortalShortcut, and with it this Session and its handler
            // member. The copy keeps the running function alive, and nothing after the call may
            // touch a member.
            const auto handle = handler;
            handle(activated ? ShortcutState::pressed : ShortcutState::released, token);
        }
    }
};

// Reads the interface's version just to see whether it is there; the number is not used. An error,
// a timeout or a null bus gives false. The call is synchronous and can hold up the calling thread
// for 3 seconds.
bool PortalShortcut::available(GDBusConnection* bus) {
    if (bus == nullptr) {
        return false;
    }
    const gvariant_ptr reply(g_dbus_connection_call_sync(
        bus, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, probe_timeout_ms, nullptr, nullptr));
    return reply != nullptr;
}

std::unique_ptr<PortalShortcut> PortalShortcut::bind(GDBusConnection* bus,
                                                     const std::string& app_id,
                                                     const Shortcut& shortcut,
                                                     const std::string& description,
                                                     Handler handler, Refused refused) {
    auto state = std::make_shared<Session>();
    // Kept without a reference of its own, so the connection must outlive the Session, whose
    // destructor still uses it.
    state->bus = bus;
    state->app_id = app_id;
    state->trigger = trigger_text(shortcut);
    state->description = description;
    state->handler = std::move(handler);
    state->refused = std::move(refused);
    state->start();
    return std::unique_ptr<PortalShortcut>(new PortalShortcut(std::move(state)));
}

PortalShortcut::PortalShortcut(std::shared_ptr<Session> state) : m_state(std::move(state)) {}

// Drops the lasting reference, upon which ~Session unsubscribes and closes the portal session. If
// a callback holds a locked pointer at that moment, this waits until it returns.
PortalShortcut::~PortalShortcut() = default;

}  // namespace shell::gtk

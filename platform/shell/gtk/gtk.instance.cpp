// The hand-over travels as one D-Bus method of the running copy's own, exported before its name
// is owned, rather than through GApplication's command-line forwarding: that one parses the
// arguments first (dropping a "--", refusing options it does not know), and the running copy must
// judge the argument list exactly as the system gave it.
#include "gtk.instance.hpp"

#include <cstdlib>
#include <deque>
#include <utility>

namespace shell::gtk {
namespace {

constexpr const char* method_name = "HandOver";
constexpr const char* token_key = "activation-token";
constexpr const char* startup_id_key = "desktop-startup-id";

// D-Bus's default time (25 s): a running copy that takes longer to accept an argument list is hung,
// and the launch says so rather than waiting forever.
constexpr int hand_over_timeout_ms = -1;

std::string interface_name(std::string_view app_id) {
    return std::string(app_id) + ".Launch";
}

// The object path GApplication derives from an identifier: "/" first, "." becomes "/", "-"
// becomes "_".
std::string object_path(std::string_view app_id) {
    std::string path = "/";
    for (const char c : app_id) {
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    }
    return path;
}

std::string introspection_xml(std::string_view app_id) {
    return "<node><interface name='" + interface_name(app_id) + "'><method name='" + method_name +
           "'><arg type='aay' name='args' direction='in'/>"
           "<arg type='ay' name='cwd' direction='in'/>"
           "<arg type='a{sv}' name='platform_data' direction='in'/></method></interface></node>";
}

// A hand-over that arrived before the copy could take it. The invocation is owned until it is
// answered.
struct Pending {
    Launch launch;
    GDBusMethodInvocation* invocation;
};

// What the GObject below carries of C++: the receiver and the hand-overs waiting for one.
struct Receiving {
    Instance::Receiver receiver;
    std::deque<Pending> pending;
    guint registration = 0;
    // Set when the application is run only to unregister it (see Instance::~Instance).
    bool closing = false;
};

struct LaunchApplication {
    GApplication parent;
    Receiving* state;
};
struct LaunchApplicationClass {
    GApplicationClass parent_class;
};

GApplicationClass* parent_class = nullptr;

LaunchApplication* self_of(gpointer object) {
    return static_cast<LaunchApplication*>(object);
}

Launch read_launch(GVariant* parameters) {
    Launch launch;
    gchar** raw_args = nullptr;
    gchar* raw_cwd = nullptr;
    GVariant* raw_platform_data = nullptr;
    g_variant_get(parameters, "(^aay^ay@a{sv})", &raw_args, &raw_cwd, &raw_platform_data);
    const gstrv_ptr args(raw_args);
    const gchar_ptr cwd(raw_cwd);
    const gvariant_ptr platform_data(raw_platform_data);
    for (gchar** arg = args.get(); arg != nullptr && *arg != nullptr; ++arg) {
        launch.args.emplace_back(*arg);
    }
    launch.cwd = cwd != nullptr ? cwd.get() : "";
    // Either lets a window take the focus; a Wayland token is the one a Wayland desktop honours.
    const char* token = nullptr;
    const char* startup_id = nullptr;
    if (g_variant_lookup(platform_data.get(), token_key, "&s", &token) != FALSE) {
        launch.activation.token = token;
    } else if (g_variant_lookup(platform_data.get(), startup_id_key, "&s", &startup_id) != FALSE) {
        launch.activation.token = startup_id;
    }
    return launch;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    Receiving& state = *self_of(data)->state;
    if (g_strcmp0(method, method_name) != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
        return;
    }
    Launch launch = read_launch(parameters);
    if (!state.receiver) {
        // The copy is still starting; the launch waits until this copy has taken it, and is
        // told that it ended without, should it end first.
        state.pending.push_back({std::move(launch), invocation});
        return;
    }
    // Answered first: the launch has been taken and may end, while this copy routes it and
    // shows its window (the launch's wait would otherwise be the window's work too).
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const auto receiver = state.receiver;
    receiver(launch);
}

const GDBusInterfaceVTable vtable{&on_method_call, nullptr, nullptr, {}};

gboolean dbus_register(GApplication* application, GDBusConnection* connection, const gchar* path,
                       GError** error) {
    Receiving& state = *self_of(application)->state;
    const std::string xml = introspection_xml(g_application_get_application_id(application));
    const gnodeinfo_ptr node(g_dbus_node_info_new_for_xml(xml.c_str(), error));
    if (node == nullptr) {
        return FALSE;
    }
    state.registration = g_dbus_connection_register_object(connection, path, node->interfaces[0],
                                                           &vtable, application, nullptr, error);
    return state.registration != 0 ? TRUE : FALSE;
}

void dbus_unregister(GApplication* application, GDBusConnection* connection, const gchar*) {
    Receiving& state = *self_of(application)->state;
    if (state.registration != 0) {
        g_dbus_connection_unregister_object(connection, state.registration);
        state.registration = 0;
    }
}

void finalize(GObject* object) {
    Receiving* state = self_of(object)->state;
    // A launch still waiting is told that this copy ended without taking it.
    for (Pending& pending : state->pending) {
        g_dbus_method_invocation_return_error(pending.invocation, G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                              "the running copy ended");
    }
    delete state;
    reinterpret_cast<GObjectClass*>(parent_class)->finalize(object);
}

gboolean local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
    if (self_of(application)->state->closing) {
        *exit_status = 0;
        return TRUE;
    }
    return parent_class->local_command_line(application, arguments, exit_status);
}

void instance_init(GTypeInstance* instance, gpointer) {
    self_of(instance)->state = new Receiving;
}

void class_init(gpointer klass, gpointer) {
    parent_class = static_cast<GApplicationClass*>(g_type_class_peek_parent(klass));
    static_cast<GObjectClass*>(klass)->finalize = &finalize;
    static_cast<GApplicationClass*>(klass)->dbus_register = &dbus_register;
    static_cast<GApplicationClass*>(klass)->dbus_unregister = &dbus_unregister;
    static_cast<GApplicationClass*>(klass)->local_command_line = &local_command_line;
}

// A GApplication whose only addition is the hand-over method, exported during registration so
// that it exists before the name is owned and a later launch can never find the name without it.
GType launch_application_get_type() {
    static const GType type = g_type_register_static_simple(
        G_TYPE_APPLICATION, "ShellLaunchApplication", sizeof(LaunchApplicationClass), &class_init,
        sizeof(LaunchApplication), &instance_init, GTypeFlags{});
    return type;
}

result<> send(GApplication* application, std::string_view app_id, const Launch& launch) {
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    if (bus == nullptr) {
        return std::unexpected(
            Error(Error::Kind::unavailable, "no session bus to reach the running copy"));
    }
    std::vector<const char*> args;
    args.reserve(launch.args.size() + 1);
    for (const std::string& arg : launch.args) {
        args.push_back(arg.c_str());
    }
    args.push_back(nullptr);
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
    if (!launch.activation.token.empty()) {
        g_variant_builder_add(&platform, "{sv}", token_key,
                              g_variant_new_string(launch.activation.token.c_str()));
    }
    GVariant* parameters = g_variant_new("(^aay^ay@a{sv})", args.data(), launch.cwd.c_str(),
                                         g_variant_builder_end(&platform));
    const std::string app(app_id);
    GError* raw = nullptr;
    const gvariant_ptr reply(g_dbus_connection_call_sync(
        bus, app.c_str(), object_path(app_id).c_str(), interface_name(app_id).c_str(), method_name,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, hand_over_timeout_ms, nullptr, &raw));
    const gerror_ptr error(raw);
    if (reply == nullptr) {
        return std::unexpected(error_text(error, "the running copy did not take the launch"));
    }
    return {};
}

}  // namespace

Launch launch_of_this_process(const std::vector<std::string>& args) {
    Launch launch;
    launch.args = args;
    if (const gchar_ptr cwd(g_get_current_dir()); cwd != nullptr) {
        launch.cwd = cwd.get();
    }
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token != nullptr && *token) {
        launch.activation.token = token;
    } else if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id != nullptr) {
        launch.activation.token = id;
    }
    return launch;
}

}  // namespace shell::gtk

namespace shell {
using namespace gtk;  // NOLINT(google-build-using-namespace): the backend's helpers above

result<InstanceHandle> claim_instance(std::string_view app_id,
                                      const std::vector<std::string>& args) {
    const std::string id(app_id);
    if (g_application_id_is_valid(id.c_str()) == FALSE) {
        return std::unexpected("\"" + id + "\" is not a valid application identifier");
    }
    auto application = adopt(
        as<GApplication>(g_object_new(launch_application_get_type(), "application-id", id.c_str(),
                                      "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr)));
    GError* raw = nullptr;
    const bool registered = g_application_register(application.get(), nullptr, &raw) != FALSE;
    const gerror_ptr error(raw);
    if (!registered) {
        return std::unexpected(error_text(error, "cannot register the application"));
    }
    if (g_application_get_is_remote(application.get()) == FALSE) {
        return InstanceHandle(new Instance(std::move(application)));
    }
    // The launch ends either way; the instance unregisters as it goes.
    const Instance later(std::move(application));
    if (auto sent = send(later.application(), app_id, launch_of_this_process(args)); !sent) {
        return std::unexpected(std::move(sent.error()));
    }
    return InstanceHandle();
}

bool gtk::has_session_bus(const Instance& instance) {
    return instance.has_bus();
}

void InstanceDeleter::operator()(Instance* instance) const noexcept {
    delete instance;
}

Instance::~Instance() {
    if (m_ran) {
        return;
    }
    // GLib leaves the bus only at the end of g_application_run and complains when a registered
    // application is finalised otherwise; a run that ends at once does the leaving.
    self_of(m_application.get())->state->closing = true;
    (void)g_application_run(m_application.get(), 0, nullptr);
}

int Instance::run() {
    m_ran = true;
    // The arguments were taken by the program already; GApplication is given none, so it only
    // activates.
    return g_application_run(m_application.get(), 0, nullptr);
}

bool Instance::has_bus() const {
    return g_application_get_dbus_connection(m_application.get()) != nullptr;
}

void Instance::set_receiver(Receiver receiver) {
    Receiving& state = *self_of(m_application.get())->state;
    state.receiver = std::move(receiver);
    while (state.receiver && !state.pending.empty()) {
        Pending next = std::move(state.pending.front());
        state.pending.pop_front();
        g_dbus_method_invocation_return_value(next.invocation, nullptr);
        const auto deliver = state.receiver;
        deliver(next.launch);
    }
}

}  // namespace shell

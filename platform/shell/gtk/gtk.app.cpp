// The application: start-up order, single instance, the shared web context, window state, the
// opener, the folder picker, the scheme registration, the tray and the exit.
#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "gtk.desktop_entry.hpp"
#include "gtk.hpp"
#include "gtk.instance.hpp"
#include "gtk.internal.hpp"

namespace shell::gtk {
namespace {

bool is_wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (type != nullptr && std::string_view(type) == "wayland") ||
           std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// A page that works for hours leaves its web process holding memory it has freed: the main
// window grew by about a mebibyte a minute under steady use, without ever handing it back.
// WebKit's own pressure handler gives it back, but only once the process nears its limit, which
// is by default the machine's whole memory. A limit of 384 MB, looked at every 10 s, starts the
// gentle release at a third of it (128 MB, above what the quick memo needs) and the thorough one
// at half; the busy main window then stays level at no cost in CPU that could be measured.
// Nothing is ever killed for its size (the kill threshold stays 0).
struct MemoryPressureSettingsFree {
    void operator()(WebKitMemoryPressureSettings* settings) const noexcept {
        webkit_memory_pressure_settings_free(settings);
    }
};
using MemoryPressureSettingsPtr =
    base::unique_resource<WebKitMemoryPressureSettings*, MemoryPressureSettingsFree>;

MemoryPressureSettingsPtr web_process_memory() {
    constexpr guint limit_mb = 384;
    constexpr double poll_seconds = 10.0;
    MemoryPressureSettingsPtr settings(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mb);
    webkit_memory_pressure_settings_set_poll_interval(settings.get(), poll_seconds);
    return settings;
}

// Cookies and site storage belong to the program, in folders named after its identifier, and
// the cookies are kept on disk: WebKit keeps them only in memory unless told otherwise, which
// would sign the user out of the service at every start.
gobject_ptr<WebKitWebContext> make_web_context(const std::string& app_id) {
    const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / app_id;
    const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / app_id;
    auto manager = adopt(as<WebKitWebsiteDataManager>(
        g_object_new(webkit_website_data_manager_get_type(), "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()),
        (data / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return adopt(as<WebKitWebContext>(
        g_object_new(webkit_web_context_get_type(), "website-data-manager", manager.get(),
                     "memory-pressure-settings", web_process_memory().get(), nullptr)));
}

gobject_ptr<GdkPixbuf> load_icon(const std::string& png) {
    if (png.empty()) {
        return nullptr;
    }
    auto loader = adopt(gdk_pixbuf_loader_new());
    GError* raw = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                png.size(), &raw) != FALSE;
    gerror_ptr write_error(raw);
    raw = nullptr;
    // The loader must be closed even after a failed write, or it complains when finalised.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr) != FALSE;
    gerror_ptr close_error(raw);
    if (!written || !closed) {
        return nullptr;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return pixbuf != nullptr ? retain(pixbuf) : nullptr;
}

struct FolderPick {
    gobject_ptr<GtkFileChooserNative> dialog;
    std::function<void(result<std::optional<std::string>>)> done;
    std::string not_local_text;  // the answer when the choice has no local path
};

void on_folder_response(GtkNativeDialog* dialog, gint response, FolderPick* pick) {
    // Dropping the last reference here is safe: the emission holds its own until it returns,
    // and the dialog's finalisation then frees the pick through the closure's notifier.
    const auto keep_until_return = std::move(pick->dialog);
    const auto done = std::move(pick->done);
    result<std::optional<std::string>> answer = std::nullopt;
    if (response == GTK_RESPONSE_ACCEPT) {
        const auto file = adopt(gtk_file_chooser_get_file(as<GtkFileChooser>(dialog)));
        const gchar_ptr path(file != nullptr ? g_file_get_path(file.get()) : nullptr);
        if (path != nullptr) {
            answer = std::optional<std::string>(path.get());
        } else {
            // A network location that the file chooser offers, for instance.
            answer = std::unexpected(std::move(pick->not_local_text));
        }
    }
    // Frees the pick; everything it held that is still needed was moved out above.
    g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, pick);
    done(std::move(answer));
}

// GApplication's own activation: the first run of the loop, or a desktop that activates the
// running copy over D-Bus instead of launching it (a later launch arrives as a hand-over).
void on_activate(GApplication*, GtkShellApp* app) {
    if (!app->is_ready()) {
        app->ready();
        return;
    }
    app->second_instance(Launch{});
}

void on_shutdown(GApplication*, GtkShellApp* app) {
    app->shutting_down();
}

gboolean on_terminate(gpointer self) {
    static_cast<GtkShellApp*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

GtkShellApp::GtkShellApp(Options options, Instance& instance)
    : App(options.link_schemes),
      m_options(std::move(options)),
      m_instance(instance),
      m_application(instance.application()) {
    m_context = make_web_context(m_options.app_id);
    m_content = adopt(webkit_user_content_manager_new());
    m_frame_only = std::make_unique<FrameOnlyRules>(
        m_content.get(),
        std::filesystem::path(g_get_user_cache_dir()) / m_options.app_id / "frame-only-rules");
    m_schemes = std::make_unique<SchemeServer>(*this, m_options, [this](WebKitWebView* view) {
        const GtkShellWindow* window = window_for_view(view);
        return window != nullptr ? window->label() : std::string();
    });
    m_schemes->serve(m_context.get(), m_content.get());
    m_spelling = std::make_unique<SpellChecking>(m_context.get(), m_content.get());
    watch_downloads();
    add_notification_actions();

    // Before any window, so that the first page already sees the desktop's preference when
    // the portal answers in time.
    m_color_scheme =
        std::make_unique<ColorScheme>(g_application_get_dbus_connection(m_application));

    m_icon = load_icon(m_options.icon_png);
    if (m_icon != nullptr) {
        gtk_window_set_default_icon(m_icon.get());
    }
}

GtkShellApp::~GtkShellApp() {
    remove_notification_actions();
    if (m_save_source != 0) {
        g_source_remove(m_save_source);
    }
    if (m_release_source != 0) {
        g_source_remove(m_release_source);
    }
    // Windows first: their views hold the context, and their handlers reach this object.
    close_windows();
    m_tray.reset();
    m_color_scheme.reset();
    m_hotkey.reset();
    m_portal_shortcut.reset();
    m_config_watches.clear();
}

result<std::unique_ptr<Window>> GtkShellApp::create_window_impl(WindowDesc desc) {
    return std::make_unique<GtkShellWindow>(*this, std::move(desc), m_context.get(),
                                            m_content.get());
}

void GtkShellApp::present_new_impl(Window& window) {
    static_cast<GtkShellWindow&>(window).present_new();
}

result<> GtkShellApp::restore_state_impl(Window& window, const WindowState* recorded) {
    // Every window of this application is one of ours (App::restore_state asked).
    if (recorded != nullptr) {
        static_cast<GtkShellWindow&>(window).apply_state(*recorded);
    }
    return {};
}

gobject_ptr<GdkAppLaunchContext> GtkShellApp::launch_context() const {
    gobject_ptr<GdkAppLaunchContext> context;
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
        context = adopt(gdk_display_get_app_launch_context(display));
        if (const guint32 time = gtk_get_current_event_time(); time != 0) {
            gdk_app_launch_context_set_timestamp(context.get(), time);
        }
    }
    return context;
}

result<> GtkShellApp::open_external_impl(const std::string& uri) {
    // GIO gives a desktop entry's handler the address as one argument, exactly as written; the
    // encoded form still matters for a handler that is a script passing it on (a mail program's
    // wrapper), where a raw quote or space is one quoting slip away from a split.
    const gobject_ptr<GdkAppLaunchContext> context = launch_context();
    GError* raw = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(
                              uri.c_str(), as<GAppLaunchContext>(context.get()), &raw) != FALSE;
    const gerror_ptr error(raw);
    if (!launched) {
        return std::unexpected(error_text(error, "no program opens this address"));
    }
    return {};
}

void GtkShellApp::pick_folder(std::string_view title,
                              std::function<void(result<std::optional<std::string>>)> done) {
    const std::string text(title);
    GtkWindow* parent = active_window();
    auto dialog = adopt(gtk_file_chooser_native_new(
        text.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    gtk_native_dialog_set_modal(as<GtkNativeDialog>(dialog.get()), parent != nullptr);
    GtkFileChooserNative* raw = dialog.get();
    auto* pick =
        new FolderPick{std::move(dialog), std::move(done), m_options.texts.folder_not_local};
    connect_owned(raw, "response", &on_folder_response, pick);
    gtk_native_dialog_show(as<GtkNativeDialog>(raw));
}

result<std::filesystem::path> GtkShellApp::config_dir() {
    if (!m_config_dir) {
        const gchar* base = g_get_user_config_dir();
        if (base == nullptr || *base == '\0') {
            return std::unexpected("the configuration folder is unknown");
        }
        m_config_dir = std::filesystem::path(base) / m_options.app_id;
    }
    return *m_config_dir;
}

result<std::filesystem::path> GtkShellApp::data_dir() {
    const gchar* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') {
        return std::unexpected("the data folder is unknown");
    }
    return std::filesystem::path(base) / m_options.app_id;
}

result<> GtkShellApp::create_tray(TrayDesc desc) {
    GDBusConnection* bus = g_application_get_dbus_connection(m_application);
    gobject_ptr<GDBusConnection> own_bus;
    if (bus == nullptr) {
        GError* raw = nullptr;
        own_bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        const gerror_ptr error(raw);
        if (own_bus == nullptr) {
            return std::unexpected(
                Error(Error::Kind::unavailable, error_text(error, "no session bus")));
        }
        bus = own_bus.get();
    }
    GdkPixbuf* icon = desc.with_icon ? m_icon.get() : nullptr;
    auto tray = SniTray::create(bus, std::move(desc), icon);
    if (!tray) {
        return std::unexpected(tray.error());
    }
    m_tray = std::move(*tray);
    return {};
}

bool GtkShellApp::has_default_icon() {
    return m_icon != nullptr;
}

result<> GtkShellApp::set_menu_label(std::string_view item_id, std::string_view label) {
    if (m_tray != nullptr) {
        (void)m_tray->set_label(item_id, label);  // no such item: nothing to relabel
    }
    return {};
}

void GtkShellApp::show_notification(std::string_view title, std::string_view body) {
    notify(std::string(title), std::string(body), std::nullopt);
}

result<> GtkShellApp::watch_config_file(std::string_view name, std::function<void()> changed) {
    const auto dir = config_dir();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    auto watch = ConfigWatch::create(*dir, std::string(name), std::move(changed));
    if (!watch) {
        return std::unexpected(std::move(watch.error()));
    }
    m_config_watches.push_back(std::move(*watch));
    return {};
}

result<> GtkShellApp::edit_config_file(std::string_view name, std::string_view initial_text) {
    const auto dir = config_dir();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    const std::filesystem::path file = *dir / std::string(name);
    if (auto written = write_if_missing(file, initial_text); !written) {
        return written;
    }
    const gobject_ptr<GdkAppLaunchContext> context = launch_context();
    return open_in_editor(file, as<GAppLaunchContext>(context.get()));
}

result<> GtkShellApp::register_scheme(std::string_view scheme) {
    GError* raw = nullptr;
    const gchar_ptr executable(g_file_read_link("/proc/self/exe", &raw));
    const gerror_ptr link_error(raw);
    if (executable == nullptr) {
        return std::unexpected(error_text(link_error, "the program's own path is unknown"));
    }
    const std::string desktop_id = m_options.app_id + ".desktop";
    const std::filesystem::path entry =
        std::filesystem::path(g_get_user_data_dir()) / "applications" / desktop_id;
    std::vector<std::filesystem::path> system_dirs;
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
        system_dirs.emplace_back(*dir);
    }
    if (installed_entry(system_dirs, desktop_id, executable.get())) {
        // Installed, the program has its entry already and writes no second one. An entry that
        // an earlier run from a build wrote under the same name would hide the installed one, so
        // it goes; one the user wrote stays.
        if (is_scheme_handler_entry(entry, m_options.names.display_name, scheme,
                                    m_options.desktop_actions)) {
            std::error_code ignored;
            std::filesystem::remove(entry, ignored);
        }
    } else if (auto written = base::replace_file(
                   entry,
                   scheme_handler_entry(m_options.names.display_name, executable.get(), scheme,
                                        m_options.desktop_actions),
                   0600);
               !written) {
        return std::unexpected("cannot write " + entry.string() + ": " +
                               base::os_error_message(written.error()));
    }
    const auto info = adopt(g_desktop_app_info_new(desktop_id.c_str()));
    if (info == nullptr) {
        return std::unexpected("the desktop entry " + entry.string() + " cannot be read back");
    }
    const std::string content_type = "x-scheme-handler/" + std::string(scheme);
    raw = nullptr;
    const bool set = g_app_info_set_as_default_for_type(as<GAppInfo>(info.get()),
                                                        content_type.c_str(), &raw) != FALSE;
    const gerror_ptr error(raw);
    if (!set) {
        return std::unexpected(error_text(error, "the default handler cannot be set"));
    }
    return {};
}

void GtkShellApp::exit(int code) {
    if (m_exiting) {
        return;
    }
    m_exiting = true;
    m_exit_code = code;
    save_window_states();
    // Windows, tray and shortcut are released when run() returns: this may be called from one of
    // their own handlers (a page load, a menu item), which must not see its object vanish.
    // The user sees the program end at once.
    for_each_window<GtkShellWindow>([](GtkShellWindow& window) { window.hide(); });
    g_application_quit(m_application);
}

void GtkShellApp::shutting_down() {
    // An exit request has written the file already, before it hid the windows; any other end
    // of the loop (the session closing) writes it now.
    if (!m_exiting) {
        save_window_states();
    }
}

void GtkShellApp::load_window_states() {
    const auto dir = config_dir();
    if (!dir) {
        return;
    }
    load_window_states_from(*dir / m_options.window_state_file);
}

void GtkShellApp::window_hidden() {
    if (m_exiting) {
        return;
    }
    // A program in the tray should cost little: a while after the last window went, the web
    // processes drop their in-memory resource caches (the pages keep running; a page shown again
    // takes what it needs from the disk cache) and this process gives its free heap back.
    if (m_release_source != 0) {
        g_source_remove(m_release_source);
    }
    m_release_source = g_timeout_add_seconds(
        release_after_hidden_s,
        [](gpointer self) {
            auto* app = static_cast<GtkShellApp*>(self);
            app->m_release_source = 0;
            app->release_hidden_memory();
            return G_SOURCE_REMOVE;
        },
        this);
    if (m_save_source != 0) {
        return;
    }
    m_save_source = g_idle_add(
        [](gpointer self) {
            auto* app = static_cast<GtkShellApp*>(self);
            app->m_save_source = 0;
            app->save_window_states();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShellApp::release_hidden_memory() {
    if (find_window<GtkShellWindow>([](GtkShellWindow& window) { return window.is_visible(); })) {
        return;
    }
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(m_context.get()),
                                      WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr,
                                      nullptr);
    (void)malloc_trim(0);  // returns whether anything went back, which changes nothing here
}

void GtkShellApp::save_window_states() {
    if (m_save_source != 0) {
        g_source_remove(m_save_source);
        m_save_source = 0;
    }
    if (m_setup_error) {
        return;  // the program never came up; the file keeps what the last run recorded
    }
    for_each_window<GtkShellWindow>(
        [this](GtkShellWindow& window) { record_state(window.label(), window.snapshot()); });
    const auto dir = config_dir();
    if (!dir) {
        return;
    }
    // The program is ending and has no one to tell; the previous file stays as it was.
    (void)base::replace_file(*dir / m_options.window_state_file, window_states_text(), 0600);
}

result<> GtkShellApp::set_shortcut_impl(const std::optional<Shortcut>& shortcut) {
    if (!shortcut) {
        m_hotkey.reset();
        m_portal_shortcut.reset();
        return {};
    }
    // On Wayland an X11 grab fires only while one of XWayland's windows has the focus; the
    // desktop's own portal is the shortcut there. The session decides, not a setting.
    GDBusConnection* bus = g_application_get_dbus_connection(m_application);
    if (is_wayland_session() && PortalShortcut::available(bus)) {
        // A session of its own for the new combination, the old one closed first: the desktop
        // knows the shortcut by its identifier, and two sessions would bind it twice. The
        // combination is the preferred trigger only; desktops that remember the user's choice
        // for the identifier keep that one.
        m_portal_shortcut.reset();
        m_portal_shortcut = PortalShortcut::bind(
            bus, m_options.app_id, *shortcut, m_options.shortcut_description,
            [this](ShortcutState state, const std::string& token) {
                // The portal's activation token lets a window shown by the handler take the
                // focus.
                shortcut_event(state, Activation{.token = token, .user_time = 0});
            },
            [this](const std::string& why) {
                if (m_options.on_shortcut_refused) {
                    const auto refused = m_options.on_shortcut_refused;
                    refused(*this, why);
                }
            });
        m_hotkey.reset();
        return {};
    }
    // The new combination is grabbed while the old one is still held, so that a refusal leaves
    // the old one in force; the old one is let go when its grab is destroyed.
    auto grabbed = X11Hotkey::grab(*shortcut, [this](ShortcutState state, std::uint32_t x_time) {
        // The key press is the user event that a window shown by the handler may take the focus
        // with.
        shortcut_event(state, Activation{.token = {}, .user_time = x_time});
    });
    if (!grabbed) {
        return std::unexpected(grabbed.error());
    }
    m_hotkey = std::move(*grabbed);
    m_portal_shortcut.reset();
    return {};
}

void GtkShellApp::shortcut_event(ShortcutState state, const Activation& activation) {
    if (m_options.on_shortcut) {
        const auto handler = m_options.on_shortcut;
        handler(*this, state, activation);
    }
}

void GtkShellApp::ready() {
    if (m_ready) {
        return;
    }
    m_ready = true;
    // Closing every window never ends the program; only an exit request does.
    g_application_hold(m_application);
    const auto setup = m_options.setup;
    if (auto done = start_up(setup); !done) {
        m_setup_error = std::move(done.error().text);
        m_exiting = true;
        m_exit_code = 1;
        g_application_quit(m_application);
        return;
    }
    // Later launches are taken from now on, the ones that came while this copy was starting
    // first, in order.
    m_instance.set_receiver([this](const Launch& launch) { second_instance(launch); });
}

void GtkShellApp::second_instance(const Launch& launch) {
    if (m_options.on_second_instance) {
        const auto handler = m_options.on_second_instance;
        handler(*this, launch);
    }
}

GtkWindow* GtkShellApp::active_window() const {
    const GtkShellWindow* active = find_window<GtkShellWindow>(
        [](GtkShellWindow& window) { return gtk_window_is_active(window.gtk_window()) != FALSE; });
    return active != nullptr ? active->gtk_window() : nullptr;
}

GtkShellWindow* GtkShellApp::window_for_view(WebKitWebView* view) {
    return find_window<GtkShellWindow>(
        [view](GtkShellWindow& window) { return window.web_view() == view; });
}

Insets GtkShellApp::frame_estimate() const {
    const GtkShellWindow* framed = find_window<GtkShellWindow>([](GtkShellWindow& window) {
        const Insets insets = window.frame_insets();
        return insets.top != 0 || insets.left != 0;
    });
    return framed != nullptr ? framed->frame_insets() : Insets{};
}

void GtkShellApp::window_destroyed(GtkShellWindow& window) {
    if (this->window(window.label()) != &window) {
        return;
    }
    record_state(window.label(), window.snapshot());
    (void)forget_window(window);  // the object goes here, as GTK has ended its window
}

}  // namespace shell::gtk

namespace shell {
using namespace gtk;  // NOLINT(google-build-using-namespace): the backend's application above

std::expected<int, StartupError> run(Instance& instance, Options options,
                                     const std::vector<std::string>& args) {
    const auto build_error = [](std::string text) {
        return std::unexpected(StartupError{StartupError::Stage::build, std::move(text)});
    };
    // The single-instance check has run already: this is the running copy, and only now does
    // the program need a display.
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return build_error("cannot open the display");
    }
    GApplication* gapp = instance.application();

    GtkShellApp app(std::move(options), instance);
    app.take_launch_args(args);
    app.load_window_states();
    app.load_zoom_levels();

    connect(gapp, "activate", &on_activate, &app);
    connect(gapp, "shutdown", &on_shutdown, &app);
    // A polite kill or Ctrl+C ends the program as the tray's quit item does, state written.
    const guint term_source = g_unix_signal_add(SIGTERM, &on_terminate, &app);
    const guint int_source = g_unix_signal_add(SIGINT, &on_terminate, &app);

    (void)instance.run();  // the status is the one given to exit()

    g_source_remove(term_source);
    g_source_remove(int_source);
    g_signal_handlers_disconnect_matched(gapp, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &app);
    if (app.setup_error()) {
        return std::unexpected(StartupError{StartupError::Stage::setup, *app.setup_error()});
    }
    return app.exit_code();
}

}  // namespace shell

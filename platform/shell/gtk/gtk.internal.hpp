// The GTK backend's application and window objects, shared by its translation units.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk.color_scheme.hpp"
#include "gtk.config_files.hpp"
#include "gtk.find_bar.hpp"
#include "gtk.frame_only.hpp"
#include "gtk.gobject.hpp"
#include "gtk.instance.hpp"
#include "gtk.offline.hpp"
#include "gtk.portal_shortcut.hpp"
#include "gtk.scheme.hpp"
#include "gtk.sni_tray.hpp"
#include "gtk.spelling.hpp"
#include "gtk.x11_hotkey.hpp"
#include "shell/navigation.hpp"
#include "shell/page_recovery.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"
#include "shell/zoom.hpp"

BASE_GLIB_GTYPE(GtkWidget, gtk_widget_get_type);
BASE_GLIB_GTYPE(GtkWindow, gtk_window_get_type);
BASE_GLIB_GTYPE(GtkContainer, gtk_container_get_type);
BASE_GLIB_GTYPE(GtkOverlay, gtk_overlay_get_type);
BASE_GLIB_GTYPE(GtkNativeDialog, gtk_native_dialog_get_type);
BASE_GLIB_GTYPE(GtkFileChooser, gtk_file_chooser_get_type);
BASE_GLIB_GTYPE(WebKitWebView, webkit_web_view_get_type);
BASE_GLIB_GTYPE(WebKitWebsiteDataManager, webkit_website_data_manager_get_type);
BASE_GLIB_GTYPE(WebKitResponsePolicyDecision, webkit_response_policy_decision_get_type);
BASE_GLIB_GTYPE(WebKitNavigationPolicyDecision, webkit_navigation_policy_decision_get_type);
BASE_GLIB_GTYPE(WebKitPolicyDecision, webkit_policy_decision_get_type);

namespace shell::gtk {

class GtkShellApp;

// The widths of a window manager's frame around the client area.
struct Insets {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

class GtkShellWindow final : public Window {
public:
    GtkShellWindow(GtkShellApp& app, WindowDesc desc, WebKitWebContext* context,
                   WebKitUserContentManager* content);
    ~GtkShellWindow() override;

    void show() override;
    void hide() override;
    void unminimize() override;
    void set_focus(const Activation& activation) override;
    void navigate(const web::Url& url) override;
    [[nodiscard]] bool is_visible() override;
    [[nodiscard]] bool is_focused() override;
    [[nodiscard]] std::string current_url() override;
    void on_close_requested(std::function<CloseAnswer()> handler) override;

    // Applies a recorded state before the window maps (or again, later).
    void apply_state(const WindowState& state);
    // The window's state as it should be recorded now.
    [[nodiscard]] WindowState snapshot();
    // Shows the window for the first time, with the focus, as a window created visible is.
    void present_new();

    [[nodiscard]] WebKitWebView* web_view() const { return m_view; }
    [[nodiscard]] GtkWindow* gtk_window() const { return m_window; }
    // The frame around the window while it is on screen; zero otherwise.
    [[nodiscard]] Insets frame_insets() const;

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, GtkShellWindow* self);
    static void on_destroy(GtkWidget* widget, GtkShellWindow* self);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, GtkShellWindow* self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event,
                                    GtkShellWindow* self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, GtkShellWindow* self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                GtkShellWindow* self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkShellWindow* self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                   GError* error, GtkShellWindow* self);
    static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                 GtkShellWindow* self);
    // Loads the page the window showed (or was loading) when its process ended again, in a new
    // engine process.
    void reload_page();
    void cancel_reload();
    // The window's stand-in and its tries of the service, made at the first page that could not
    // be loaded (gtk.window_page.cpp).
    OfflineWatch& offline();
    static gint on_key_snoop(GtkWidget* grab_widget, GdkEventKey* event, gpointer self);
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, GtkShellWindow* self);
    static gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, GtkShellWindow* self);
    static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation,
                             GtkShellWindow* self);
    static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                         GtkShellWindow* self);
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, GtkShellWindow* self);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          GtkShellWindow* self);
    // Whether the key press was one of the page tools' keys (find, print), which it then ran.
    [[nodiscard]] bool tool_key(const GdkEventKey& event);
    // Runs the desktop's print dialog for the page.
    void print();

    // Zoom (gtk.window_zoom.cpp): the page's level, kept by the application under the label.
    void set_zoom(double level);
    // Whether the key press was a zoom key, which it then applied.
    [[nodiscard]] bool zoom_key(const GdkEventKey& event);
    // Whether the press is one the page did not use, handed back by the view after the focus left
    // it (a shortcut of ours moved it); the view then takes it itself, see on_key_press.
    [[nodiscard]] bool returned_elsewhere(const GdkEventKey& event);

    void center_on_primary_monitor();
    void finish_centering();
    [[nodiscard]] std::optional<GdkRectangle> primary_work_area() const;
    void record_geometry();
    // Sets again what an X11 window manager forgets while a window is withdrawn.
    void reapply_hints();
    // Decides a navigation of the page, a frame or a new window, and opens what the decision
    // hands to the default handler; what is to become of it.
    [[nodiscard]] NavigationStep::Action apply_navigation(const std::string& uri,
                                                          NavigationRequest::Kind kind,
                                                          NavigationRequest::Frame frame,
                                                          bool user_gesture);

    GtkShellApp& m_app;
    WindowDesc m_desc;
    gobject_ptr<GtkWindow> m_window_ref;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;      // owned by the window
    std::unique_ptr<FindBar> m_find_bar;  // with the page tools only
    std::function<CloseAnswer()> m_close_handler;
    guint m_key_snooper = 0;
    bool m_destroyed = false;
    bool m_load_failed = false;
    // The page whose load failed for want of the network, for which the stand-in is shown once
    // that load has ended.
    std::optional<std::string> m_offline_for;
    PageRecovery m_recovery;
    guint m_reload_source = 0;  // a reload after the page's process ended, waiting its pause
    std::string m_reload_uri;   // what the page showed, or was loading, when its process ended
    bool m_center_pending = false;
    double m_smooth_zoom = 0;  // a touchpad's scrolling with Ctrl, not yet a whole step
    // The last presses that went on to the page, as (time, hardware keycode).
    std::deque<std::pair<guint32, guint16>> m_sent_to_page;
    WindowState m_state;
    // Last, so that it goes first, while the window it watches is still there.
    std::unique_ptr<OfflineWatch> m_offline;
};

class GtkShellApp final : public App {
public:
    GtkShellApp(Options options, Instance& instance);
    ~GtkShellApp() override;

    result<> open_external_impl(const std::string& address) override;
    void pick_folder(std::string_view title,
                     std::function<void(result<std::optional<std::string>>)> done) override;
    [[nodiscard]] result<std::filesystem::path> config_dir() override;
    [[nodiscard]] result<std::filesystem::path> data_dir() override;
    result<> create_tray(TrayDesc desc) override;
    [[nodiscard]] bool has_default_icon() override;
    result<> set_menu_label(std::string_view item_id, std::string_view label) override;
    void show_notification(std::string_view title, std::string_view body) override;
    result<> watch_config_file(std::string_view name, std::function<void()> changed) override;
    result<> edit_config_file(std::string_view name, std::string_view initial_text) override;
    result<LoginStart> set_login_start(bool on, std::string_view argument) override;
    result<> register_scheme(std::string_view scheme) override;
    void exit(int code) override;
    void post(std::function<void()> task) override;
    void emit_event(std::string_view name, std::string detail_json) override;

    // Start-up steps, in the order run() takes them.
    using App::take_launch_args;
    // Reads the window-state file from the configuration folder.
    void load_window_states();
    void load_zoom_levels();
    void ready();
    [[nodiscard]] bool is_ready() const { return m_ready; }
    void second_instance(const Launch& launch);
    // Writes the window-state file; the program does so whichever way it ends.
    void save_window_states();
    // Writes the window-state file soon, so that a session that ends without telling the
    // program (its X connection cut at logout) loses nothing the user arranged.
    void window_hidden();
    void shutting_down();

    [[nodiscard]] int exit_code() const { return m_exit_code; }
    [[nodiscard]] const std::optional<std::string>& setup_error() const { return m_setup_error; }

    // For the windows and the bridge.
    [[nodiscard]] const Options& options() const { return m_options; }
    [[nodiscard]] FrameOnlyRules& frame_only() { return *m_frame_only; }
    [[nodiscard]] GtkShellWindow* window_for_view(WebKitWebView* view);
    void window_destroyed(GtkShellWindow& window);
    // Shows a desktop notification; a click on it opens the folder when one is given.
    void notify(const std::string& title, const std::string& body,
                const std::optional<std::string>& folder_uri);
    // Shows a page's notification; a click on it runs the options' handler.
    void notify_page(WebKitNotification* notification);
    // The zoom level kept for the label (1 when none), and a window's new level, written at once.
    [[nodiscard]] double zoom_level(std::string_view label) const;
    void zoom_changed(std::string_view label, double level);
    // The frame of a window of ours that is on screen, as the estimate for a new window's.
    [[nodiscard]] Insets frame_estimate() const;

protected:
    result<std::unique_ptr<Window>> create_window_impl(WindowDesc desc) override;
    void present_new_impl(Window& window) override;
    result<> restore_state_impl(Window& window, const WindowState* recorded) override;
    result<> set_shortcut_impl(const std::optional<Shortcut>& shortcut) override;

private:
    [[nodiscard]] std::filesystem::path state_file_path();
    // Saves what pages download into the download folder (gtk.downloads.cpp).
    void watch_downloads();
    // The application's actions that notifications name as their click (gtk.notify.cpp).
    void add_notification_actions();
    void remove_notification_actions();
    // Gives memory back when no window is shown (window_hidden schedules it).
    void release_hidden_memory();

    [[nodiscard]] GtkWindow* active_window() const;
    // A launch context for a program the user asked for, with the time of the asking event.
    [[nodiscard]] gobject_ptr<GdkAppLaunchContext> launch_context() const;
    void shortcut_event(ShortcutState state, const Activation& activation);

    Options m_options;
    // Worked out at the first ask, as every vault command asks; GLib keeps the user's
    // configuration folder unchanged for the life of the process.
    std::optional<std::filesystem::path> m_config_dir;
    Instance& m_instance;                     // owned by run()
    GApplication* m_application;              // the instance's
    std::unique_ptr<SchemeServer> m_schemes;  // outlives the context it serves
    gobject_ptr<WebKitWebContext> m_context;
    gobject_ptr<WebKitUserContentManager> m_content;
    std::unique_ptr<SpellChecking> m_spelling;
    std::unique_ptr<FrameOnlyRules> m_frame_only;  // rules of m_content
    gobject_ptr<GdkPixbuf> m_icon;
    ZoomLevels m_zoom;
    std::unique_ptr<X11Hotkey> m_hotkey;
    std::unique_ptr<PortalShortcut> m_portal_shortcut;
    std::unique_ptr<SniTray> m_tray;
    std::vector<std::unique_ptr<ConfigWatch>> m_config_watches;
    std::unique_ptr<ColorScheme> m_color_scheme;
    guint m_save_source = 0;
    guint m_release_source = 0;
    // How long every window must have been hidden before memory is given back: a window put away
    // and brought back at once should find everything as it was.
    static constexpr guint release_after_hidden_s = 30;
    unsigned m_notices = 0;
    int m_exit_code = 0;
    bool m_ready = false;
    bool m_exiting = false;
    std::optional<std::string> m_setup_error;
};

}  // namespace shell::gtk

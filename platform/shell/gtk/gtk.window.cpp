// A window: a GtkWindow holding one WebKitWebView, with the navigation policy, page-load reports,
// the offline page and the geometry that the window-state file records.
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gtk.internal.hpp"

namespace shell::gtk {
namespace {

bool is_x11(GdkDisplay* display) {
    return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display),
                                      gdk_x11_display_get_type()) != FALSE;
}

// Whether a main-frame load failed because the service could not be reached: the connection,
// the name lookup, TLS or the HTTP exchange failed. A cancelled load and one that the navigation
// policy stopped (errors of WebKit's policy domain) are not.
bool is_network_failure(const GError* error) {
    if (error == nullptr) {
        return false;
    }
    if (error->domain == webkit_network_error_quark()) {
        return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
               error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
    }
    if (error->domain == G_IO_ERROR) {
        return error->code != G_IO_ERROR_CANCELLED;
    }
    return error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR ||
           error->domain == SOUP_SESSION_ERROR;
}

// The X server time that a start-up notification id carries as "_TIME<n>" (the launcher's user
// event), or 0.
std::uint32_t startup_time(std::string_view id) {
    constexpr std::string_view marker = "_TIME";
    const std::size_t at = id.rfind(marker);
    if (at == std::string_view::npos) {
        return 0;
    }
    std::uint32_t time = 0;
    const char* first = id.data() + at + marker.size();
    const char* last = id.data() + id.size();
    const auto [end, error] = std::from_chars(first, last, time);
    return error == std::errc{} && end == last ? time : 0;
}

std::string offline_page_uri(std::string_view asset_scheme) {
    return std::string(asset_scheme) + "://" + std::string(asset_host) + "/index.html";
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellApp& app, WindowDesc desc, WebKitWebContext* context,
                               WebKitUserContentManager* content)
    : Window(desc.label), m_app(app), m_desc(std::move(desc)) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_window = as<GtkWindow>(widget);
    // GTK owns toplevels; the handle keeps the object readable until this window lets go of it,
    // even after GTK has destroyed it.
    m_window_ref = retain(m_window);

    gtk_window_set_title(m_window, m_desc.title.c_str());
    gtk_window_set_default_size(m_window, m_desc.inner_size.width, m_desc.inner_size.height);
    if (m_desc.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = m_desc.min_inner_size->width;
        geometry.min_height = m_desc.min_inner_size->height;
        gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    m_state.width = m_desc.inner_size.width;
    m_state.height = m_desc.inner_size.height;
    m_state.decorated = true;
    reapply_hints();
    if (m_desc.centered) {
        center_on_primary_monitor();
    }

    m_view = as<WebKitWebView>(g_object_new(webkit_web_view_get_type(), "web-context", context,
                                            "user-content-manager", content, nullptr));
    gtk_container_add(as<GtkContainer>(m_window), as<GtkWidget>(m_view));
    gtk_widget_show(as<GtkWidget>(m_view));

    connect(m_window, "delete-event", &on_delete, this);
    connect(m_window, "destroy", &on_destroy, this);
    // Before GTK's own handler, which ends the emission; GDK has already taken the new geometry.
    connect(m_window, "configure-event", &on_configure, this);
    connect(m_window, "window-state-event", &on_window_state, this);
    connect(m_view, "decide-policy", &on_decide_policy, this);
    connect(m_view, "create", &on_create, this);
    connect(m_view, "load-changed", &on_load_changed, this);
    connect(m_view, "load-failed", &on_load_failed, this);

    // GTK offers no other hook that sees a key event for a window that is no longer viewable;
    // see on_key_snoop for why such events matter.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    m_key_snooper = gtk_key_snooper_install(&on_key_snoop, this);
    G_GNUC_END_IGNORE_DEPRECATIONS

    webkit_web_view_load_uri(m_view, m_desc.url.href().c_str());
}

GtkShellWindow::~GtkShellWindow() {
    if (m_key_snooper != 0) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_key_snooper_remove(m_key_snooper);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    if (!m_destroyed) {
        m_destroyed = true;
        g_signal_handlers_disconnect_matched(m_view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             this);
        g_signal_handlers_disconnect_matched(m_window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             this);
        gtk_widget_destroy(as<GtkWidget>(m_window));
    }
}

void GtkShellWindow::show() {
    if (!gtk_widget_get_visible(as<GtkWidget>(m_window))) {
        reapply_hints();
        // X11 window managers forget where a withdrawn window was; put it back where it was
        // last seen so that hiding and showing leaves it in place.
        if (m_state.x && m_state.y) {
            gtk_window_set_gravity(m_window, GDK_GRAVITY_NORTH_WEST);
            gtk_window_move(m_window, *m_state.x, *m_state.y);
        }
        if (m_state.maximized) {
            gtk_window_maximize(m_window);
        }
        if (m_state.fullscreen) {
            gtk_window_fullscreen(m_window);
        }
    }
    gtk_widget_show(as<GtkWidget>(m_window));
}

void GtkShellWindow::hide() {
    record_geometry();
    gtk_widget_hide(as<GtkWidget>(m_window));
    m_app.window_hidden();
}

void GtkShellWindow::unminimize() {
    gtk_window_deiconify(m_window);
}

void GtkShellWindow::set_focus() {
    // Window managers refuse to move the focus on a request older than the user's last input
    // elsewhere. The time of the gesture that asked for this window is the honest stamp; when
    // none is known (a tray click arrives over D-Bus, a second launch from a terminal), the
    // server's current time stands for "now", since every caller acts on a user's request.
    std::uint32_t time = m_app.user_time();
    if (const std::string& startup_id = m_app.startup_id(); !startup_id.empty()) {
        // A later launch's start-up id (X11) or activation token (Wayland) is the desktop's
        // permission to take the focus; handing it on also ends the launch's busy cursor.
        gtk_widget_realize(as<GtkWidget>(m_window));
        gtk_window_set_startup_id(m_window, startup_id.c_str());
        if (time == 0) {
            time = startup_time(startup_id);
        }
    }
    if (time == 0) {
        time = gtk_get_current_event_time();
    }
    GdkDisplay* display = gtk_widget_get_display(as<GtkWidget>(m_window));
    if (time == 0 && is_x11(display)) {
        gtk_widget_realize(as<GtkWidget>(m_window));
        if (GdkWindow* gdk_window = gtk_widget_get_window(as<GtkWidget>(m_window))) {
            time = gdk_x11_get_server_time(gdk_window);
        }
    }
    if (!gtk_widget_get_visible(as<GtkWidget>(m_window))) {
        show();
    }
    gtk_window_present_with_time(m_window, time);
}

void GtkShellWindow::navigate(const web::Url& url) {
    webkit_web_view_load_uri(m_view, url.href().c_str());
}

bool GtkShellWindow::is_visible() {
    return gtk_widget_get_visible(as<GtkWidget>(m_window)) != FALSE;
}

bool GtkShellWindow::is_focused() {
    // GTK's own flag cannot be trusted here: while a passive key grab is active (the global
    // shortcut's key press is delivered under one) GDK pretends the focus moved to the grab and
    // reports the window inactive, so the shortcut would never see its own window focused. The
    // X server's input focus is unaffected by grabs, so ask it.
    GtkWidget* widget = as<GtkWidget>(m_window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!is_x11(display) || gdk_window == nullptr) {
        return gtk_window_is_active(m_window) != FALSE;
    }
    if (!gtk_widget_get_mapped(widget)) {
        return false;
    }
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const ::Window own = gdk_x11_window_get_xid(gdk_window);
    ::Window focus = None;
    int revert_to = 0;
    XGetInputFocus(xdisplay, &focus, &revert_to);
    // GDK gives each toplevel a child window that takes the focus, so the focus may sit just
    // below the toplevel; walk up to the root.
    for (::Window current = focus; current != None && current != PointerRoot;) {
        if (current == own) {
            return true;
        }
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(xdisplay, current, &root, &parent, &children, &count) == 0) {
            break;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (current == root) {
            break;
        }
        current = parent;
    }
    return false;
}

std::string GtkShellWindow::current_url() {
    const gchar* uri = webkit_web_view_get_uri(m_view);
    return uri != nullptr ? std::string(uri) : std::string();
}

void GtkShellWindow::on_close_requested(std::function<bool()> handler) {
    m_close_handler = std::move(handler);
}

void GtkShellWindow::apply_state(const WindowState& state) {
    GtkWidget* widget = as<GtkWidget>(m_window);
    gtk_window_set_decorated(m_window, state.decorated ? TRUE : FALSE);
    // The normal size goes first, so that leaving the maximised or full-screen state later
    // returns to it.
    gtk_window_resize(m_window, state.width, state.height);
    if (state.x && state.y) {
        gtk_window_set_gravity(m_window, GDK_GRAVITY_NORTH_WEST);
        gtk_window_move(m_window, *state.x, *state.y);
        m_center_pending = false;  // the user's own place wins over centring
    }
    if (state.maximized) {
        gtk_window_maximize(m_window);
    } else {
        gtk_window_unmaximize(m_window);
    }
    if (state.fullscreen) {
        gtk_window_fullscreen(m_window);
    } else {
        gtk_window_unfullscreen(m_window);
    }
    m_state = state;
    m_state.visible = gtk_widget_get_visible(widget) != FALSE;
    if (state.visible && !m_state.visible) {
        show();
    }
}

WindowState GtkShellWindow::snapshot() {
    record_geometry();
    WindowState state = m_state;
    state.visible = !m_destroyed && gtk_widget_get_visible(as<GtkWidget>(m_window)) != FALSE;
    state.decorated = gtk_window_get_decorated(m_window) != FALSE;
    return state;
}

void GtkShellWindow::present_new() {
    show();
    set_focus();
}

void GtkShellWindow::center_on_primary_monitor() {
    const std::optional<GdkRectangle> area = primary_work_area();
    if (!area) {
        return;
    }
    // The frame's size is known only once the window manager has framed the window. Another of
    // our windows on screen has the same decorations, so its frame gives the estimate; without
    // one the client area is centred, and the first configure event corrects the rest.
    const Insets frame = m_app.frame_estimate();
    const int outer_width = m_desc.inner_size.width + frame.left + frame.right;
    const int outer_height = m_desc.inner_size.height + frame.top + frame.bottom;
    // With north-west gravity the position is that of the frame's outer corner.
    gtk_window_set_gravity(m_window, GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(m_window, area->x + (area->width - outer_width) / 2,
                    area->y + (area->height - outer_height) / 2);
    m_center_pending = true;
}

void GtkShellWindow::finish_centering() {
    GdkWindow* gdk_window = gtk_widget_get_window(as<GtkWidget>(m_window));
    const std::optional<GdkRectangle> area = primary_work_area();
    if (gdk_window == nullptr || !area) {
        m_center_pending = false;
        return;
    }
    // Early configure events arrive before the window manager has framed the window, when the
    // frame GDK reports is no larger than the client area's first guess; wait for a real one.
    GdkRectangle outer{};
    gdk_window_get_frame_extents(gdk_window, &outer);
    if (!gdk_window_is_viewable(gdk_window) || outer.width < gdk_window_get_width(gdk_window) ||
        outer.height < gdk_window_get_height(gdk_window) ||
        outer.height == gdk_window_get_height(gdk_window)) {
        return;
    }
    m_center_pending = false;
    const int x = area->x + (area->width - outer.width) / 2;
    const int y = area->y + (area->height - outer.height) / 2;
    if (std::abs(outer.x - x) > 1 || std::abs(outer.y - y) > 1) {
        gtk_window_set_gravity(m_window, GDK_GRAVITY_NORTH_WEST);
        gtk_window_move(m_window, x, y);
    }
}

std::optional<GdkRectangle> GtkShellWindow::primary_work_area() const {
    GdkDisplay* display = gtk_widget_get_display(as<GtkWidget>(m_window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

Insets GtkShellWindow::frame_insets() const {
    GtkWidget* widget = as<GtkWidget>(m_window);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (m_destroyed || gdk_window == nullptr || !gtk_widget_get_mapped(widget)) {
        return {};
    }
    GdkRectangle outer{};
    gdk_window_get_frame_extents(gdk_window, &outer);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    const int width = gdk_window_get_width(gdk_window);
    const int height = gdk_window_get_height(gdk_window);
    Insets insets;
    insets.left = x - outer.x;
    insets.top = y - outer.y;
    insets.right = outer.x + outer.width - x - width;
    insets.bottom = outer.y + outer.height - y - height;
    return insets;
}

void GtkShellWindow::record_geometry() {
    if (m_destroyed) {
        return;
    }
    GtkWidget* widget = as<GtkWidget>(m_window);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr || !gtk_widget_get_mapped(widget)) {
        return;
    }
    const GdkWindowState state = gdk_window_get_state(gdk_window);
    constexpr int not_normal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                               GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN |
                               GDK_WINDOW_STATE_TILED;
    if ((state & not_normal) != 0) {
        return;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(m_window, &width, &height);
    int x = 0;
    int y = 0;
    // The frame's corner, independent of the window's gravity; gtk_window_move with north-west
    // gravity puts the frame back there.
    gdk_window_get_root_origin(gdk_window, &x, &y);
    if (width > 0 && height > 0) {
        m_state.width = width;
        m_state.height = height;
        m_state.x = x;
        m_state.y = y;
    }
}

void GtkShellWindow::reapply_hints() {
    gtk_window_set_keep_below(m_window, FALSE);
    gtk_window_set_keep_above(m_window, m_desc.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(m_window, m_desc.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(m_window, m_desc.skip_taskbar ? TRUE : FALSE);
}

bool GtkShellWindow::apply_navigation(const std::string& uri, NavigationRequest::Kind kind,
                                      NavigationRequest::Frame frame, bool user_gesture) {
    const std::optional<web::Url> url = web::parse_url(uri);
    if (!url) {
        return false;
    }
    // A copy, so that a hook which replaces or ends this window does not run from freed memory.
    const NavigationHook hook = m_desc.navigation_hook;
    const NavigationStep step = decide_navigation({*url, kind, frame, user_gesture}, hook);
    if (step.open) {
        (void)m_app.open_external(*step.open);  // nothing to tell the page if no handler runs
    }
    return step.action != NavigationStep::Action::cancel;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, GtkShellWindow* self) {
    auto* window = self;
    if (!window->m_close_handler) {
        return FALSE;
    }
    const auto handler = window->m_close_handler;
    return handler() ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, GtkShellWindow* self) {
    auto* window = self;
    window->m_destroyed = true;
    g_signal_handlers_disconnect_matched(window->m_view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                         nullptr, window);
    g_signal_handlers_disconnect_matched(window->m_window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                         nullptr, window);
    // Frees the label and deletes this object; nothing below may touch it.
    window->m_app.window_destroyed(*window);
}

gint GtkShellWindow::on_key_snoop(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // The web view hands the page every key press and learns only later, from the web process,
    // whether the page used it. An unused press is given back to GTK after setting a flag that
    // makes the view pass on the next press it receives, which is expected to be that same
    // event. When the window was hidden in between (the quick memo hides on the shortcut while
    // its Ctrl and Shift presses are still with the page), GTK drops the given-back press for
    // its unviewable window, the flag stays set, and the first key typed after the next show is
    // passed on instead of reaching the page. Handing such a press to the view directly clears
    // the flag; a press the view has not seen yet goes to the page, as it would have without
    // the hide.
    if (window->m_destroyed || event->type != GDK_KEY_PRESS || event->window == nullptr ||
        gdk_window_is_viewable(event->window) != FALSE) {
        return FALSE;
    }
    GdkWindow* own = gtk_widget_get_window(as<GtkWidget>(window->m_window));
    if (own == nullptr || gdk_window_get_toplevel(event->window) != own ||
        gtk_window_get_focus(window->m_window) != as<GtkWidget>(window->m_view)) {
        return FALSE;
    }
    GTK_WIDGET_GET_CLASS(window->m_view)->key_press_event(as<GtkWidget>(window->m_view), event);
    return TRUE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, GtkShellWindow* self) {
    auto* window = self;
    if (window->m_center_pending && gtk_widget_get_mapped(as<GtkWidget>(window->m_window))) {
        window->finish_centering();
    }
    window->record_geometry();
    return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                         GtkShellWindow* self) {
    auto* window = self;
    // A window manager clears the state of a window it withdraws; those changes say nothing
    // about how the user left the window.
    if ((event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) == 0) {
        window->m_state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        window->m_state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return FALSE;
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, GtkShellWindow* self) {
    auto* window = self;
    // The decision object is WebKit's, so it stays valid whatever the hook does to this window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only now does WebKit say which frame a navigation is for.
        auto* response = as<WebKitResponsePolicyDecision>(decision);
        const gchar* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const auto frame = webkit_response_policy_decision_is_main_frame_main_resource(response)
                               ? NavigationRequest::Frame::main
                               : NavigationRequest::Frame::sub;
        if (window->apply_navigation(uri != nullptr ? uri : "", NavigationRequest::Kind::navigation,
                                     frame, false)) {
            return FALSE;  // WebKit's own handling: show it, or refuse what it cannot show
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        as<WebKitNavigationPolicyDecision>(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                          ? NavigationRequest::Kind::new_window
                          : NavigationRequest::Kind::navigation;
    // WebKit asks before the request for every frame alike, without saying which.
    if (window->apply_navigation(uri != nullptr ? uri : "", kind, NavigationRequest::Frame::unknown,
                                 webkit_navigation_action_is_user_gesture(action) != FALSE)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, GtkShellWindow*) {
    return nullptr;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, GtkShellWindow* self) {
    auto* window = self;
    if (event == WEBKIT_LOAD_STARTED) {
        window->m_load_failed = false;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    if (window->m_load_failed) {
        // A failed load also ends in "finished"; it is no page load to report, and when it
        // failed for want of a network the window shows the offline page in its place.
        if (window->m_show_offline) {
            window->m_show_offline = false;
            webkit_web_view_load_uri(
                window->m_view,
                offline_page_uri(window->m_app.options().names.asset_scheme).c_str());
        }
        return;
    }
    if (window->m_desc.page_load_hook) {
        const auto hook = window->m_desc.page_load_hook;
        hook(window->current_url());
    }
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        GtkShellWindow* self) {
    auto* window = self;
    window->m_load_failed = true;
    // A foreign page that was let through because no one could yet tell whether the page or a
    // frame inside it asked (see decide_navigation) may fail before its response shows that the
    // page did: it is the window's own navigation, and goes to the default handler as such.
    if (uri != nullptr && !window->apply_navigation(uri, NavigationRequest::Kind::navigation,
                                                    NavigationRequest::Frame::main, false)) {
        return TRUE;
    }
    const bool offline_itself =
        uri != nullptr &&
        std::string_view(uri).starts_with(window->m_app.options().names.asset_scheme + ":");
    if (is_network_failure(error) && !offline_itself) {
        window->m_show_offline = true;
    }
    // The engine's own error page is never shown: it would be reported as a loaded page under
    // the failed address, and it is an English page inside a Korean program.
    return TRUE;
}

}  // namespace shell::gtk

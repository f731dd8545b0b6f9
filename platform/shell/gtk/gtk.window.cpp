// A window: a GtkWindow holding one WebKitWebView, its life, and the requests the program makes
// of it. Its geometry is in gtk.window_geometry.cpp, its page (navigation policy, loads, the
// offline page) in gtk.window_page.cpp.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

#include "gtk.context_menu.hpp"
#include "gtk.internal.hpp"
#include "gtk.x11.hpp"

namespace shell::gtk {
namespace {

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
    // The overlay lets the find bar float over the page without taking room from it, so the
    // page keeps its size while the user searches.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(as<GtkContainer>(overlay), as<GtkWidget>(m_view));
    gtk_container_add(as<GtkContainer>(m_window), overlay);
    gtk_widget_show(as<GtkWidget>(m_view));
    gtk_widget_show(overlay);
    if (m_desc.page_tools) {
        m_find_bar = std::make_unique<FindBar>(as<GtkOverlay>(overlay), m_view);
    }
    webkit_web_view_set_zoom_level(m_view, m_app.zoom_level(label()));

    connect(m_window, "delete-event", &on_delete, this);
    connect(m_window, "destroy", &on_destroy, this);
    // Before GTK's own handler, which ends the emission; GDK has already taken the new geometry.
    connect(m_window, "configure-event", &on_configure, this);
    connect(m_window, "window-state-event", &on_window_state, this);
    connect(m_view, "decide-policy", &on_decide_policy, this);
    connect(m_view, "create", &on_create, this);
    connect(m_view, "load-changed", &on_load_changed, this);
    connect(m_view, "load-failed", &on_load_failed, this);
    connect(m_view, "web-process-terminated", &on_process_ended, this);
    // Ahead of the window's own handler, which hands the key to the page.
    connect(m_window, "key-press-event", &on_key_press, this);
    // Ahead of the view's own handler, which would scroll the page.
    connect(m_view, "scroll-event", &on_scroll, this);
    connect(m_view, "print", &on_print, this);
    connect(m_view, "show-notification", &on_show_notification, this);
    connect(m_view, "permission-request", &on_permission_request, this);
    connect(m_view, "context-menu", &on_context_menu, this);

    // GTK offers no other hook that sees a key event for a window that is no longer viewable;
    // see on_key_snoop for why such events matter.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    m_key_snooper = gtk_key_snooper_install(&on_key_snoop, this);
    G_GNUC_END_IGNORE_DEPRECATIONS

    webkit_web_view_load_uri(m_view, m_desc.url.href().c_str());
}

GtkShellWindow::~GtkShellWindow() {
    cancel_reload();
    if (m_key_snooper != 0) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_key_snooper_remove(m_key_snooper);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    m_find_bar.reset();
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

void GtkShellWindow::set_focus(const Activation& activation) {
    // Window managers refuse to move the focus on a request older than the user's last input
    // elsewhere. The time of the gesture that asked for this window is the honest stamp; when
    // none is known (a tray click arrives over D-Bus, a second launch from a terminal), the
    // server's current time stands for "now", since every caller acts on a user's request.
    std::uint32_t time = activation.user_time;
    if (const std::string& startup_id = activation.token; !startup_id.empty()) {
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
    if (time == 0) {
        time = x11_server_time(m_window);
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
    // GTK's own flag cannot be trusted under X11: while a passive key grab is active (the global
    // shortcut's key press is delivered under one) GDK pretends the focus moved to the grab and
    // reports the window inactive, so the shortcut would never see its own window focused. The
    // X server's input focus is unaffected by grabs, so it is asked there.
    if (const std::optional<bool> focused = x11_has_focus(m_window)) {
        return *focused;
    }
    return gtk_window_is_active(m_window) != FALSE;
}

std::string GtkShellWindow::current_url() {
    const gchar* uri = webkit_web_view_get_uri(m_view);
    return uri != nullptr ? std::string(uri) : std::string();
}

void GtkShellWindow::on_close_requested(std::function<CloseAnswer()> handler) {
    m_close_handler = std::move(handler);
}

void GtkShellWindow::present_new() {
    show();
    // What the window's creator was asked with is spent on this first focus.
    set_focus(std::exchange(m_desc.activation, {}));
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, GtkShellWindow* self) {
    auto* window = self;
    if (!window->m_close_handler) {
        return FALSE;
    }
    const auto handler = window->m_close_handler;
    return handler() == CloseAnswer::keep_open ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, GtkShellWindow* self) {
    auto* window = self;
    window->m_destroyed = true;
    window->cancel_reload();
    g_signal_handlers_disconnect_matched(window->m_view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                         nullptr, window);
    g_signal_handlers_disconnect_matched(window->m_window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                         nullptr, window);
    // Frees the label and deletes this object; nothing below may touch it.
    window->m_app.window_destroyed(*window);
}

gboolean GtkShellWindow::on_key_press(GtkWidget*, GdkEventKey* event, GtkShellWindow* self) {
    if (self->returned_elsewhere(*event)) {
        return TRUE;
    }
    return self->zoom_key(*event) || self->tool_key(*event) ? TRUE : FALSE;
}

bool GtkShellWindow::returned_elsewhere(const GdkEventKey& event) {
    // The view hands a press the page did not use back to GTK, which sends it through the window
    // again, and passes on the next press it receives, expecting that same one. When a shortcut
    // of ours moved the focus in between (Ctrl+F: the Ctrl press is still with the page), the
    // press comes back to the new focus instead, the view keeps waiting, and the first key typed
    // into the page later is passed on rather than reaching it. Such a press is known by its
    // time and key, and handed to the view itself, which then expects nothing more.
    const std::pair<guint32, guint16> key{event.time, event.hardware_keycode};
    const auto sent = std::find(m_sent_to_page.begin(), m_sent_to_page.end(), key);
    const bool focus_on_page = gtk_window_get_focus(m_window) == as<GtkWidget>(m_view);
    if (sent != m_sent_to_page.end()) {
        m_sent_to_page.erase(sent);
        if (!focus_on_page) {
            GTK_WIDGET_GET_CLASS(m_view)->key_press_event(as<GtkWidget>(m_view),
                                                          const_cast<GdkEventKey*>(&event));
            return true;
        }
        return false;
    }
    if (focus_on_page) {
        // A press that the page used never comes back; the list keeps only the latest few.
        constexpr std::size_t kept = 16;
        m_sent_to_page.push_back(key);
        if (m_sent_to_page.size() > kept) {
            m_sent_to_page.pop_front();
        }
    }
    return false;
}

bool GtkShellWindow::tool_key(const GdkEventKey& event) {
    const guint modifiers = event.state & gtk_accelerator_get_default_mod_mask();
    if (!m_desc.page_tools || modifiers != GDK_CONTROL_MASK) {
        return false;
    }
    switch (event.keyval) {
        case GDK_KEY_f:
        case GDK_KEY_F:
            m_find_bar->open();
            return true;
        case GDK_KEY_p:
        case GDK_KEY_P:
            print();
            return true;
        default:
            return false;
    }
}

void GtkShellWindow::print() {
    const auto operation = adopt(webkit_print_operation_new(m_view));
    // The user's choice (print or cancel) needs no answer from the program.
    (void)webkit_print_operation_run_dialog(operation.get(), m_window);
}

gboolean GtkShellWindow::on_print(WebKitWebView*, WebKitPrintOperation*, GtkShellWindow* self) {
    // WebKit's own handler runs the same dialog for the page's window.print(); a window without
    // the page tools (the quick memo) prints nothing.
    return self->m_desc.page_tools ? FALSE : TRUE;
}

gboolean GtkShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                         WebKitHitTestResult*, GtkShellWindow*) {
    filter_context_menu(menu);
    return FALSE;  // WebKit shows what is left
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

}  // namespace shell::gtk

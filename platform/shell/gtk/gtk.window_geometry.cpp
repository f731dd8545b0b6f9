// A window's geometry: where it is, how large, maximised or full screen, as the window-state
// file records it; applying a recorded state; centring on the primary monitor's work area.
#include "gtk.internal.hpp"

namespace shell::gtk {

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

}  // namespace shell::gtk

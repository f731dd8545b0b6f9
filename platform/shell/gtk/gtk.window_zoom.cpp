// Page zoom of a window: the keys and the wheel, and keeping the level across starts.
#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "base/atomic_file.hpp"
#include "gtk.internal.hpp"

namespace shell::gtk {

void GtkShellApp::load_zoom_levels() {
    const auto dir = config_dir();
    if (!dir) {
        return;
    }
    std::ifstream file(*dir / zoom_file_name, std::ios::binary);
    if (!file) {
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    m_zoom = parse_zoom_levels(text);
}

double GtkShellApp::zoom_level(std::string_view label) const {
    const auto it = m_zoom.find(label);
    return it != m_zoom.end() ? it->second : 1.0;
}

void GtkShellApp::zoom_changed(std::string_view label, double level) {
    m_zoom.insert_or_assign(std::string(label), level);
    const auto dir = config_dir();
    if (!dir) {
        return;
    }
    // Written at once: a zoom step is rare, and the level should outlive a crash or a session
    // that ends without telling the program. A failed write leaves the previous levels.
    (void)base::replace_file(*dir / zoom_file_name, serialize_zoom_levels(m_zoom), 0600);
}

void GtkShellWindow::set_zoom(double level) {
    if (std::abs(level - webkit_web_view_get_zoom_level(m_view)) < same_level) {
        return;
    }
    webkit_web_view_set_zoom_level(m_view, level);
    m_app.zoom_changed(label(), level);
}

bool GtkShellWindow::zoom_key(const GdkEventKey& event) {
    const guint modifiers = event.state & gtk_accelerator_get_default_mod_mask();
    // Shift is allowed, as Ctrl++ is Ctrl+Shift+= on most layouts.
    if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) {
        return false;
    }
    const double level = webkit_web_view_get_zoom_level(m_view);
    switch (event.keyval) {
        case GDK_KEY_equal:
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
            set_zoom(zoom_in(level));
            return true;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            set_zoom(zoom_out(level));
            return true;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            set_zoom(1.0);
            return true;
        default:
            return false;
    }
}

gboolean GtkShellWindow::on_scroll(GtkWidget*, GdkEventScroll* event, GtkShellWindow* self) {
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != GDK_CONTROL_MASK) {
        return FALSE;
    }
    const double level = webkit_web_view_get_zoom_level(self->m_view);
    double delta = 0;
    if (event->direction == GDK_SCROLL_UP) {
        delta = -1;
    } else if (event->direction == GDK_SCROLL_DOWN) {
        delta = 1;
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
        // A touchpad reports many small deltas; each whole notch's worth is one step.
        self->m_smooth_zoom += event->delta_y;
        if (std::abs(self->m_smooth_zoom) < 1.0) {
            return TRUE;
        }
        delta = self->m_smooth_zoom;
        self->m_smooth_zoom = 0;
    } else {
        return FALSE;
    }
    self->set_zoom(delta < 0 ? zoom_in(level) : zoom_out(level));
    return TRUE;
}

}  // namespace shell::gtk

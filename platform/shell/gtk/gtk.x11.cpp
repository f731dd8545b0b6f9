/*
 * Asks the X server directly for the input focus and the current time, after checking that the
 * window's display is an X11 one. The focus answer has three values: empty when X cannot be asked
 * about this window, otherwise true or false.
 */
#include "gtk.x11.hpp"

#include <gdk/gdkx.h>

#include "gtk.internal.hpp"

namespace shell::gtk {
namespace {

// Checks the display's runtime type, because the gdk_x11 calls below are valid only for X11
// objects.
bool is_x11(GdkDisplay* display) {
    return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display),
                                      gdk_x11_display_get_type()) != FALSE;
}

}  // namespace

std::optional<bool> x11_has_focus(GtkWindow* window) {
    GtkWidget* widget = as<GtkWidget>(window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!is_x11(display) || gdk_window == nullptr) {
        return std::nullopt;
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
        // With the focus on a child of the toplevel, the first pass moves to the parent and the
        // second matches here.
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
        // Xlib allocates the child list even though only the parent is needed.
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

std::uint32_t x11_server_time(GtkWindow* window) {
    GtkWidget* widget = as<GtkWidget>(window);
    if (!is_x11(gtk_widget_get_display(widget))) {
        return 0;
    }
    // Realizing creates the GdkWindow that the time request needs, even if the window was never
    // shown.
    gtk_widget_realize(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    return gdk_window != nullptr ? gdk_x11_get_server_time(gdk_window) : 0;
}

}  // namespace shell::gtk

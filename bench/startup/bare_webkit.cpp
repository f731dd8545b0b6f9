// The start-up baseline: the least a WebKitGTK 4.1 program does to show one page. It opens one
// window with one web view on the URL given as its only argument, writes "loaded <url>" when the
// load has finished, and exits 0. The window has the main window's size so that both draw the
// same area.
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib.hpp"

namespace {

using base::glib::as;
using base::glib::connect;

// GLib's cast macros are C casts; these keep the file free of them.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    std::printf("loaded %s\n", webkit_web_view_get_uri(view));
    std::fflush(stdout);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare-webkit <url>\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(as<GtkWindow>(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(as<GtkContainer>(window), view);
    connect(view, "load-changed", on_load_changed, nullptr);
    connect(window, "destroy", gtk_main_quit, nullptr);
    webkit_web_view_load_uri(as<WebKitWebView>(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

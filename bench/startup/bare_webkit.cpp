// The start-up baseline: the least a WebKitGTK 4.1 program does to show one page. It opens one
// window with one web view on the URL given as its last argument, writes "loaded <url>" when the
// load has finished, and exits 0. The window has the main window's size so that both draw the
// same area.
//
//   bare-webkit [--spell] [--stay] <url>
//     --spell  spell checking on from the start, with the program's two languages (the memo
//              benchmark's baseline: the engine with the same dictionaries)
//     --stay   keeps running after the load, until the window is closed or a signal ends it
#include <cstdio>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib.hpp"

namespace {

using base::glib::as;
using base::glib::connect;

bool stay = false;

// GLib's cast macros are C casts; these keep the file free of them.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    std::printf("loaded %s\n", webkit_web_view_get_uri(view));
    std::fflush(stdout);
    if (!stay) {
        gtk_main_quit();
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool spell = false;
    const char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--spell") {
            spell = true;
        } else if (arg == "--stay") {
            stay = true;
        } else if (url == nullptr && !arg.starts_with("--")) {
            url = argv[i];
        } else {
            url = nullptr;
            break;
        }
    }
    if (url == nullptr) {
        std::fprintf(stderr, "usage: bare-webkit [--spell] [--stay] <url>\n");
        return 2;
    }
    if (spell) {
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
        const gchar* const languages[] = {"ko_KR", "en_US", nullptr};
        webkit_web_context_set_spell_checking_languages(context, languages);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(as<GtkWindow>(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(as<GtkContainer>(window), view);
    connect(view, "load-changed", on_load_changed, nullptr);
    connect(window, "destroy", gtk_main_quit, nullptr);
    webkit_web_view_load_uri(as<WebKitWebView>(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// The hand-over baseline: a bare GApplication that handles its command line. The first copy
// becomes the primary and stays (until SIGTERM or SIGINT); a later copy forwards its command line
// to the primary over D-Bus, gets the primary's answer (0) and exits with it. Nothing is drawn.
//
// Built a second time as bare-gapp-gtk (BARE_GAPP_GTK): linked with GTK and WebKitGTK, it opens
// the display before registering, as a GTK WebKit program must. Its later launch, forwarded to
// the same primary, shows what loading those libraries costs a hand-over by itself.
#include <gio/gio.h>
#include <glib-unix.h>

#ifdef BARE_GAPP_GTK
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#endif

#include "base/glib.hpp"

namespace {

using base::glib::as;
using base::glib::connect;

int on_command_line(GApplication*, GApplicationCommandLine*, gpointer) {
    return 0;
}

void on_startup(GApplication* app, gpointer) {
    // Only the primary starts up; it stays until a signal releases it.
    g_application_hold(app);
}

gboolean on_signal(gpointer app) {
    g_application_release(as<GApplication>(app));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef BARE_GAPP_GTK
    if (gtk_init_check(nullptr, nullptr) == FALSE || webkit_get_major_version() == 0) {
        return 1;
    }
#endif
    GApplication* app =
        g_application_new("app.halmo.bench.BareGApp", G_APPLICATION_HANDLES_COMMAND_LINE);
    connect(app, "command-line", on_command_line, nullptr);
    connect(app, "startup", on_startup, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, app);
    g_unix_signal_add(SIGINT, on_signal, app);
    const int status = g_application_run(app, argc, argv);
    g_object_unref(app);
    return status;
}

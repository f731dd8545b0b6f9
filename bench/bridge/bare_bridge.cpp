// The bridge baseline: the bare transport under the command bridge. One window with one
// WebKitWebView on the URL given as its only argument, and the bridge scheme registered as the
// program registers it (secure, CORS-enabled, on the view's context). Every request to the
// scheme is answered at once with the JSON text null, with the headers a cross-origin fetch
// needs. Nothing else: no policy, no dispatch, no body read. Runs until it is killed.
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib.hpp"

namespace {

using base::glib::as;
using base::glib::connect;

constexpr char answer[] = "null";

void on_request(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(answer, sizeof answer - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof answer - 1);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare-bridge <url>\n");
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "halmo-ipc", on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "halmo-ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "halmo-ipc");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(as<GtkWindow>(window), 1280, 820);
    GtkWidget* view =
        as<GtkWidget>(g_object_new(webkit_web_view_get_type(), "web-context", context, nullptr));
    gtk_container_add(as<GtkContainer>(window), view);
    webkit_web_view_load_uri(as<WebKitWebView>(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}

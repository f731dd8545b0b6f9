// The bridge baseline: the bare transport under the command bridge. One window with one
// WebKitWebView on the URL given as its first argument, and the bridge scheme registered as the
// program registers it (secure, CORS-enabled, on the view's context). Every request to the
// scheme is answered at once, with the headers a cross-origin fetch needs, by the text kept for
// its command name: the answers file (second argument, optional) holds one "<command>\t<JSON
// text>" per line, and a name not in it gets null. Nothing else: no policy, no dispatch, no body
// read. Runs until it is killed.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib.hpp"

namespace {

using base::glib::as;
using base::glib::connect;

using Answers = std::map<std::string, std::string, std::less<>>;

Answers read_answers(const char* path) {
    Answers answers;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (const auto tab = line.find('\t'); tab != std::string::npos) {
            answers.emplace(line.substr(0, tab), line.substr(tab + 1));
        }
    }
    return answers;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    static const std::string none = "null";
    const auto& answers = *static_cast<const Answers*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view name = path != nullptr ? path : "";
    if (name.starts_with('/')) name.remove_prefix(1);
    const auto found = answers.find(name);
    const std::string& answer = found != answers.end() ? found->second : none;
    GInputStream* stream =
        g_memory_input_stream_new_from_data(answer.data(), answer.size(), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, answer.size());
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
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bare-bridge <url> [answers file]\n");
        return 2;
    }
    Answers answers = argc == 3 ? read_answers(argv[2]) : Answers();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "halmo-ipc", on_request, &answers, nullptr);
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

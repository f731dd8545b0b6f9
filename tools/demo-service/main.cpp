// The demo memo service: a local stand-in for the real web service, for trying the program and
// for its end-to-end tests. It listens on 127.0.0.1 only.
//
//   demo-service [--port N] [--log FILE] [--inject FILE]
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/glib.hpp"
#include "http.hpp"
#include "memo_app.hpp"
#include "request_log.hpp"
#include "test_hooks.hpp"

namespace {

// The port is held as an unsigned int, wider than a real port, so that parse_options can see a
// value such as 70000 and refuse it before main narrows it to 16 bits.
struct Options {
    unsigned port = 47613;
    std::string log;
    std::optional<std::filesystem::path> inject;
};

void usage(std::FILE* out) {
    std::fputs(
        "usage: demo-service [--port N] [--log FILE] [--inject FILE]\n"
        "  Serves the demo memo app on http://127.0.0.1:N/home (N defaults to 47613).\n"
        "  --log FILE     append every request line and report to FILE (else stderr)\n"
        "  --inject FILE  add FILE's script to every HTML page (tests only)\n",
        out);
}

// Gives nullopt for an unknown argument and also for an option that comes last without its value:
// a final "--port" fails the has_value test and falls through to the last branch. When an option
// is repeated, the later value wins.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            const std::string_view v = argv[++i];
            // The whole text must be the number: "80x" stops with end at the x, and "-1" is an
            // error for an unsigned target, so both are refused, as are 0 and 65536.
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), options.port);
            if (ec != std::errc() || end != v.data() + v.size() || options.port == 0 ||
                options.port > 65535)
                return std::nullopt;
        } else if (arg == "--log" && has_value) {
            options.log = argv[++i];
        } else if (arg == "--inject" && has_value) {
            options.inject = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// What the libsoup callback gets through its one data pointer. It only refers to objects that main
// owns, so they must outlive the server.
struct Service {
    demo::RequestLog& log;
    demo::MemoApp& app;
    demo::TestHooks& hooks;
};

void send(SoupServerMessage* msg, const demo::Response& response) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
    // A 204 answer carries no body. For the others libsoup copies the bytes, since the response is
    // destroyed soon after this call returns.
    if (response.status != 204)
        soup_server_message_set_response(msg, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                         response.body.data(), response.body.size());
}

// Keeps a paused exchange alive until its timer fires: the message by a reference of its own, the
// response by value.
struct Delayed {
    base::glib::gobject_ptr<SoupServerMessage> msg;
    demo::Response response;
};

// Takes back ownership of the object that handle allocated, so it is freed on return. The source
// must therefore be removed after one run, as a second would use freed memory.
gboolean send_delayed(gpointer data) {
    std::unique_ptr<Delayed> delayed(static_cast<Delayed*>(data));
    send(delayed->msg.get(), delayed->response);
    // Unpausing comes last, because it lets libsoup write out whatever status and body are set by
    // then.
    soup_server_message_unpause(delayed->msg.get());
    return G_SOURCE_REMOVE;
}

// Copies everything out of libsoup's structures, so the request stays valid on its own. The query
// table is null when the address has no query, which leaves the map empty.
demo::Request read_request(SoupServerMessage* msg, const char* path, GHashTable* query) {
    demo::Request request;
    request.method = soup_server_message_get_method(msg);
    request.path = path;
    if (query != nullptr) {
        GHashTableIter it;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&it, query);
        while (g_hash_table_iter_next(&it, &key, &value))
            request.query.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
    }
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    if (const char* cookie = soup_message_headers_get_one(headers, "Cookie"))
        request.cookie = cookie;
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // Flattening returns a new reference, released below. The data pointer is null for an empty
    // body, and then the request's body stays empty.
    if (GBytes* bytes = soup_message_body_flatten(body)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (data != nullptr) request.body.assign(data, size);
        g_bytes_unref(bytes);
    }
    return request;
}

// Runs for every request: log, test hooks, app, then a 404 page if neither knew the path. The
// hooks are asked first, so a path they answer never reaches the app.
void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
            gpointer data) {
    auto& service = *static_cast<Service*>(data);
    GUri* uri = soup_server_message_get_uri(msg);
    const char* raw_query = g_uri_get_query(uri);
    // Logged before any handling, so the line is there even while a slow answer is still waiting.
    service.log.write(demo::request_line(soup_server_message_get_method(msg), path,
                                         raw_query != nullptr ? raw_query : ""));

    const demo::Request request = read_request(msg, path, query);
    std::optional<demo::Response> response = service.hooks.handle(request);
    if (!response) response = service.app.handle(request);
    if (!response) {
        response.emplace();
        response->status = 404;
        response->body =
            "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>없는 페이지"
            "</title></head><body><p>없는 페이지예요. <a href=\"/home\">홈으로</a></p></body>"
            "</html>\n";
    }
    // Done before the delay is looked at, so immediate, delayed and 404 pages all pass through it.
    service.hooks.inject_into(*response);

    if (response->delay_ms == 0) {
        send(msg, *response);
        return;
    }
    // Without the pause libsoup would send the message as soon as this callback returns, before
    // the timer has filled it in.
    soup_server_message_pause(msg);
    auto* delayed = new Delayed{base::glib::gobject_ptr<SoupServerMessage>(
                                    static_cast<SoupServerMessage*>(g_object_ref(msg))),
                                std::move(*response)};
    g_timeout_add(response->delay_ms, send_delayed, delayed);
}

// Keeping the source installed means a repeated signal does not fall back to ending the process at
// once.
gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for before the options are parsed, so "--port abc --help" prints the usage
    // and succeeds instead of failing on the port.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
    }
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        usage(stderr);
        return 2;
    }
    // A browser that goes away mid-answer must not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    // The server is declared after these objects and so destroyed before them, which keeps the
    // references in the service valid for as long as the handler can run.
    demo::RequestLog log(options->log);
    demo::MemoApp app;
    demo::TestHooks hooks(options->inject, log);
    Service service{log, app, hooks};
    if (!log.ok()) {
        std::fprintf(stderr, "demo-service: cannot open the log %s\n", options->log.c_str());
        return 1;
    }

    // The trailing space in the header value makes libsoup append its own name and version.
    base::glib::gobject_ptr<SoupServer> server(static_cast<SoupServer*>(
        g_object_new(SOUP_TYPE_SERVER, "server-header", "halmo-demo ", nullptr)));
    // A null path registers the handler for all paths, leaving the routing to handle.
    soup_server_add_handler(server.get(), nullptr, handle, &service, nullptr);

    // Loopback only: the service holds no secrets, but nobody else on the network should see it.
    base::glib::gobject_ptr<GInetAddress> loopback(
        g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // The cast loses nothing, as parse_options lets through only 1 to 65535.
    base::glib::gobject_ptr<GSocketAddress> address(
        g_inet_socket_address_new(loopback.get(), static_cast<guint16>(options->port)));
    GError* error = nullptr;
    if (!soup_server_listen(server.get(), address.get(), static_cast<SoupServerListenOptions>(0),
                            &error)) {
        std::fprintf(stderr, "demo-service: cannot listen on 127.0.0.1:%u: %s\n", options->port,
                     error->message);
        g_error_free(error);
        return 1;
    }
    // Printed only after listening has succeeded, so whoever sees this line can connect.
    std::fprintf(stderr, "demo-service: http://127.0.0.1:%u/home\n", options->port);

    base::glib::gmainloop_ptr loop(g_main_loop_new(nullptr, FALSE));
    g_unix_signal_add(SIGTERM, quit_loop, loop.get());
    g_unix_signal_add(SIGINT, quit_loop, loop.get());
    // Requests, delayed answers and signals are all dispatched from this loop on one thread, which
    // is why the app's sets need no lock.
    g_main_loop_run(loop.get());
    soup_server_disconnect(server.get());
    return 0;
}

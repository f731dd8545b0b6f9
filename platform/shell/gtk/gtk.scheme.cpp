#include "gtk.scheme.hpp"

#include <memory>

#include "gtk.internal.hpp"
#include "shell/bridge.hpp"
#include "shell/page_script.hpp"

namespace shell::gtk {
namespace {

constexpr guint status_ok = 200;
constexpr guint status_not_found = 404;

// Finishes the request, so it may run only once per request. A null allow_origin leaves out the
// extra headers, as for the offline page; bridge answers pass the caller's origin.
void respond(WebKitURISchemeRequest* request, guint status, const char* content_type,
             std::string_view body, const std::string* allow_origin) {
    // g_bytes_new copies the body. WebKit may read the stream after this function has returned,
    // when the caller's string is already gone.
    const gbytes_ptr bytes(g_bytes_new(body.data(), body.size()));
    const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    if (allow_origin != nullptr) {
        // The page's fetch is a cross-origin request; without this header WebKit would hide the
        // answer from it.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", content_type);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin->c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond(WebKitURISchemeRequest* request, const BridgeResponse& response,
             const std::string& allow_origin) {
    respond(request, static_cast<guint>(response.status), bridge_content_type.data(), response.body,
            &allow_origin);
}

// The one answer of a call, which may come after the handler has returned (the folder picker).
class PendingCall {
public:
    // Holds its own reference, since WebKit's callback may have returned long before the answer
    // comes.
    PendingCall(WebKitURISchemeRequest* request, std::string allow_origin)
        : m_request(retain(request)), m_allow_origin(std::move(allow_origin)) {}

    void finish(const BridgeResponse& response) {
        if (m_request == nullptr) {
            return;  // a second answer has no request left to go to
        }
        const auto request = std::move(m_request);
        respond(request.get(), response, m_allow_origin);
    }

private:
    gobject_ptr<WebKitURISchemeRequest> m_request;
    std::string m_allow_origin;
};

// Gives an empty string for a request without a body. The getter returns a new reference, which
// adopt takes over.
std::string read_body(WebKitURISchemeRequest* request) {
    const auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
    if (stream == nullptr) {
        return {};
    }
    // WebKit hands the body over as a stream over data it already holds, so reading it here on
    // the main thread does not wait on anything.
    std::string body;
    char buffer[16384];
    while (true) {
        // One read may return less than the buffer holds, so the loop goes on until nothing more
        // comes; a body of 40000 bytes takes at least three rounds.
        const gssize count =
            g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
        if (count <= 0) {
            break;
        }
        body.append(buffer, static_cast<std::size_t>(count));
    }
    return body;
}

}  // namespace

// app and options are kept as references, so both must outlive the server.
SchemeServer::SchemeServer(App& app, const Options& options,
                           std::function<std::string(WebKitWebView*)> label_of)
    : m_app(app),
      m_options(options),
      m_label_of(std::move(label_of)),
      m_events(options.page_events, options.allowed) {}

void SchemeServer::serve(WebKitWebContext* context, WebKitUserContentManager* content) {
    const std::string& asset = m_options.names.asset_scheme;
    const std::string& ipc = m_options.names.ipc_scheme;
    // A lambda without captures converts to the C callback WebKit wants, so the server itself
    // travels as the user data.
    webkit_web_context_register_uri_scheme(
        context, asset.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<SchemeServer*>(self)->handle_asset(request);
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, ipc.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<SchemeServer*>(self)->handle_ipc(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure, so that pages served over https may call the bridge without a mixed-content block
    // and the offline page is a secure context; CORS-enabled, so that a page of another origin
    // may fetch from the bridge at all and read the answer.
    webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, ipc.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc.c_str());

    const std::string script = bridge_script(ipc, m_options.names.page_global);
    // Injected at document start so that the page global exists before the page's own scripts run.
    // The two null lists mean no address is singled out or left out.
    const user_script_ptr user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    // The manager takes its own reference, so the local one can be dropped on return.
    webkit_user_content_manager_add_script(content, user_script.get());
}

void SchemeServer::handle_asset(WebKitURISchemeRequest* request) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const std::optional<web::Url> url = web::parse_url(uri != nullptr ? uri : "");
    if (const std::string* page = url ? local_page(m_options, *url) : nullptr) {
        respond(request, status_ok, "text/html; charset=utf-8", *page, nullptr);
    } else {
        respond(request, status_not_found, "text/plain; charset=utf-8", "Not Found", nullptr);
    }
}

void SchemeServer::handle_ipc(WebKitURISchemeRequest* request) {
    // What WebKit says of the request, in the bridge's own terms; the admission is the shell's.
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin =
        headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    const std::string body = read_body(request);
    BridgeAdmission admission = admit_bridge_call(
        {
            .method = method != nullptr ? method : "",
            .address = uri != nullptr ? uri : "",
            .path = path != nullptr ? path : "",
            .origin = origin != nullptr ? std::optional<std::string_view>(origin) : std::nullopt,
            .window_label = m_label_of(webkit_uri_scheme_request_get_web_view(request)),
            .body = body,
        },
        m_options);
    auto pending = std::make_shared<PendingCall>(request, admission.call.origin);
    serve_bridge_call(m_app, m_options, m_events, admission,
                      [pending](const BridgeResponse& response) { pending->finish(response); });
}

}  // namespace shell::gtk

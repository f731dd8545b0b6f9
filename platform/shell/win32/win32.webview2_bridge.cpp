// The command bridge and the program's own pages: requests to the program's two schemes are
// answered from WebResourceRequested, the bridge's through the shell's admission
// (shell/bridge.hpp) and, for a command that answers later, the request's deferral.
#include "win32.webview2_page.hpp"

#include <shlwapi.h>

#include <optional>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/offline.hpp"

namespace shell::win32::webview2 {
namespace {

using base::win32::to_wide;

// What a stream holds, read to its end.
std::string read_all(IStream* stream) {
    std::string bytes;
    if (stream == nullptr) {
        return bytes;
    }
    char buffer[16384];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

// A response the page's engine takes: the body, its status and its headers ("Name: value"
// lines joined by CRLF).
ComPtr<ICoreWebView2WebResourceResponse> make_response(ICoreWebView2Environment* environment,
                                                       const std::string& body, int status,
                                                       const std::string& headers) {
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const auto content = ComPtr<IStream>::adopt(::SHCreateMemStream(
        reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    if (environment == nullptr || !content) {
        return response;
    }
    const wchar_t* reason = status == 200 ? L"OK" : L"";
    if (FAILED(environment->CreateWebResourceResponse(content.get(), status, reason,
                                                      to_wide(headers).c_str(), response.put()))) {
        response.reset();
    }
    return response;
}

// One call's answer, which may come after the event has returned (the folder picker): it goes
// to the request once, through its deferral, whatever becomes of the page meanwhile.
class PendingCall {
public:
    PendingCall(ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
                ComPtr<ICoreWebView2Environment> environment, std::string allow_origin)
        : m_args(std::move(args)),
          m_environment(std::move(environment)),
          m_allow_origin(std::move(allow_origin)) {
        if (FAILED(m_args->GetDeferral(m_deferral.put()))) {
            m_deferral.reset();  // the answer must then come before the event returns
        }
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() {
        // A command that never answered still ends its request, rather than leave the page's
        // promise waiting for ever.
        finish(BridgeResponse{.status = 500, .body = "\"no answer\""});
    }

    void finish(const BridgeResponse& answer) {
        if (!m_args) {
            return;  // a second answer has no request left to go to
        }
        const auto args = std::move(m_args);
        // The page's fetch is a cross-origin request; without the header the engine would hide
        // the answer from it. The origin is one the engine named, but a header is one line.
        const bool one_line = m_allow_origin.find_first_of("\r\n") == std::string::npos;
        const std::string headers = "Content-Type: " + std::string(bridge_content_type) +
                                    "\r\nCache-Control: no-store\r\nAccess-Control-Allow-Origin: " +
                                    (one_line ? m_allow_origin : std::string("null"));
        if (auto response = make_response(m_environment.get(), answer.body, answer.status, headers);
            response) {
            (void)args->put_Response(response.get());
        }
        if (m_deferral) {
            (void)m_deferral->Complete();
            m_deferral.reset();
        }
    }

private:
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> m_args;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Deferral> m_deferral;
    std::string m_allow_origin;
};

// The calling document's origin as the engine names it: the Origin header, which the engine
// sets on a page's cross-origin request and which no page can set or change.
std::optional<std::string> engine_origin(ICoreWebView2WebResourceRequest* request) {
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    BOOL present = FALSE;
    LPWSTR value = nullptr;
    if (FAILED(request->get_Headers(headers.put())) || !headers ||
        FAILED(headers->Contains(L"Origin", &present)) || present == FALSE ||
        FAILED(headers->GetHeader(L"Origin", &value))) {
        return std::nullopt;
    }
    return take_string(value);
}

}  // namespace

Bridge::Bridge(Page& page) : m_page(page) {
    const ComPtr<ICoreWebView2>& webview = page.webview();
    const Options::Names& names = page.engine().options().names;
    for (const std::string* scheme : {&names.asset_scheme, &names.ipc_scheme}) {
        const std::wstring filter = to_wide(*scheme) + L"://*";
        if (const HRESULT added = webview->AddWebResourceRequestedFilter(
                filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
            FAILED(added)) {
            page.engine().report("serving the program's own addresses", added);
        }
    }
    // Every address of the bridge's scheme goes to the bridge, whose admission refuses what is
    // not its own.
    m_requested = {webview, &ICoreWebView2::add_WebResourceRequested,
                   &ICoreWebView2::remove_WebResourceRequested,
                   [this, bridge = names.ipc_scheme + ":"](
                       ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                       ComPtr<ICoreWebView2WebResourceRequest> request;
                       if (FAILED(args->get_Request(request.put())) || !request) {
                           return S_OK;
                       }
                       const std::string uri = uri_of(request.get());
                       if (uri.starts_with(bridge)) {
                           m_page.engine().answer_bridge_call(args, request.get(),
                                                              m_page.desc().label);
                       } else if (auto response = local_response(uri); response) {
                           (void)args->put_Response(response.get());
                       }
                       return S_OK;
                   }};
}

ComPtr<ICoreWebView2WebResourceResponse> Bridge::local_response(const std::string& uri) const {
    const Engine& engine = m_page.engine();
    const std::optional<web::Url> url = web::parse_url(uri);
    if (const std::string* page = url ? local_page(engine.options(), *url) : nullptr) {
        return make_response(engine.environment(), *page, 200,
                             "Content-Type: text/html; charset=utf-8");
    }
    return make_response(engine.environment(), "Not Found", 404,
                         "Content-Type: text/plain; charset=utf-8");
}

void Engine::answer_bridge_call(ICoreWebView2WebResourceRequestedEventArgs* args,
                                ICoreWebView2WebResourceRequest* request,
                                const std::string& window_label) {
    // What WebView2 says of the request, in the bridge's own terms; the admission is the shell's.
    LPWSTR method_text = nullptr;
    const std::string method =
        SUCCEEDED(request->get_Method(&method_text)) ? take_string(method_text) : std::string();
    const std::string address = uri_of(request);
    const std::optional<web::Url> url = web::parse_url(address);
    const std::string path = url ? url->pathname() : std::string();
    const std::optional<std::string> origin = engine_origin(request);
    ComPtr<IStream> content;
    const std::string body =
        SUCCEEDED(request->get_Content(content.put())) ? read_all(content.get()) : std::string();
    BridgeAdmission admission = admit_bridge_call(
        {
            .method = method,
            .address = address,
            .path = path,
            .origin = origin ? std::optional<std::string_view>(*origin) : std::nullopt,
            .window_label = window_label,
            .body = body,
        },
        m_options);

    auto pending = std::make_shared<PendingCall>(
        ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::share(args), m_environment,
        admission.call.origin);
    if (m_app == nullptr) {
        pending->finish(bridge_refusal(BridgeAdmission::Verdict::refused));
        return;
    }
    serve_bridge_call(*m_app, m_options, m_events, admission,
                      [pending](const BridgeResponse& response) { pending->finish(response); });
}

}  // namespace shell::win32::webview2

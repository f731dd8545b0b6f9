#include "win32.webview2_page.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "base/win32/win32.file.hpp"
#include "win32.message_window.hpp"
#include "win32.webview2_options.hpp"

namespace shell::win32::webview2 {
namespace {

using base::win32::to_utf8;
using base::win32::to_wide;

constexpr const wchar_t* host_class = L"shell.win32.WebView2Host";

// A string that WebView2 hands over and the caller frees.
std::string take_string(LPWSTR text) {
    if (text == nullptr) {
        return {};
    }
    std::string copy = to_utf8(text);
    ::CoTaskMemFree(text);
    return copy;
}

template <class Args>
std::string uri_of(Args* args) {
    LPWSTR uri = nullptr;
    return SUCCEEDED(args->get_Uri(&uri)) ? take_string(uri) : std::string();
}

template <class Args>
bool user_initiated(Args* args) {
    BOOL initiated = FALSE;
    return SUCCEEDED(args->get_IsUserInitiated(&initiated)) && initiated != FALSE;
}

// Whether a failed load of the page failed because the service could not be reached (the
// connection, the name, TLS or the HTTP exchange), rather than being stopped.
bool is_network_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return true;
        default:
            return false;
    }
}

void report(const char* what, HRESULT status) {
    std::fprintf(stderr, "web view: %s failed (HRESULT 0x%08lx)\n", what,
                 static_cast<unsigned long>(status));
}

class Page final : public PageView {
public:
    Page(Engine& engine, WindowDesc desc)
        : m_engine(engine), m_desc(std::move(desc)), m_pending(m_desc.url.href()) {}

    // The child window of parent's client area that the web view lives in.
    result<> make_host(HWND parent) {
        const WindowClass host_window{.name = host_class,
                                      .cursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512))};
        const WindowPlacement placement{.style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                        .parent = parent};
        if (auto made = m_host.create<&Page::handle>(host_window, placement, *this); !made) {
            return std::unexpected("cannot create the web view's window (error " +
                                   std::to_string(made.error().code) + ")");
        }
        return {};
    }

    ~Page() override {
        m_alive.reset();
        if (m_controller) {
            (void)m_controller->Close();
        }
    }

    void start() {
        m_engine.when_ready([this, alive = std::weak_ptr<bool>(m_alive)](
                                ICoreWebView2Environment* environment, HRESULT /*status*/) {
            if (alive.expired() || environment == nullptr) {
                return;  // the engine has said why
            }
            const auto created =
                make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    [this, alive](HRESULT done, ICoreWebView2Controller* controller) -> HRESULT {
                        if (!alive.expired()) {
                            attach(done, controller);
                        }
                        return S_OK;
                    });
            if (const HRESULT asked =
                    environment->CreateCoreWebView2Controller(m_host.hwnd(), created.get());
                FAILED(asked)) {
                report("creating the web view", asked);
            }
        });
    }

    void navigate(const web::Url& url) override {
        if (!m_webview) {
            m_pending = url.href();
            return;
        }
        const HRESULT asked = m_webview->Navigate(to_wide(url.href()).c_str());
        if (FAILED(asked)) {
            report("a navigation", asked);
        }
    }

    [[nodiscard]] std::string current_url() const override {
        if (!m_webview) {
            return m_pending;
        }
        LPWSTR source = nullptr;
        return SUCCEEDED(m_webview->get_Source(&source)) ? take_string(source) : m_pending;
    }

    [[nodiscard]] HWND hwnd() const override { return m_host.hwnd(); }

    void resize(const RECT& bounds) override {
        (void)::MoveWindow(m_host.hwnd(), bounds.left, bounds.top, bounds.right - bounds.left,
                           bounds.bottom - bounds.top, TRUE);
        fit();
    }

    void set_visible(bool visible) override {
        m_visible = visible;
        if (m_controller) {
            (void)m_controller->put_IsVisible(visible ? TRUE : FALSE);
        }
    }

    void window_moved() override {
        if (m_controller) {
            (void)m_controller->NotifyParentWindowPositionChanged();
        }
    }

    void take_focus() override {
        if (m_controller) {
            (void)m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        } else {
            m_focus_pending = true;
        }
    }

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        return m_host.default_handling(message, wparam, lparam);
    }

    void fit() {
        if (!m_controller) {
            return;
        }
        RECT area{};
        (void)::GetClientRect(m_host.hwnd(), &area);
        (void)m_controller->put_Bounds(area);
    }

    void attach(HRESULT status, ICoreWebView2Controller* controller) {
        if (FAILED(status) || controller == nullptr) {
            report("creating the web view", FAILED(status) ? status : E_POINTER);
            return;
        }
        m_controller = ComPtr<ICoreWebView2Controller>::share(controller);
        if (FAILED(m_controller->get_CoreWebView2(m_webview.put())) || !m_webview) {
            report("reaching the web view", E_NOINTERFACE);
            m_webview.reset();
            return;
        }
        fit();
        (void)m_controller->put_IsVisible(m_visible ? TRUE : FALSE);
        serve_local_pages();
        watch();
        if (std::exchange(m_focus_pending, false)) {
            (void)m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        const std::string first = std::exchange(m_pending, {});
        if (const HRESULT asked = m_webview->Navigate(to_wide(first).c_str()); FAILED(asked)) {
            m_pending = first;
            report("the first navigation", asked);
        }
    }

    // The program's own pages, answered from memory before any request goes out.
    void serve_local_pages() {
        const std::wstring filter = to_wide(m_engine.local_pages().scheme) + L"://*";
        if (const HRESULT added = m_webview->AddWebResourceRequestedFilter(
                filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
            FAILED(added)) {
            report("serving the offline page", added);
            return;
        }
        EventRegistrationToken token{};
        (void)m_webview->add_WebResourceRequested(
            make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                [this, alive = std::weak_ptr<bool>(m_alive)](
                    ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    ComPtr<ICoreWebView2WebResourceRequest> request;
                    if (alive.expired() || FAILED(args->get_Request(request.put())) || !request) {
                        return S_OK;
                    }
                    if (auto response = local_response(uri_of(request.get())); response) {
                        (void)args->put_Response(response.get());
                    }
                    return S_OK;
                })
                .get(),
            &token);
    }

    ComPtr<ICoreWebView2WebResourceResponse> local_response(const std::string& uri) const {
        ICoreWebView2Environment* environment = m_engine.environment();
        if (environment == nullptr) {
            return {};
        }
        const bool offline = uri == m_engine.offline_page();
        const std::string& body = offline ? m_engine.local_pages().offline_html : not_found;
        IStream* stream = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                              static_cast<UINT>(body.size()));
        const auto content = ComPtr<IStream>::adopt(stream);
        ComPtr<ICoreWebView2WebResourceResponse> response;
        (void)environment->CreateWebResourceResponse(
            content.get(), offline ? 200 : 404, offline ? L"OK" : L"Not Found",
            offline ? L"Content-Type: text/html; charset=utf-8"
                    : L"Content-Type: text/plain; charset=utf-8",
            response.put());
        return response;
    }

    // The policy's answer for a request; the step's URL goes to the default handler.
    NavigationStep::Action decide(const std::string& uri, NavigationRequest::Kind kind,
                                  NavigationRequest::Frame frame, bool gesture) {
        const std::optional<web::Url> url = web::parse_url(uri);
        if (!url) {
            return NavigationStep::Action::cancel;
        }
        // A copy, so that a hook which replaces or ends this window does not run from freed
        // memory.
        const NavigationHook hook = m_desc.navigation_hook;
        const OpenExternal open = m_engine.opener();
        const NavigationStep step = decide_navigation({*url, kind, frame, gesture}, hook);
        if (step.open && open) {
            open(*step.open);
        }
        return step.action;
    }

    void watch() {
        const std::weak_ptr<bool> alive = m_alive;
        EventRegistrationToken token{};
        // The window's own page. WebView2 asks before anything is sent, redirects included.
        (void)m_webview->add_NavigationStarting(
            make_handler<ICoreWebView2NavigationStartingEventHandler>(
                [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    if (alive.expired()) {
                        return S_OK;
                    }
                    std::string uri = uri_of(args);
                    if (decide(uri, NavigationRequest::Kind::navigation,
                               NavigationRequest::Frame::main,
                               user_initiated(args)) != NavigationStep::Action::load) {
                        (void)args->put_Cancel(TRUE);
                    } else {
                        m_loading = std::move(uri);
                    }
                    return S_OK;
                })
                .get(),
            &token);
        // Frames inside the page load what the policy lets frames load, in place.
        (void)m_webview->add_FrameNavigationStarting(
            make_handler<ICoreWebView2NavigationStartingEventHandler>(
                [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    if (!alive.expired() &&
                        decide(uri_of(args), NavigationRequest::Kind::navigation,
                               NavigationRequest::Frame::sub,
                               user_initiated(args)) != NavigationStep::Action::load) {
                        (void)args->put_Cancel(TRUE);
                    }
                    return S_OK;
                })
                .get(),
            &token);
        // No window of the engine's own ever opens: the request is always handled here, and
        // what the policy hands on goes to the default handler.
        (void)m_webview->add_NewWindowRequested(
            make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                [this, alive](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    (void)args->put_Handled(TRUE);
                    if (!alive.expired()) {
                        (void)decide(uri_of(args), NavigationRequest::Kind::new_window,
                                     NavigationRequest::Frame::unknown, user_initiated(args));
                    }
                    return S_OK;
                })
                .get(),
            &token);
        (void)m_webview->add_NavigationCompleted(
            make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                    BOOL success = FALSE;
                    if (alive.expired() || FAILED(args->get_IsSuccess(&success))) {
                        return S_OK;
                    }
                    if (success == FALSE) {
                        show_offline_page_for(args);
                        return S_OK;
                    }
                    if (const auto hook = m_desc.page_load_hook; hook) {
                        hook(current_url());
                    }
                    return S_OK;
                })
                .get(),
            &token);
    }

    // A page of the service that could not be reached gives way to the offline page, whose
    // button loads the home route again. The engine's own error page is never shown.
    void show_offline_page_for(ICoreWebView2NavigationCompletedEventArgs* args) {
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        const std::string offline = m_engine.offline_page();
        if (FAILED(args->get_WebErrorStatus(&status)) || !is_network_failure(status) ||
            m_loading == offline) {
            return;
        }
        if (const HRESULT asked = m_webview->Navigate(to_wide(offline).c_str()); FAILED(asked)) {
            report("showing the offline page", asked);
        }
    }

    static inline const std::string not_found = "Not Found";

    Engine& m_engine;
    MessageWindow m_host;
    WindowDesc m_desc;
    std::string m_pending;         // the address to load once the web view exists
    std::string m_loading;         // the address of the page's navigation under way
    bool m_visible = true;         // what the window last said, for a web view made later
    bool m_focus_pending = false;  // the window took the focus before the web view existed
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
};

}  // namespace

Engine::Engine(Loader loader, std::wstring user_data_folder, OpenExternal open, LocalPages pages)
    : m_loader(std::move(loader)),
      m_user_data_folder(std::move(user_data_folder)),
      m_open(std::move(open)),
      m_pages(std::move(pages)) {}

std::string Engine::offline_page() const {
    return m_pages.scheme + "://" + std::string(asset_host) + "/index.html";
}

Engine::~Engine() = default;

void Engine::when_ready(Ready ready) {
    switch (m_stage) {
        case Stage::ready:
            ready(m_environment.get(), S_OK);
            return;
        case Stage::failed:
            ready(nullptr, m_failure);
            return;
        case Stage::idle:
            m_waiting.push_back(std::move(ready));
            start();
            return;
        case Stage::starting:
            m_waiting.push_back(std::move(ready));
            return;
    }
}

void Engine::start() {
    m_stage = Stage::starting;
    const auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT status, ICoreWebView2Environment* environment) {
            finish(environment, status);
            return S_OK;
        });
    // The program's own scheme, a secure context like https. No origin may fetch from it: the
    // offline page is only ever the window's own page.
    const auto options = make_environment_options({CustomScheme{.name = m_pages.scheme,
                                                                .allowed_origins = {},
                                                                .treat_as_secure = true,
                                                                .has_authority = true}});
    if (const HRESULT asked =
            m_loader.create_environment(m_user_data_folder, options.get(), created.get());
        FAILED(asked)) {
        finish(nullptr, asked);
    }
}

void Engine::finish(ICoreWebView2Environment* environment, HRESULT status) {
    if (SUCCEEDED(status) && environment != nullptr) {
        m_stage = Stage::ready;
        m_environment = ComPtr<ICoreWebView2Environment>::share(environment);
    } else {
        m_stage = Stage::failed;
        m_failure = FAILED(status) ? status : E_POINTER;
        report("starting the WebView2 Runtime", m_failure);
    }
    for (Ready& ready : std::exchange(m_waiting, {})) {
        ready(m_environment.get(), m_failure);
    }
}

result<std::unique_ptr<PageView>> Engine::make_page(HWND parent, const WindowDesc& desc) {
    auto page = std::make_unique<Page>(*this, desc);
    if (auto made = page->make_host(parent); !made) {
        return std::unexpected(std::move(made.error()));
    }
    page->start();
    return page;
}

}  // namespace shell::win32::webview2

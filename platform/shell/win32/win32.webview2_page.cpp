// The core of a window's page: the host window, the web view's making and its first navigation,
// size, visibility and focus. The features are parts of their own (win32.webview2_page.hpp).
#include "win32.webview2_page.hpp"

#include <string_view>
#include <utility>

namespace shell::win32::webview2 {
namespace {

using base::win32::to_wide;

constexpr const wchar_t* host_class = L"shell.win32.WebView2Host";
constexpr UINT suspend_after_ms = 30'000;

// Makes a page's window.print() do nothing, in every frame, before the page's own scripts: in a
// window without the page tools nothing prints, as on Linux. WebView2 has no setting that
// refuses the page's own request; the engine's Ctrl+P is taken by the program's keys.
constexpr std::string_view refuse_page_print_script =
    "\n;Object.defineProperty(window, 'print', "
    "{value: function () {}, writable: false, configurable: false});\n";

}  // namespace

Page::Page(Engine& engine, WindowDesc desc)
    : m_engine(engine), m_desc(std::move(desc)), m_pending(m_desc.url.href()), m_recovery(*this) {}

Page::~Page() {
    release_web_view();
}

result<> Page::make_host(HWND parent) {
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

void Page::start() {
    // Both answers may come after the page has gone: neither can be taken back.
    m_engine.when_ready([this, alive = std::weak_ptr<bool>(m_alive)](
                            ICoreWebView2Environment* environment, HRESULT /*status*/) {
        if (alive.expired() || environment == nullptr) {
            return;  // the engine has said why
        }
        m_environment = ComPtr<ICoreWebView2Environment>::share(environment);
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
            m_engine.report("creating the web view", asked);
        }
    });
}

void Page::navigate(const web::Url& url) {
    navigate_to(url.href(), "a navigation");
}

std::string Page::current_url() const {
    if (!m_first_issued) {
        return m_pending;
    }
    LPWSTR source = nullptr;
    return SUCCEEDED(m_webview->get_Source(&source)) ? take_string(source) : m_pending;
}

OfflineWatch& Page::offline() {
    if (!m_offline) {
        m_offline = std::make_unique<OfflineWatch>(
            m_engine.options().names.asset_scheme, m_desc.stand_in_page, m_visible,
            [this](const std::string& address) {
                navigate_to(address, "showing the stand-in page");
            });
    }
    return *m_offline;
}

void Page::loaded(const std::string& address) {
    if (m_offline) {
        m_offline->loaded(address);
    }
}

void Page::resize(const RECT& bounds) {
    (void)::MoveWindow(m_host.hwnd(), bounds.left, bounds.top, bounds.right - bounds.left,
                       bounds.bottom - bounds.top, TRUE);
    fit();
}

void Page::set_visible(bool visible) {
    m_visible = visible;
    if (m_offline) {
        m_offline->visible(visible);
    }
    if (visible) {
        // Awake before anyone sees it, so that the first keys typed reach a running page.
        (void)::KillTimer(m_host.hwnd(), suspend_timer);
        resume();
    }
    if (m_controller) {
        (void)m_controller->put_IsVisible(visible ? TRUE : FALSE);
    }
    if (!visible) {
        // A page nobody sees for a while stops its timers and gives its memory back; it keeps
        // what it holds, typed text included.
        (void)::SetTimer(m_host.hwnd(), suspend_timer, suspend_after_ms, nullptr);
    }
}

void Page::window_moved() {
    if (m_controller) {
        (void)m_controller->NotifyParentWindowPositionChanged();
    }
}

void Page::take_focus() {
    if (m_controller) {
        (void)m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    } else {
        m_focus_pending = true;
    }
}

void Page::color_scheme_changed() {
    apply_color_scheme(m_webview);
}

void Page::navigate_to(const std::string& uri, const char* what) {
    if (!m_first_issued) {
        m_pending = uri;
        return;
    }
    if (const HRESULT asked = m_webview->Navigate(to_wide(uri).c_str()); FAILED(asked)) {
        m_engine.report(what, asked);
    }
}

void Page::drop_web_view(std::string first_uri) {
    m_engine.forget_environment(m_environment);
    release_web_view();
    m_pending = std::move(first_uri);
}

void Page::release_web_view() {
    // Every handler goes before the web view it is registered on.
    m_features.reset();
    m_recovery.watch({});
    m_webview.reset();
    m_first_issued = false;
    if (m_controller) {
        (void)m_controller->Close();
    }
    m_controller.reset();
    m_environment.reset();
}

LRESULT Page::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER && wparam == suspend_timer) {
        (void)::KillTimer(m_host.hwnd(), suspend_timer);
        suspend();
        return 0;
    }
    if (m_recovery.handle(message, wparam)) {
        return 0;
    }
    return m_host.default_handling(message, wparam, lparam);
}

// Suspension is a newer runtime's (ICoreWebView2_3); an older one keeps the page running.
void Page::suspend() {
    const auto newer = m_webview.try_query<ICoreWebView2_3>();
    if (m_visible || !newer) {
        return;
    }
    (void)newer->TrySuspend(
        make_handler<ICoreWebView2TrySuspendCompletedHandler>(
            [](HRESULT, BOOL) { return S_OK; })  // refused: the page simply keeps running
            .get());
}

void Page::resume() {
    const auto newer = m_webview.try_query<ICoreWebView2_3>();
    BOOL suspended = FALSE;
    if (newer && SUCCEEDED(newer->get_IsSuspended(&suspended)) && suspended != FALSE) {
        (void)newer->Resume();
    }
}

void Page::fit() {
    if (!m_controller) {
        return;
    }
    RECT area{};
    (void)::GetClientRect(m_host.hwnd(), &area);
    (void)m_controller->put_Bounds(area);
}

void Page::attach(HRESULT status, ICoreWebView2Controller* controller) {
    if (FAILED(status) || controller == nullptr) {
        m_engine.report("creating the web view", FAILED(status) ? status : E_POINTER);
        return;
    }
    m_controller = ComPtr<ICoreWebView2Controller>::share(controller);
    if (FAILED(m_controller->get_CoreWebView2(m_webview.put())) || !m_webview) {
        m_engine.report("reaching the web view", E_NOINTERFACE);
        m_webview.reset();
        return;
    }
    fit();
    (void)m_controller->put_IsVisible(m_visible ? TRUE : FALSE);
    // The window's features, each taken through the interface of the runtime that has it: an
    // older runtime loses that one feature, quietly, not the page.
    close_developer_tools();
    m_features = std::make_unique<Features>(*this);
    m_recovery.watch(m_webview);
    apply_color_scheme(m_webview);
    if (std::exchange(m_focus_pending, false)) {
        (void)m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    // The page global must be in place before the first page's scripts run, and the engine
    // takes the script asynchronously: the first page loads once it has. The completion also
    // holds the web view it was asked of, as a web view made again after the runtime ended
    // must not take it for its own.
    const auto added =
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, alive = std::weak_ptr<bool>(m_alive), asked_of = m_webview](HRESULT done,
                                                                               LPCWSTR /*id*/) {
                if (alive.expired() || m_webview.get() != asked_of.get()) {
                    return S_OK;
                }
                if (FAILED(done)) {
                    // The pages still load; only the bridge is missing from them.
                    m_engine.report("giving the pages the command bridge", done);
                }
                navigate_first();
                return S_OK;
            });
    // A window without the page tools prints nothing: its script ends with the refusal.
    const std::string script =
        m_engine.page_script() +
        (m_desc.page_tools ? std::string() : std::string(refuse_page_print_script));
    if (const HRESULT asked =
            m_webview->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), added.get());
        FAILED(asked)) {
        m_engine.report("giving the pages the command bridge", asked);
        navigate_first();
    }
}

// The developer tools stay shut, by their keys as by the context menu: they would let anyone at
// the keyboard run scripts as the service's pages, bridge and all.
void Page::close_developer_tools() {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_webview->get_Settings(settings.put())) && settings) {
        (void)settings->put_AreDevToolsEnabled(FALSE);
    }
}

void Page::navigate_first() {
    m_first_issued = true;
    const std::string first = std::exchange(m_pending, {});
    if (const HRESULT asked = m_webview->Navigate(to_wide(first).c_str()); FAILED(asked)) {
        m_pending = first;
        m_engine.report("the first navigation", asked);
    }
}

}  // namespace shell::win32::webview2

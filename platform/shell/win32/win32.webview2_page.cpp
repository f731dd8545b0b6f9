#include "win32.webview2_page.hpp"

#include <objbase.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "base/win32/win32.file.hpp"

namespace shell::win32::webview2 {
namespace {

using base::win32::to_utf8;
using base::win32::to_wide;

constexpr const wchar_t* host_class = L"shell.win32.WebView2Host";

bool register_host_class() {
    static const bool registered = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = &::DefWindowProcW;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
        info.lpszClassName = host_class;
        return ::RegisterClassExW(&info) != 0;
    }();
    return registered;
}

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

void report(const char* what, HRESULT status) {
    std::fprintf(stderr, "halmo: %s failed (HRESULT 0x%08lx)\n", what,
                 static_cast<unsigned long>(status));
}

class Page final : public PageView {
public:
    Page(Engine& engine, HWND host, WindowDesc desc)
        : m_engine(engine), m_host(host), m_desc(std::move(desc)), m_pending(m_desc.url.href()) {}

    ~Page() override {
        m_alive.reset();
        if (m_controller) {
            (void)m_controller->Close();
        }
        if (::IsWindow(m_host) != FALSE) {
            (void)::DestroyWindow(m_host);
        }
    }

    void start() {
        m_engine.when_ready([this, alive = std::weak_ptr<bool>(m_alive)](
                                ICoreWebView2Environment* environment, HRESULT status) {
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
            (void)status;
            if (const HRESULT asked =
                    environment->CreateCoreWebView2Controller(m_host, created.get());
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

    [[nodiscard]] HWND hwnd() const override { return m_host; }

    void resize(const RECT& bounds) override {
        (void)::MoveWindow(m_host, bounds.left, bounds.top, bounds.right - bounds.left,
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
    void fit() {
        if (!m_controller) {
            return;
        }
        RECT area{};
        (void)::GetClientRect(m_host, &area);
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
        const Opener open = m_engine.opener();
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
                    if (!alive.expired() &&
                        decide(uri_of(args), NavigationRequest::Kind::navigation,
                               NavigationRequest::Frame::main,
                               user_initiated(args)) != NavigationStep::Action::load) {
                        (void)args->put_Cancel(TRUE);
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
                    if (alive.expired() || FAILED(args->get_IsSuccess(&success)) ||
                        success == FALSE) {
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

    Engine& m_engine;
    HWND m_host;
    WindowDesc m_desc;
    std::string m_pending;         // the address to load once the web view exists
    bool m_visible = true;         // what the window last said, for a web view made later
    bool m_focus_pending = false;  // the window took the focus before the web view existed
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
};

}  // namespace

Engine::Engine(Loader loader, std::wstring user_data_folder, Opener open)
    : m_loader(std::move(loader)),
      m_user_data_folder(std::move(user_data_folder)),
      m_open(std::move(open)) {}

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
    if (const HRESULT asked =
            m_loader.create_environment(m_user_data_folder, nullptr, created.get());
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
    if (!register_host_class()) {
        return std::unexpected("cannot register the web view's window class");
    }
    HWND host = ::CreateWindowExW(0, host_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                  0, 0, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (host == nullptr) {
        return std::unexpected("cannot create the web view's window");
    }
    auto page = std::make_unique<Page>(*this, host, desc);
    page->start();
    return page;
}

}  // namespace shell::win32::webview2

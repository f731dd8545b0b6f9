#include "win32.webview2_page.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "base/win32/win32.file.hpp"
#include "shell/bridge.hpp"
#include "shell/download_name.hpp"
#include "shell/page_recovery.hpp"
#include "shell/page_script.hpp"
#include "win32.downloads.hpp"
#include "win32.message_window.hpp"
#include "win32.webview2_offline.hpp"
#include "win32.webview2_options.hpp"

namespace shell::win32::webview2 {
namespace {

using base::win32::to_utf8;
using base::win32::to_wide;

constexpr const wchar_t* host_class = L"shell.win32.WebView2Host";

// The host window's timers: a page hidden this long is suspended; a crashed page's reload waits.
constexpr UINT_PTR suspend_timer = 1;
constexpr UINT_PTR reload_timer = 2;
constexpr UINT suspend_after_ms = 30'000;
// Posted to the host window: ask the user whether to reload a page that stopped answering.
constexpr UINT ask_reload_message = WM_APP + 1;

// A string that WebView2 hands over and the caller frees.
std::string take_string(LPWSTR text) {
    if (text == nullptr) {
        return {};
    }
    std::string copy = to_utf8(text);
    ::CoTaskMemFree(text);
    return copy;
}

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
                                                      to_wide(headers).c_str(),
                                                      response.put()))) {
        response.reset();
    }
    return response;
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

// Makes a page's window.print() do nothing, in every frame, before the page's own scripts: in a
// window without the page tools nothing prints, as on Linux. WebView2 has no setting that
// refuses the page's own request; the engine's Ctrl+P is taken by the program's keys.
constexpr std::string_view refuse_page_print_script =
    "\n;Object.defineProperty(window, 'print', "
    "{value: function () {}, writable: false, configurable: false});\n";

// Whether the key is down now, as the thread's input has seen it.
bool key_down(int key) {
    return (::GetKeyState(key) & 0x8000) != 0;
}

// The serialised origin of an address ("https://host"), or "null".
std::string origin_text(const std::string& uri) {
    const std::optional<web::Url> url = web::parse_url(uri);
    return url ? web::origin_of(*url).serialize() : std::string("null");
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
            m_environment_of_view = ComPtr<ICoreWebView2Environment>::share(environment);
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

    void navigate(const web::Url& url) override { navigate_to(url.href(), "a navigation"); }

    [[nodiscard]] std::string current_url() const override {
        if (!m_first_issued) {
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
            // A page nobody sees for a while stops its timers and gives its memory back; it
            // keeps what it holds, typed text included.
            (void)::SetTimer(m_host.hwnd(), suspend_timer, suspend_after_ms, nullptr);
        }
    }

    void window_moved() override {
        if (m_controller) {
            (void)m_controller->NotifyParentWindowPositionChanged();
        }
    }

    void color_scheme_changed() override { apply_color_scheme(); }

    void take_focus() override {
        if (m_controller) {
            (void)m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        } else {
            m_focus_pending = true;
        }
    }

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_TIMER && wparam == suspend_timer) {
            (void)::KillTimer(m_host.hwnd(), suspend_timer);
            suspend();
            return 0;
        }
        if (message == WM_TIMER && wparam == reload_timer) {
            (void)::KillTimer(m_host.hwnd(), reload_timer);
            if (std::exchange(m_restart_pending, false)) {
                start();
            } else {
                reload();
            }
            return 0;
        }
        if (message == ask_reload_message) {
            ask_reload();
            return 0;
        }
        return m_host.default_handling(message, wparam, lparam);
    }

    // Suspension is a newer runtime's (ICoreWebView2_3); an older one keeps the page running.
    void suspend() {
        const auto newer = m_webview.query<ICoreWebView2_3>();
        if (m_visible || !newer) {
            return;
        }
        (void)newer->TrySuspend(
            make_handler<ICoreWebView2TrySuspendCompletedHandler>(
                [](HRESULT, BOOL) { return S_OK; })  // refused: the page simply keeps running
                .get());
    }

    void resume() {
        const auto newer = m_webview.query<ICoreWebView2_3>();
        BOOL suspended = FALSE;
        if (newer && SUCCEEDED(newer->get_IsSuspended(&suspended)) && suspended != FALSE) {
            (void)newer->Resume();
        }
    }

    // The page's process ended (a crash, or the system ended it): the window loads its page
    // again, as PageRecovery paces it, instead of staying blank.
    void page_process_ended() {
        (void)::KillTimer(m_host.hwnd(), reload_timer);
        m_reload_uri = current_url();
        const RecoveryStep step = m_recovery.ended(PageRecovery::Clock::now());
        if (step.action == RecoveryStep::Action::give_up) {
            navigate_to(offline().stand_in(m_reload_uri.empty() ? m_desc.url.href() : m_reload_uri),
                        "showing the stand-in page");
        } else if (step.delay.count() == 0) {
            reload();
        } else {
            (void)::SetTimer(m_host.hwnd(), reload_timer, static_cast<UINT>(step.delay.count()),
                             nullptr);
        }
    }

    void reload() {
        navigate_to(m_reload_uri.empty() ? m_desc.url.href() : m_reload_uri, "a reload");
    }

    // Until the web view's first navigation has been issued (the web view made and the bridge's
    // script taken), a navigation only replaces the address that the first one will load: issued
    // at once, it would be followed by the first navigation to the address it replaced.
    void navigate_to(const std::string& uri, const char* what) {
        if (!m_first_issued) {
            m_pending = uri;
            return;
        }
        if (const HRESULT asked = m_webview->Navigate(to_wide(uri).c_str()); FAILED(asked)) {
            report(what, asked);
        }
    }

    // The page stopped answering. The runtime says so again while it stays so; the user is
    // asked once at a time, outside the engine's event.
    void page_unresponsive() {
        if (!m_asking) {
            m_asking = true;
            (void)::PostMessageW(m_host.hwnd(), ask_reload_message, 0, 0);
        }
    }

    void ask_reload() {
        const std::wstring text = to_wide(m_engine.options().texts.page_unresponsive);
        const std::wstring title = to_wide(m_engine.options().names.display_name);
        const int answer = ::MessageBoxW(::GetAncestor(m_host.hwnd(), GA_ROOT), text.c_str(),
                                         title.c_str(), MB_YESNO | MB_ICONWARNING);
        m_asking = false;
        if (answer == IDYES && m_webview) {
            (void)m_webview->Reload();
        }
    }

    // The runtime's browser process ended, and every web view of its environment with it: the
    // window makes its web view again, on the page it showed. Paced like a page's crash, and
    // past that once a span, on the offline page.
    void browser_ended() {
        const std::string last = current_url();
        m_engine.forget_environment(m_environment_of_view);
        m_webview.reset();
        m_first_issued = false;
        if (m_controller) {
            (void)m_controller->Close();
        }
        m_controller.reset();
        m_environment_of_view.reset();
        const RecoveryStep step = m_recovery.ended(PageRecovery::Clock::now());
        m_pending = step.action == RecoveryStep::Action::give_up ? offline().stand_in(last) : last;
        const auto delay = step.action == RecoveryStep::Action::give_up
                               ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                     PageRecovery::span)
                               : step.delay;
        if (delay.count() == 0) {
            start();
        } else {
            m_restart_pending = true;
            (void)::SetTimer(m_host.hwnd(), reload_timer, static_cast<UINT>(delay.count()),
                             nullptr);
        }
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
        serve_own_schemes();
        watch();
        add_features();
        if (std::exchange(m_focus_pending, false)) {
            (void)m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        // The page global must be in place before the first page's scripts run, and the engine
        // takes the script asynchronously: the first page loads once it has.
        const auto added =
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                [this, alive = std::weak_ptr<bool>(m_alive)](HRESULT done, LPCWSTR /*id*/) {
                    if (alive.expired()) {
                        return S_OK;
                    }
                    if (FAILED(done)) {
                        // The pages still load; only the bridge is missing from them.
                        report("giving the pages the command bridge", done);
                    }
                    navigate_first();
                    return S_OK;
                });
        // A window without the page tools prints nothing: its script ends with the refusal.
        const std::string script =
            m_engine.page_script() +
            (m_desc.page_tools ? std::string() : std::string(refuse_page_print_script));
        if (const HRESULT asked = m_webview->AddScriptToExecuteOnDocumentCreated(
                to_wide(script).c_str(), added.get());
            FAILED(asked)) {
            report("giving the pages the command bridge", asked);
            navigate_first();
        }
    }

    // The window's basics that newer runtimes offer. Each is taken by QueryInterface for the
    // interface that has it: an older runtime loses that one feature, quietly, not the page.
    void add_features() {
        close_developer_tools();
        watch_zoom();
        watch_keys();
        watch_downloads();
        watch_context_menu();
        watch_permissions();
        watch_notifications();
        apply_color_scheme();
    }

    // The developer tools stay shut, by their keys as by the context menu: they would let
    // anyone at the keyboard run scripts as the service's pages, bridge and all.
    void close_developer_tools() {
        ComPtr<ICoreWebView2Settings> settings;
        if (SUCCEEDED(m_webview->get_Settings(settings.put())) && settings) {
            (void)settings->put_AreDevToolsEnabled(FALSE);
        }
    }

    // Page zoom: the window's level from the zoom file, the program's keys (watch_keys), and the
    // engine's own Ctrl+wheel, whose new level is kept within the steps and written down.
    void watch_zoom() {
        const double level = m_engine.zoom_level(m_desc.label);
        if (std::abs(level - 1.0) >= same_level) {
            (void)m_controller->put_ZoomFactor(level);
        }
        EventRegistrationToken token{};
        (void)m_controller->add_ZoomFactorChanged(
            make_handler<ICoreWebView2ZoomFactorChangedEventHandler>(
                [this, alive = std::weak_ptr<bool>(m_alive)](ICoreWebView2Controller*, IUnknown*) {
                    double factor = 1.0;
                    if (alive.expired() || !m_controller ||
                        FAILED(m_controller->get_ZoomFactor(&factor))) {
                        return S_OK;
                    }
                    // The engine's wheel goes past the program's steps; the ends hold it.
                    const double kept =
                        std::clamp(factor, zoom_steps.front(), zoom_steps.back());
                    if (std::abs(kept - factor) >= same_level) {
                        (void)m_controller->put_ZoomFactor(kept);  // raises this event again
                        return S_OK;
                    }
                    m_engine.zoom_changed(m_desc.label, kept);
                    return S_OK;
                })
                .get(),
            &token);
    }

    void set_zoom(double level) {
        double now = 1.0;
        if (SUCCEEDED(m_controller->get_ZoomFactor(&now)) && std::abs(now - level) < same_level) {
            return;
        }
        // ZoomFactorChanged writes the level down.
        (void)m_controller->put_ZoomFactor(level);
    }

    // The program's keys, before the page and the engine see them: Ctrl with +, - and 0 zoom
    // (Shift allowed, as Ctrl++ is Ctrl+Shift+= on many layouts); in a window with the page tools
    // Ctrl+F finds and Ctrl+P prints, and elsewhere the engine's Ctrl+P is refused.
    void watch_keys() {
        EventRegistrationToken token{};
        (void)m_controller->add_AcceleratorKeyPressed(
            make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                [this, alive = std::weak_ptr<bool>(m_alive)](
                    ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                    COREWEBVIEW2_KEY_EVENT_KIND kind{};
                    UINT key = 0;
                    if (alive.expired() || !m_controller || FAILED(args->get_KeyEventKind(&kind)) ||
                        FAILED(args->get_VirtualKey(&key)) ||
                        kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN || !key_down(VK_CONTROL) ||
                        key_down(VK_MENU)) {
                        return S_OK;
                    }
                    if (tool_key(key)) {
                        (void)args->put_Handled(TRUE);
                    }
                    return S_OK;
                })
                .get(),
            &token);
    }

    // Runs the key's tool; false for a key that is not the program's.
    bool tool_key(UINT key) {
        double level = 1.0;
        (void)m_controller->get_ZoomFactor(&level);
        switch (key) {
            case VK_OEM_PLUS:
            case VK_ADD:
                set_zoom(zoom_in(level));
                return true;
            case VK_OEM_MINUS:
            case VK_SUBTRACT:
                set_zoom(zoom_out(level));
                return true;
            case '0':
            case VK_NUMPAD0:
                set_zoom(1.0);
                return true;
            default:
                break;
        }
        if (key_down(VK_SHIFT)) {
            return false;
        }
        if (key == 'P') {
            if (m_desc.page_tools) {
                print();
            }
            return true;  // elsewhere the engine's own print dialog stays shut
        }
        if (key == 'F' && m_desc.page_tools) {
            find();
            return true;
        }
        return false;
    }

    // The engine's find bar over the page (ICoreWebView2_28), with the default dialog in which
    // the user types.
    void find() {
        const auto newer = m_webview.query<ICoreWebView2_28>();
        const auto environment = m_environment_of_view.query<ICoreWebView2Environment15>();
        ComPtr<ICoreWebView2Find> finder;
        ComPtr<ICoreWebView2FindOptions> options;
        if (!newer || !environment || FAILED(newer->get_Find(finder.put())) || !finder ||
            FAILED(environment->CreateFindOptions(options.put())) || !options) {
            return;
        }
        (void)options->put_SuppressDefaultFindDialog(FALSE);
        (void)options->put_ShouldHighlightAllMatches(TRUE);
        (void)finder->Start(options.get(),
                            make_handler<ICoreWebView2FindStartCompletedHandler>(
                                [](HRESULT) { return S_OK; })  // nothing found: the bar says so
                                .get());
    }

    // The engine's print dialog for the page (ICoreWebView2_16).
    void print() {
        if (const auto newer = m_webview.query<ICoreWebView2_16>(); newer) {
            (void)newer->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER);
        }
    }

    // Downloads a page starts (ICoreWebView2_4): saved in the Downloads folder under a name of
    // their own, reserved before the engine writes; the user told where each went, or that it
    // failed. The engine's own download list never shows.
    void watch_downloads() {
        const auto newer = m_webview.query<ICoreWebView2_4>();
        if (!newer) {
            return;
        }
        EventRegistrationToken token{};
        (void)newer->add_DownloadStarting(
            make_handler<ICoreWebView2DownloadStartingEventHandler>(
                [this, alive = std::weak_ptr<bool>(m_alive)](
                    ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                    (void)args->put_Handled(TRUE);
                    if (!alive.expired()) {
                        start_download(args);
                    } else {
                        (void)args->put_Cancel(TRUE);
                    }
                    return S_OK;
                })
                .get(),
            &token);
    }

    void start_download(ICoreWebView2DownloadStartingEventArgs* args) {
        // The engine's own choice of path ends in the name the page suggested.
        LPWSTR proposed = nullptr;
        const std::string suggested_path =
            SUCCEEDED(args->get_ResultFilePath(&proposed)) ? take_string(proposed) : std::string();
        const std::wstring name = windows_file_name(plain_download_name(suggested_path));
        const std::optional<std::filesystem::path> folder = downloads_folder();
        const Options::Texts& texts = m_engine.options().texts;
        auto reserved = folder ? reserve_download(*folder, name)
                               : std::expected<std::filesystem::path, DWORD>(
                                     std::unexpected(DWORD{ERROR_PATH_NOT_FOUND}));
        ComPtr<ICoreWebView2DownloadOperation> operation;
        if (!reserved || FAILED(args->put_ResultFilePath(reserved->c_str())) ||
            FAILED(args->get_DownloadOperation(operation.put())) || !operation) {
            if (reserved) {
                (void)::DeleteFileW(reserved->c_str());
            }
            (void)args->put_Cancel(TRUE);
            m_engine.notify(texts.download_failed, to_utf8(name), nullptr);
            return;
        }
        // The file is the empty one reserved above, which only this download may fill.
        const std::filesystem::path path = *reserved;
        EventRegistrationToken token{};
        (void)operation->add_StateChanged(
            make_handler<ICoreWebView2StateChangedEventHandler>(
                [engine = &m_engine, path](ICoreWebView2DownloadOperation* download, IUnknown*) {
                    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                    if (FAILED(download->get_State(&state))) {
                        return S_OK;
                    }
                    const Options::Texts& notices = engine->options().texts;
                    const std::string file = to_utf8(path.filename().wstring());
                    if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
                        // What a failed download leaves is no file the user asked for.
                        (void)::DeleteFileW(path.c_str());
                        engine->notify(notices.download_failed, file, nullptr);
                    } else if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
                        const std::filesystem::path where = path.parent_path();
                        engine->notify(notices.download_done,
                                       file + "\n" + to_utf8(where.wstring()),
                                       [engine, where] { engine->open_folder(where); });
                    }
                    return S_OK;
                })
                .get(),
            &token);
    }

    // The engine's context menu (ICoreWebView2_11) without the entries that leave the
    // program's rules, in submenus too; in a window without the page tools, without printing.
    void watch_context_menu() {
        const auto newer = m_webview.query<ICoreWebView2_11>();
        if (!newer) {
            return;
        }
        EventRegistrationToken token{};
        (void)newer->add_ContextMenuRequested(
            make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                [this, alive = std::weak_ptr<bool>(m_alive)](
                    ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
                    if (!alive.expired() && SUCCEEDED(args->get_MenuItems(items.put())) && items) {
                        filter_menu(items.get());
                    }
                    return S_OK;  // the engine shows what is left
                })
                .get(),
            &token);
    }

    void filter_menu(ICoreWebView2ContextMenuItemCollection* items) {
        UINT32 count = 0;
        if (FAILED(items->get_Count(&count))) {
            return;
        }
        // From the end: a removal moves only the entries after it.
        for (UINT32 i = count; i-- > 0;) {
            ComPtr<ICoreWebView2ContextMenuItem> item;
            LPWSTR raw = nullptr;
            if (FAILED(items->GetValueAtIndex(i, item.put())) || !item ||
                FAILED(item->get_Name(&raw))) {
                continue;
            }
            const std::wstring name = raw != nullptr ? raw : L"";
            ::CoTaskMemFree(raw);
            const bool kept = keeps_menu_entry(menu_item_effect(name)) &&
                              (m_desc.page_tools || name != L"print");
            if (!kept) {
                (void)items->RemoveValueAtIndex(i);
                continue;
            }
            ComPtr<ICoreWebView2ContextMenuItemCollection> children;
            COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
            if (SUCCEEDED(item->get_Kind(&kind)) &&
                kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU &&
                SUCCEEDED(item->get_Children(children.put())) && children) {
                filter_menu(children.get());
            }
        }
    }

    // Only the origins the access policy may admit may notify; every other one is refused, a
    // frame of another site inside the service's pages included. Other permissions keep the
    // engine's own answer, which asks the user.
    void watch_permissions() {
        EventRegistrationToken token{};
        (void)m_webview->add_PermissionRequested(
            make_handler<ICoreWebView2PermissionRequestedEventHandler>(
                [this, alive = std::weak_ptr<bool>(m_alive)](
                    ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                    COREWEBVIEW2_PERMISSION_KIND kind{};
                    if (alive.expired() || FAILED(args->get_PermissionKind(&kind)) ||
                        kind != COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS) {
                        return S_OK;
                    }
                    (void)args->put_State(may_notify(uri_of(args))
                                              ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                              : COREWEBVIEW2_PERMISSION_STATE_DENY);
                    return S_OK;
                })
                .get(),
            &token);
    }

    [[nodiscard]] bool may_notify(const std::string& uri) const {
        const std::string origin = origin_text(uri);
        const auto& origins = m_engine.options().service_origins;
        return origin != "null" && std::find(origins.begin(), origins.end(), origin) != origins.end();
    }

    // A page's notification (ICoreWebView2_24) shows from the tray, not in the engine's own
    // window; a click on it runs the program's handler (the main window comes up).
    void watch_notifications() {
        const auto newer = m_webview.query<ICoreWebView2_24>();
        if (!newer) {
            return;
        }
        EventRegistrationToken token{};
        (void)newer->add_NotificationReceived(
            make_handler<ICoreWebView2NotificationReceivedEventHandler>(
                [this, alive = std::weak_ptr<bool>(m_alive)](
                    ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
                    (void)args->put_Handled(TRUE);
                    LPWSTR sender = nullptr;
                    ComPtr<ICoreWebView2Notification> notification;
                    const std::string origin =
                        SUCCEEDED(args->get_SenderOrigin(&sender)) ? take_string(sender) : "";
                    // Only a granted origin gets this far; the check costs nothing.
                    if (alive.expired() || !may_notify(origin) ||
                        FAILED(args->get_Notification(notification.put())) || !notification) {
                        return S_OK;
                    }
                    LPWSTR title = nullptr;
                    LPWSTR body = nullptr;
                    const std::string title_text =
                        SUCCEEDED(notification->get_Title(&title)) ? take_string(title) : "";
                    const std::string body_text =
                        SUCCEEDED(notification->get_Body(&body)) ? take_string(body) : "";
                    const Engine* engine = &m_engine;
                    m_engine.notify(title_text, body_text,
                                    [engine] { engine->notification_clicked(); });
                    (void)notification->ReportShown();
                    return S_OK;
                })
                .get(),
            &token);
    }

    // The pages follow the desktop's light or dark choice (ICoreWebView2_13's profile); without
    // a choice the engine's own default (the system's) stands.
    void apply_color_scheme() {
        const auto newer = m_webview.query<ICoreWebView2_13>();
        ComPtr<ICoreWebView2Profile> profile;
        if (!newer || FAILED(newer->get_Profile(profile.put())) || !profile) {
            return;
        }
        const std::optional<bool> dark = desktop_prefers_dark();
        (void)profile->put_PreferredColorScheme(
            !dark   ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO
            : *dark ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                    : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
    }

    void navigate_first() {
        m_first_issued = true;
        const std::string first = std::exchange(m_pending, {});
        if (const HRESULT asked = m_webview->Navigate(to_wide(first).c_str()); FAILED(asked)) {
            m_pending = first;
            report("the first navigation", asked);
        }
    }

    // The program's own pages, answered from memory, and the command bridge: both answered here
    // before any request goes out.
    void serve_own_schemes() {
        const Options::Names& names = m_engine.options().names;
        for (const std::string* scheme : {&names.asset_scheme, &names.ipc_scheme}) {
            const std::wstring filter = to_wide(*scheme) + L"://*";
            if (const HRESULT added = m_webview->AddWebResourceRequestedFilter(
                    filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
                FAILED(added)) {
                report("serving the program's own addresses", added);
            }
        }
        // Every address of the bridge's scheme goes to the bridge, whose admission refuses
        // what is not its own.
        const std::string bridge = names.ipc_scheme + ":";
        EventRegistrationToken token{};
        (void)m_webview->add_WebResourceRequested(
            make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                [this, bridge, alive = std::weak_ptr<bool>(m_alive)](
                    ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    ComPtr<ICoreWebView2WebResourceRequest> request;
                    if (alive.expired() || FAILED(args->get_Request(request.put())) || !request) {
                        return S_OK;
                    }
                    const std::string uri = uri_of(request.get());
                    if (uri.starts_with(bridge)) {
                        m_engine.answer_bridge_call(args, request.get(), m_desc.label);
                    } else if (auto response = local_response(uri); response) {
                        (void)args->put_Response(response.get());
                    }
                    return S_OK;
                })
                .get(),
            &token);
    }

    ComPtr<ICoreWebView2WebResourceResponse> local_response(const std::string& uri) const {
        const std::optional<web::Url> url = web::parse_url(uri);
        if (const std::string* page = url ? local_page(m_engine.options(), *url) : nullptr) {
            return make_response(m_engine.environment(), *page, 200,
                                 "Content-Type: text/html; charset=utf-8");
        }
        return make_response(m_engine.environment(), "Not Found", 404,
                             "Content-Type: text/plain; charset=utf-8");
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
        const NavigationStep step = decide_navigation({*url, kind, frame, gesture}, hook);
        if (step.open) {
            m_engine.open_external(*step.open);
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
        // A page's process that ends, or stops answering, and the runtime's own end.
        (void)m_webview->add_ProcessFailed(
            make_handler<ICoreWebView2ProcessFailedEventHandler>(
                [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                    if (alive.expired() || FAILED(args->get_ProcessFailedKind(&kind))) {
                        return S_OK;
                    }
                    switch (kind) {
                        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
                            page_process_ended();
                            break;
                        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                            page_unresponsive();
                            break;
                        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                            browser_ended();
                            break;
                        default:
                            break;  // a frame's, the GPU's or a helper's: the runtime recovers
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
                    if (m_offline) {
                        m_offline->loaded(current_url());
                    }
                    if (const auto hook = m_desc.page_load_hook; hook) {
                        hook(current_url());
                    }
                    return S_OK;
                })
                .get(),
            &token);
    }

    // A page of the service that could not be reached gives way to the window's stand-in (the
    // offline page, whose button loads the home route again, or the quick memo's pad), and the
    // service is tried again (win32.webview2_offline.cpp). The engine's own error page is never
    // shown.
    void show_offline_page_for(ICoreWebView2NavigationCompletedEventArgs* args) {
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (FAILED(args->get_WebErrorStatus(&status)) || !is_network_failure(status) ||
            m_loading.starts_with(m_engine.options().names.asset_scheme + ":")) {
            return;
        }
        offline().failed(m_loading);
    }

    // The window's stand-in and its tries of the service, made at the first page that could not
    // be loaded.
    OfflineWatch& offline() {
        if (!m_offline) {
            m_offline = std::make_unique<OfflineWatch>(
                m_engine.options().names.asset_scheme, m_desc.stand_in_page, m_visible,
                [this](const std::string& address) {
                    navigate_to(address, "showing the stand-in page");
                });
        }
        return *m_offline;
    }

    Engine& m_engine;
    MessageWindow m_host;
    WindowDesc m_desc;
    std::string m_pending;         // the address that the first navigation loads
    bool m_first_issued = false;   // the web view's first navigation was asked for
    std::string m_loading;         // the address of the page's navigation under way
    bool m_visible = true;         // what the window last said, for a web view made later
    bool m_focus_pending = false;  // the window took the focus before the web view existed
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    PageRecovery m_recovery;
    std::string m_reload_uri;         // the page a crashed process showed
    bool m_restart_pending = false;   // the reload timer makes the web view again
    bool m_asking = false;            // the user is being asked about an unresponsive page
    std::unique_ptr<OfflineWatch> m_offline;  // made by offline()
    ComPtr<ICoreWebView2Environment> m_environment_of_view;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
};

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

Engine::Engine(Loader loader, std::wstring user_data_folder, Options options)
    : m_loader(std::move(loader)),
      m_user_data_folder(std::move(user_data_folder)),
      m_options(std::move(options)),
      m_page_script(bridge_script(m_options.names.ipc_scheme, m_options.names.page_global)),
      m_events(m_options.page_events, m_options.allowed) {}

Engine::~Engine() = default;

void Engine::open_external(std::string_view url) const {
    if (m_app != nullptr) {
        (void)m_app->open_external(url);  // no handler for the scheme: nothing more to do
    }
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

void Engine::notify(const std::string& title, const std::string& body,
                    std::function<void()> clicked) const {
    if (m_notifier) {
        m_notifier(title, body, std::move(clicked));
    }
}

void Engine::notification_clicked() const {
    if (m_app != nullptr && m_options.on_notification_clicked) {
        const auto clicked = m_options.on_notification_clicked;
        clicked(*m_app);
    }
}

void Engine::open_folder(const std::filesystem::path& folder) const {
    // The user clicked for the folder; there is no one to tell when it cannot be shown.
    (void)::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::optional<std::filesystem::path> Engine::config_folder() const {
    if (m_app == nullptr) {
        return std::nullopt;
    }
    auto dir = m_app->config_dir();
    return dir ? std::optional(std::move(*dir)) : std::nullopt;
}

double Engine::zoom_level(std::string_view label) {
    if (!m_zoom) {
        m_zoom.emplace();
        const auto dir = config_folder();
        if (dir) {
            std::ifstream in(*dir / zoom_file_name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            *m_zoom = parse_zoom_levels(text);
        }
    }
    const auto it = m_zoom->find(label);
    return it != m_zoom->end() ? it->second : 1.0;
}

void Engine::zoom_changed(std::string_view label, double level) {
    (void)zoom_level(label);  // the file read first, so that no other window's level is lost
    if (const auto it = m_zoom->find(label);
        it != m_zoom->end() ? std::abs(it->second - level) < same_level
                            : std::abs(level - 1.0) < same_level) {
        return;
    }
    m_zoom->insert_or_assign(std::string(label), level);
    const auto dir = config_folder();
    if (!dir) {
        return;
    }
    // Written at once: a zoom step is rare, and the level should outlive a crash or a session
    // that ends without telling the program. A failed write leaves the previous levels.
    (void)base::win32::replace_file_in(*dir, to_wide(zoom_file_name),
                                       serialize_zoom_levels(*m_zoom));
}

void Engine::emit_event(std::string_view name, std::string detail_json) {
    m_events.emit(name, std::move(detail_json));
}
void Engine::forget_environment(const ComPtr<ICoreWebView2Environment>& environment) {
    if (m_stage == Stage::ready && environment.get() == m_environment.get()) {
        m_environment.reset();
        m_stage = Stage::idle;
    }
}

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
    // The program's own schemes, secure contexts like https. No origin may fetch from the
    // pages' scheme: the offline page is only ever the window's own page. The bridge's scheme
    // may be fetched from by the pages the access policy can admit, which still judges each
    // call: the service's and the program's own.
    std::vector<std::string> callers = m_options.service_origins;
    callers.push_back(asset_origin(m_options.names.asset_scheme));
    const auto options = make_environment_options(
        {CustomScheme{.name = m_options.names.asset_scheme,
                      .allowed_origins = {},
                      .treat_as_secure = true,
                      .has_authority = true},
         CustomScheme{.name = m_options.names.ipc_scheme,
                      .allowed_origins = std::move(callers),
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

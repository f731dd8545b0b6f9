// A window's page in WebView2, by feature. The core, Page (win32.webview2_page.cpp), holds the
// host window, the controller and web view and the window's first navigation. Each feature is a
// part in a file of its own, made when the web view exists: it registers its handlers on the web
// view in its constructor, holds them as EventRegistrations and goes with that web view, so that
// no handler runs for a part that has gone. Recovery, whose count of crashes outlives a web view,
// watches each web view the page makes.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/win32/win32.file.hpp"
#include "shell/navigation.hpp"
#include "shell/page_recovery.hpp"
#include "win32.handle.hpp"
#include "win32.message_window.hpp"
#include "win32.page_view.hpp"
#include "win32.webview2.hpp"
#include "win32.webview2_com.hpp"
#include "win32.webview2_offline.hpp"

namespace shell::win32::webview2 {

// The host window's timers and messages, one list for every part that sets one: a page hidden
// this long is suspended (the core); a crashed page's reload waits, and the user is asked whether
// to reload a page that stopped answering (recovery).
inline constexpr UINT_PTR suspend_timer = 1;
inline constexpr UINT_PTR reload_timer = 2;
inline constexpr UINT ask_reload_message = WM_APP + 1;

// A string that WebView2 hands over and the caller frees.
[[nodiscard]] inline std::string take_string(LPWSTR text) {
    const CoTaskMemory<wchar_t> owned(text);
    return owned ? base::win32::to_utf8(owned.get()) : std::string();
}

template <class Args>
[[nodiscard]] std::string uri_of(Args* args) {
    LPWSTR uri = nullptr;
    return SUCCEEDED(args->get_Uri(&uri)) ? take_string(uri) : std::string();
}

template <class Args>
[[nodiscard]] bool user_initiated(Args* args) {
    BOOL initiated = FALSE;
    return SUCCEEDED(args->get_IsUserInitiated(&initiated)) && initiated != FALSE;
}

class Page;

// The program's own pages, answered from memory, and the command bridge: both answered before
// any request goes out (win32.webview2_bridge.cpp).
class Bridge {
public:
    explicit Bridge(Page& page);

private:
    [[nodiscard]] ComPtr<ICoreWebView2WebResourceResponse> local_response(
        const std::string& uri) const;

    Page& m_page;
    EventRegistration<ICoreWebView2, ICoreWebView2WebResourceRequestedEventHandler> m_requested;
};

// The navigation policy's side of the page (win32.webview2_navigation.cpp): the window's own
// navigations, its frames' and its new-window requests decided before anything is fetched, a
// page of the service that could not be reached replaced by the offline page, and each page
// that loaded told to the page-load hook.
class Navigation {
public:
    explicit Navigation(Page& page);

private:
    NavigationStep::Action decide(const std::string& uri, NavigationRequest::Kind kind,
                                  NavigationRequest::Frame frame, bool gesture);
    void show_offline_page_for(ICoreWebView2NavigationCompletedEventArgs* args);

    Page& m_page;
    std::string m_loading;  // the address of the page's navigation under way
    EventRegistration<ICoreWebView2, ICoreWebView2NavigationStartingEventHandler> m_starting;
    EventRegistration<ICoreWebView2, ICoreWebView2NavigationStartingEventHandler> m_frame_starting;
    EventRegistration<ICoreWebView2, ICoreWebView2NewWindowRequestedEventHandler> m_new_window;
    EventRegistration<ICoreWebView2, ICoreWebView2NavigationCompletedEventHandler> m_completed;
};

// Page zoom (win32.webview2_zoom.cpp): the window's level from the zoom file, the zoom keys, and
// the engine's own Ctrl+wheel, whose new level is kept within the steps and written down.
class Zoom {
public:
    explicit Zoom(Page& page);
    // Runs a zoom key (with Ctrl: +, - or 0, on the main keys or the keypad); false for a key
    // that is not one.
    bool key(UINT key);

private:
    void set(double level);

    Page& m_page;
    EventRegistration<ICoreWebView2Controller, ICoreWebView2ZoomFactorChangedEventHandler>
        m_changed;
};

// The program's keys, before the page and the engine see them, and the page tools they run
// (win32.webview2_find_print.cpp): the zoom keys; in a window with the page tools, find and
// print; elsewhere the engine's own print dialog stays shut.
class PageTools {
public:
    PageTools(Page& page, Zoom& zoom);

private:
    bool tool_key(UINT key);
    void find();
    void print();

    Page& m_page;
    Zoom& m_zoom;
    EventRegistration<ICoreWebView2Controller, ICoreWebView2AcceleratorKeyPressedEventHandler>
        m_keys;
};

// Downloads a page starts (win32.webview2_downloads.cpp): saved in the Downloads folder under a
// name of their own, reserved before the engine writes; the engine follows each to its end.
class Downloads {
public:
    explicit Downloads(Page& page);

private:
    void start(ICoreWebView2DownloadStartingEventArgs* args);

    Page& m_page;
    EventRegistration<ICoreWebView2_4, ICoreWebView2DownloadStartingEventHandler> m_starting;
};

// A download under way, which the engine keeps until it has ended (a download may outlive the
// window that started it): the user is told where it went, or that it failed.
class Download {
public:
    Download(Engine& engine, ComPtr<ICoreWebView2DownloadOperation> operation,
             std::filesystem::path path);
    [[nodiscard]] bool ended() const { return m_ended; }

private:
    void state_changed(ICoreWebView2DownloadOperation* operation);

    Engine& m_engine;
    std::filesystem::path m_path;  // the file reserved for it, which only it may fill
    bool m_ended = false;
    EventRegistration<ICoreWebView2DownloadOperation, ICoreWebView2StateChangedEventHandler>
        m_state;
};

// The engine's context menu without the entries that leave the program's rules
// (win32.webview2_context_menu.cpp).
class ContextMenu {
public:
    explicit ContextMenu(Page& page);

private:
    void filter(ICoreWebView2ContextMenuItemCollection* items) const;

    Page& m_page;
    EventRegistration<ICoreWebView2_11, ICoreWebView2ContextMenuRequestedEventHandler> m_requested;
};

// The pages' notifications (win32.webview2_notifications.cpp): the permission for the origins
// the access policy may admit alone, and a page's notification shown from the tray.
class Notifications {
public:
    explicit Notifications(Page& page);

private:
    [[nodiscard]] bool may_notify(const std::string& uri) const;
    void show(ICoreWebView2NotificationReceivedEventArgs* args) const;

    Page& m_page;
    EventRegistration<ICoreWebView2, ICoreWebView2PermissionRequestedEventHandler> m_permission;
    EventRegistration<ICoreWebView2_24, ICoreWebView2NotificationReceivedEventHandler> m_received;
};

// Sets the web view's pages to the desktop's light or dark choice
// (win32.webview2_color_scheme.cpp).
void apply_color_scheme(const ComPtr<ICoreWebView2>& webview);

// What the page does when the engine's processes end (win32.webview2_recovery.cpp): a crashed
// page loads again as PageRecovery paces it, a page that stopped answering is reloaded if the
// user says so, and when the runtime's browser process ends the page makes its web view again.
class Recovery {
public:
    explicit Recovery(Page& page) : m_page(page) {}
    // Watches the processes of the page's web view (empty: of none).
    void watch(const ComPtr<ICoreWebView2>& webview);
    // Handles the host window's reload timer and reload question; false for another message.
    bool handle(UINT message, WPARAM wparam);

private:
    void page_process_ended();
    void page_unresponsive();
    void ask_reload();
    void browser_ended();
    void reload();

    Page& m_page;
    PageRecovery m_recovery;
    std::string m_reload_uri;        // the page a crashed process showed
    bool m_restart_pending = false;  // the reload timer makes the web view again
    bool m_asking = false;           // the user is being asked about an unresponsive page
    EventRegistration<ICoreWebView2, ICoreWebView2ProcessFailedEventHandler> m_failed;
};

// The parts that live as long as one web view, made in this order once it exists.
struct Features {
    explicit Features(Page& page)
        : bridge(page),
          navigation(page),
          zoom(page),
          tools(page, zoom),
          downloads(page),
          menu(page),
          notifications(page) {}

    Bridge bridge;
    Navigation navigation;
    Zoom zoom;
    PageTools tools;
    Downloads downloads;
    ContextMenu menu;
    Notifications notifications;
};

class Page final : public PageView {
public:
    Page(Engine& engine, WindowDesc desc);
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page() override;

    // The child window of parent's client area that the web view lives in.
    result<> make_host(HWND parent);
    // Makes the web view: the engine's environment first, then a controller in the host window.
    void start();

    void navigate(const web::Url& url) override;
    [[nodiscard]] std::string current_url() const override;
    [[nodiscard]] HWND hwnd() const override { return m_host.hwnd(); }
    void resize(const RECT& bounds) override;
    void set_visible(bool visible) override;
    void window_moved() override;
    void take_focus() override;
    void color_scheme_changed() override;

    // For the parts.
    [[nodiscard]] Engine& engine() const { return m_engine; }
    [[nodiscard]] const WindowDesc& desc() const { return m_desc; }
    [[nodiscard]] const ComPtr<ICoreWebView2Environment>& environment() const {
        return m_environment;
    }
    [[nodiscard]] const ComPtr<ICoreWebView2Controller>& controller() const { return m_controller; }
    [[nodiscard]] const ComPtr<ICoreWebView2>& webview() const { return m_webview; }
    // Loads uri. Until the web view's first navigation has been issued (the web view made and
    // the bridge's script taken), it only replaces the address that the first one will load:
    // issued at once, it would be followed by the first navigation to the address it replaced.
    // what names the navigation when the engine refuses it.
    void navigate_to(const std::string& uri, const char* what);
    // The runtime behind the web view has ended: the web view goes, every handler on it first,
    // and the next one the page makes loads first_uri first.
    void drop_web_view(std::string first_uri);
    // The window's stand-in and its tries of the service, made at the first page that could not
    // be loaded; a page that loaded is told to it.
    [[nodiscard]] OfflineWatch& offline();
    void loaded(const std::string& address);

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void suspend();
    void resume();
    void fit();
    void attach(HRESULT status, ICoreWebView2Controller* controller);
    void close_developer_tools();
    void navigate_first();
    void release_web_view();

    Engine& m_engine;
    MessageWindow m_host;
    WindowDesc m_desc;
    std::string m_pending;         // the address that the first navigation loads
    bool m_first_issued = false;   // the web view's first navigation was asked for
    bool m_visible = true;         // what the window last said, for a web view made later
    bool m_focus_pending = false;  // the window took the focus before the web view existed
    // The engine's and the runtime's completions cannot be taken back as a handler can: those
    // asked for this page come back through this, which ends with the page.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Recovery m_recovery;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
    std::unique_ptr<Features> m_features;     // while the web view exists
    std::unique_ptr<OfflineWatch> m_offline;  // made by offline()
};

}  // namespace shell::win32::webview2

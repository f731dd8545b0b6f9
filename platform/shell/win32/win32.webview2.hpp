// The system web view (WebView2) behind PageView: one environment for the program, made
// asynchronously when the first window asks for it, and one controller per window, hosted in a
// child window of the window's client area. The window's own navigations, its frames' and its
// new-window requests go through the navigation policy (navigation.hpp) before anything is
// fetched; a page that has loaded is reported to the window's page-load hook. Every frame gets
// the page global of the command bridge, whose calls the engine admits by the access policy.
//
// The engine is split by feature, as each window's page is (win32.webview2_page.hpp): its
// environment and pages (win32.webview2_engine.cpp), the bridge's answers
// (win32.webview2_bridge.cpp), the zoom file (win32.webview2_zoom.cpp), the notices
// (win32.webview2_notifications.cpp) and the downloads under way (win32.webview2_downloads.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/navigation.hpp"
#include "shell/page_events.hpp"
#include "shell/zoom.hpp"
#include "win32.page_view.hpp"
#include "win32.webview2_com.hpp"
#include "win32.webview2_loader.hpp"

namespace shell::win32::webview2 {

class Download;

class Engine final : public PageViews {
public:
    // user_data_folder: where the runtime keeps the profile (never beside the program, which
    // may be read-only). The options name the program's own pages, its command bridge and the
    // access policy; the engine keeps a copy.
    Engine(Loader loader, std::wstring user_data_folder, Options options);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() override;

    // The application that commands run in and that opens what the policy hands out. Given
    // before the first window; until then no page exists.
    void serve(App& app) { m_app = &app; }

    // Where the pages' notifications and the downloads' notices go (the tray); until it is
    // given, none is shown.
    using Notifier = std::function<void(const std::string& title, const std::string& body,
                                        std::function<void()> clicked)>;
    void notify_with(Notifier notifier) { m_notifier = std::move(notifier); }
    void notify(const std::string& title, const std::string& body,
                std::function<void()> clicked) const;
    // Runs the handler of a click on a page's notification.
    void notification_clicked() const;
    // Shows a folder in the desktop's file manager.
    void open_folder(const std::filesystem::path& folder) const;
    // Follows a download that a page started, saved at path, until it ends: the user is told
    // how it ended, whatever has become of the window meanwhile.
    void watch_download(ComPtr<ICoreWebView2DownloadOperation> operation,
                        std::filesystem::path path);

    // A window's page zoom, kept across starts in the zoom file of the configuration folder
    // (read when the first window asks).
    [[nodiscard]] double zoom_level(std::string_view label);
    void zoom_changed(std::string_view label, double level);

    // Runs ready with the environment once it exists (at once when it already does), or with
    // nullptr and the failure when the runtime could not start.
    using Ready = std::function<void(ICoreWebView2Environment* environment, HRESULT status)>;
    void when_ready(Ready ready);

    [[nodiscard]] const Options& options() const { return m_options; }
    // The script that gives every frame the page global, before the page's own scripts.
    [[nodiscard]] const std::string& page_script() const { return m_page_script; }
    // The runtime behind environment has ended: the next window, or the next web view made
    // again, gets a new one. An environment already replaced is left as it is.
    void forget_environment(const ComPtr<ICoreWebView2Environment>& environment);
    // The environment, once ready (else empty).
    [[nodiscard]] ICoreWebView2Environment* environment() const { return m_environment.get(); }

    // Hands a URL to the system's default handler.
    void open_external(std::string_view url) const;
    // Answers a request to the command bridge from a page of the window labelled window_label,
    // now or, for a command that answers later, through the request's deferral.
    void answer_bridge_call(ICoreWebView2WebResourceRequestedEventArgs* args,
                            ICoreWebView2WebResourceRequest* request,
                            const std::string& window_label);
    // Tells the program (Options::on_web_view_failure) that what the web view was asked for
    // failed with status; the program runs on.
    void report(std::string_view what, HRESULT status) const;

    result<std::unique_ptr<PageView>> make_page(HWND parent, const WindowDesc& desc) override;
    void emit_event(std::string_view name, std::string detail_json) override;

private:
    void start();
    [[nodiscard]] std::optional<std::filesystem::path> config_folder() const;
    void finish(ICoreWebView2Environment* environment, HRESULT status);

    Loader m_loader;
    std::wstring m_user_data_folder;
    Options m_options;
    std::string m_page_script;
    App* m_app = nullptr;
    Notifier m_notifier;
    std::optional<ZoomLevels> m_zoom;
    PageEventHub m_events;
    enum class Stage { idle, starting, ready, failed } m_stage = Stage::idle;
    HRESULT m_failure = S_OK;
    ComPtr<ICoreWebView2Environment> m_environment;
    std::vector<Ready> m_waiting;
    std::vector<std::unique_ptr<Download>> m_downloads;
};

}  // namespace shell::win32::webview2

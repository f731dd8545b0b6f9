// The system web view (WebView2) behind PageView: one environment for the program, made
// asynchronously when the first window asks for it, and one controller per window, hosted in a
// child window of the window's client area. The window's own navigations, its frames' and its
// new-window requests go through the navigation policy (navigation.hpp) before anything is
// fetched; a page that has loaded is reported to the window's page-load hook.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/navigation.hpp"
#include "win32.page_view.hpp"
#include "win32.webview2_com.hpp"
#include "win32.webview2_loader.hpp"

namespace shell::win32::webview2 {

// The program's own pages, served from memory on <scheme>://<asset_host>/ (shell.hpp).
struct LocalPages {
    std::string scheme;
    std::string offline_html;  // at /index.html, shown when the service cannot be reached
};

// Hands a URL to the system's default handler.
using OpenExternal = std::function<void(std::string_view url)>;

class Engine {
public:
    // user_data_folder: where the runtime keeps the profile (never beside the program, which
    // may be read-only); open hands URLs to the default handler.
    Engine(Loader loader, std::wstring user_data_folder, OpenExternal open, LocalPages pages);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    // Runs ready with the environment once it exists (at once when it already does), or with
    // nullptr and the failure when the runtime could not start.
    using Ready = std::function<void(ICoreWebView2Environment* environment, HRESULT status)>;
    void when_ready(Ready ready);

    [[nodiscard]] const OpenExternal& opener() const { return m_open; }
    [[nodiscard]] const LocalPages& local_pages() const { return m_pages; }
    // The offline page's address.
    [[nodiscard]] std::string offline_page() const;
    // The environment, once ready (else empty).
    [[nodiscard]] ICoreWebView2Environment* environment() const { return m_environment.get(); }

    // Makes the page of a new window inside parent (the PageViewFactory of this engine).
    result<std::unique_ptr<PageView>> make_page(HWND parent, const WindowDesc& desc);

private:
    void start();
    void finish(ICoreWebView2Environment* environment, HRESULT status);

    Loader m_loader;
    std::wstring m_user_data_folder;
    OpenExternal m_open;
    LocalPages m_pages;
    enum class Stage { idle, starting, ready, failed } m_stage = Stage::idle;
    HRESULT m_failure = S_OK;
    ComPtr<ICoreWebView2Environment> m_environment;
    std::vector<Ready> m_waiting;
};

}  // namespace shell::win32::webview2

// What a window's page does when the engine's processes end: the page's process that crashes or
// stops answering, and the runtime's browser process, which takes every web view with it.
#include "win32.webview2_page.hpp"

#include <chrono>
#include <utility>

namespace shell::win32::webview2 {

using base::win32::to_wide;

void Recovery::watch(const ComPtr<ICoreWebView2>& webview) {
    if (!webview) {
        m_failed.reset();
        return;
    }
    m_failed = {webview, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                    if (FAILED(args->get_ProcessFailedKind(&kind))) {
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
                            browser_ended();  // this handler goes with the web view
                            break;
                        default:
                            break;  // a frame's, the GPU's or a helper's: the runtime recovers
                    }
                    return S_OK;
                }};
}

bool Recovery::handle(UINT message, WPARAM wparam) {
    if (message == WM_TIMER && wparam == reload_timer) {
        (void)::KillTimer(m_page.hwnd(), reload_timer);
        if (std::exchange(m_restart_pending, false)) {
            m_page.start();
        } else {
            reload();
        }
        return true;
    }
    if (message == ask_reload_message) {
        ask_reload();
        return true;
    }
    return false;
}

// The page's process ended (a crash, or the system ended it): the window loads its page again,
// as PageRecovery paces it, instead of staying blank.
void Recovery::page_process_ended() {
    (void)::KillTimer(m_page.hwnd(), reload_timer);
    m_reload_uri = m_page.current_url();
    const RecoveryStep step = m_recovery.ended(PageRecovery::Clock::now());
    if (step.action == RecoveryStep::Action::give_up) {
        m_page.navigate_to(m_page.offline().stand_in(m_reload_uri.empty() ? m_page.desc().url.href()
                                                                          : m_reload_uri),
                           "showing the stand-in page");
    } else if (step.delay.count() == 0) {
        reload();
    } else {
        (void)::SetTimer(m_page.hwnd(), reload_timer, static_cast<UINT>(step.delay.count()),
                         nullptr);
    }
}

void Recovery::reload() {
    m_page.navigate_to(m_reload_uri.empty() ? m_page.desc().url.href() : m_reload_uri, "a reload");
}

// The page stopped answering. The runtime says so again while it stays so; the user is asked
// once at a time, outside the engine's event.
void Recovery::page_unresponsive() {
    if (!m_asking) {
        m_asking = true;
        (void)::PostMessageW(m_page.hwnd(), ask_reload_message, 0, 0);
    }
}

void Recovery::ask_reload() {
    const Options& options = m_page.engine().options();
    const std::wstring text = to_wide(options.texts.page_unresponsive);
    const std::wstring title = to_wide(options.names.display_name);
    const int answer = ::MessageBoxW(::GetAncestor(m_page.hwnd(), GA_ROOT), text.c_str(),
                                     title.c_str(), MB_YESNO | MB_ICONWARNING);
    m_asking = false;
    if (answer == IDYES && m_page.webview()) {
        (void)m_page.webview()->Reload();
    }
}

// The runtime's browser process ended, and every web view of its environment with it: the window
// makes its web view again, on the page it showed. Paced like a page's crash, and past that once
// a span, on the offline page.
void Recovery::browser_ended() {
    const std::string last = m_page.current_url();
    const RecoveryStep step = m_recovery.ended(PageRecovery::Clock::now());
    const bool give_up = step.action == RecoveryStep::Action::give_up;
    m_page.drop_web_view(give_up ? m_page.offline().stand_in(last) : last);
    const auto delay =
        give_up ? std::chrono::duration_cast<std::chrono::milliseconds>(PageRecovery::span)
                : step.delay;
    if (delay.count() == 0) {
        m_page.start();
    } else {
        m_restart_pending = true;
        (void)::SetTimer(m_page.hwnd(), reload_timer, static_cast<UINT>(delay.count()), nullptr);
    }
}

}  // namespace shell::win32::webview2

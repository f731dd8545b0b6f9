// The navigation policy on WebView2's events: the window's own page, its frames and the pages'
// requests for new windows, each translated into decide_navigation's question and its one answer
// applied; a page of the service that could not be reached gives way to the offline page.
#include "win32.webview2_page.hpp"

#include <optional>
#include <utility>

namespace shell::win32::webview2 {
namespace {

using base::win32::to_wide;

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

}  // namespace

Navigation::Navigation(Page& page) : m_page(page) {
    const ComPtr<ICoreWebView2>& webview = page.webview();
    // The window's own page. WebView2 asks before anything is sent, redirects included.
    m_starting = {
        webview, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            std::string uri = uri_of(args);
            if (decide(uri, NavigationRequest::Kind::navigation, NavigationRequest::Frame::main,
                       user_initiated(args)) != NavigationStep::Action::load) {
                (void)args->put_Cancel(TRUE);
            } else {
                m_loading = std::move(uri);
            }
            return S_OK;
        }};
    // Frames inside the page load what the policy lets frames load, in place.
    m_frame_starting = {webview, &ICoreWebView2::add_FrameNavigationStarting,
                        &ICoreWebView2::remove_FrameNavigationStarting,
                        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                            if (decide(uri_of(args), NavigationRequest::Kind::navigation,
                                       NavigationRequest::Frame::sub,
                                       user_initiated(args)) != NavigationStep::Action::load) {
                                (void)args->put_Cancel(TRUE);
                            }
                            return S_OK;
                        }};
    // No window of the engine's own ever opens: the request is always handled here, and what
    // the policy hands on goes to the default handler.
    m_new_window = {webview, &ICoreWebView2::add_NewWindowRequested,
                    &ICoreWebView2::remove_NewWindowRequested,
                    [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                        (void)args->put_Handled(TRUE);
                        (void)decide(uri_of(args), NavigationRequest::Kind::new_window,
                                     NavigationRequest::Frame::unknown, user_initiated(args));
                        return S_OK;
                    }};
    m_completed = {webview, &ICoreWebView2::add_NavigationCompleted,
                   &ICoreWebView2::remove_NavigationCompleted,
                   [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                       BOOL success = FALSE;
                       if (FAILED(args->get_IsSuccess(&success))) {
                           return S_OK;
                       }
                       if (success == FALSE) {
                           show_offline_page_for(args);
                           return S_OK;
                       }
                       m_page.loaded(m_page.current_url());
                       if (const auto hook = m_page.desc().page_load_hook; hook) {
                           hook(m_page.current_url());
                       }
                       return S_OK;
                   }};
}

// The policy's answer for a request; the step's URL goes to the default handler.
NavigationStep::Action Navigation::decide(const std::string& uri, NavigationRequest::Kind kind,
                                          NavigationRequest::Frame frame, bool gesture) {
    const std::optional<web::Url> url = web::parse_url(uri);
    if (!url) {
        return NavigationStep::Action::cancel;
    }
    // A copy, so that a hook which replaces or ends this window does not run from freed memory.
    const NavigationHook hook = m_page.desc().navigation_hook;
    const NavigationStep step = decide_navigation({*url, kind, frame, gesture}, hook);
    if (step.open) {
        m_page.engine().open_external(*step.open);
    }
    return step.action;
}

// A page of the service that could not be reached gives way to the window's stand-in (the
// offline page, whose button loads the home route again, or the quick memo's pad), and the
// service is tried again (win32.webview2_offline.cpp). The engine's own error page is never
// shown.
void Navigation::show_offline_page_for(ICoreWebView2NavigationCompletedEventArgs* args) {
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_WebErrorStatus(&status)) || !is_network_failure(status) ||
        m_loading.starts_with(m_page.engine().options().names.asset_scheme + ":")) {
        return;
    }
    m_page.offline().failed(m_loading);
}

}  // namespace shell::win32::webview2

// The pages' notifications: only the origins the access policy may admit may notify, and a
// page's notification (ICoreWebView2_24) shows from the tray, not in the engine's own window; a
// click on it runs the program's handler (the main window comes up). The downloads' notices go
// the same way.
#include "win32.webview2_page.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace shell::win32::webview2 {
namespace {

// The serialised origin of an address ("https://host"), or "null".
std::string origin_text(const std::string& uri) {
    const std::optional<web::Url> url = web::parse_url(uri);
    return url ? web::origin_of(*url).serialize() : std::string("null");
}

}  // namespace

Notifications::Notifications(Page& page) : m_page(page) {
    // Every origin but the admitted ones is refused, a frame of another site inside the
    // service's pages included. Other permissions keep the engine's own answer, which asks the
    // user.
    m_permission = {page.webview(), &ICoreWebView2::add_PermissionRequested,
                    &ICoreWebView2::remove_PermissionRequested,
                    [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                        COREWEBVIEW2_PERMISSION_KIND kind{};
                        if (FAILED(args->get_PermissionKind(&kind)) ||
                            kind != COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS) {
                            return S_OK;
                        }
                        (void)args->put_State(may_notify(uri_of(args))
                                                  ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                  : COREWEBVIEW2_PERMISSION_STATE_DENY);
                        return S_OK;
                    }};
    m_received = {page.webview().try_query<ICoreWebView2_24>(),
                  &ICoreWebView2_24::add_NotificationReceived,
                  &ICoreWebView2_24::remove_NotificationReceived,
                  [this](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
                      (void)args->put_Handled(TRUE);
                      show(args);
                      return S_OK;
                  }};
}

bool Notifications::may_notify(const std::string& uri) const {
    const std::string origin = origin_text(uri);
    const auto& origins = m_page.engine().options().service_origins;
    return origin != "null" && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

void Notifications::show(ICoreWebView2NotificationReceivedEventArgs* args) const {
    LPWSTR sender = nullptr;
    ComPtr<ICoreWebView2Notification> notification;
    const std::string origin =
        SUCCEEDED(args->get_SenderOrigin(&sender)) ? take_string(sender) : "";
    // Only a granted origin gets this far; the check costs nothing.
    if (!may_notify(origin) || FAILED(args->get_Notification(notification.put())) ||
        !notification) {
        return;
    }
    LPWSTR title = nullptr;
    LPWSTR body = nullptr;
    const std::string title_text =
        SUCCEEDED(notification->get_Title(&title)) ? take_string(title) : "";
    const std::string body_text = SUCCEEDED(notification->get_Body(&body)) ? take_string(body) : "";
    const Engine* engine = &m_page.engine();
    engine->notify(title_text, body_text, [engine] { engine->notification_clicked(); });
    (void)notification->ReportShown();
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

}  // namespace shell::win32::webview2

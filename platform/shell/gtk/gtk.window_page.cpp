// A window's page: the navigation policy applied to WebKit's decisions, page-load reports, and
// the offline page shown when the service cannot be reached.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "gtk.internal.hpp"

namespace shell::gtk {
namespace {

// Whether a main-frame load failed because the service could not be reached: the connection,
// the name lookup, TLS or the HTTP exchange failed. A cancelled load and one that the navigation
// policy stopped (errors of WebKit's policy domain) are not.
bool is_network_failure(const GError* error) {
    if (error == nullptr) {
        return false;
    }
    if (error->domain == webkit_network_error_quark()) {
        return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
               error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
    }
    if (error->domain == G_IO_ERROR) {
        return error->code != G_IO_ERROR_CANCELLED;
    }
    return error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR ||
           error->domain == SOUP_SESSION_ERROR;
}

}  // namespace

OfflineWatch& GtkShellWindow::offline() {
    if (m_offline == nullptr) {
        m_offline = std::make_unique<OfflineWatch>(
            as<GtkWidget>(m_window), m_app.options().names.asset_scheme, m_desc.stand_in_page,
            [this](const std::string& address) {
                webkit_web_view_load_uri(m_view, address.c_str());
            });
    }
    return *m_offline;
}

NavigationStep::Action GtkShellWindow::apply_navigation(const std::string& uri,
                                                        NavigationRequest::Kind kind,
                                                        NavigationRequest::Frame frame,
                                                        bool user_gesture) {
    const std::optional<web::Url> url = web::parse_url(uri);
    if (!url) {
        return NavigationStep::Action::cancel;
    }
    // A copy, so that a hook which replaces or ends this window does not run from freed memory.
    const NavigationHook hook = m_desc.navigation_hook;
    const NavigationStep step = decide_navigation({*url, kind, frame, user_gesture}, hook);
    if (step.open) {
        (void)m_app.open_external(*step.open);  // nothing to tell the page if no handler runs
    }
    return step.action;
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, GtkShellWindow* self) {
    auto* window = self;
    // The decision object is WebKit's, so it stays valid whatever the hook does to this window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only now does WebKit say which frame a navigation is for.
        auto* response = as<WebKitResponsePolicyDecision>(decision);
        const gchar* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const auto frame = webkit_response_policy_decision_is_main_frame_main_resource(response)
                               ? NavigationRequest::Frame::main
                               : NavigationRequest::Frame::sub;
        if (window->apply_navigation(uri != nullptr ? uri : "", NavigationRequest::Kind::navigation,
                                     frame, false) != NavigationStep::Action::cancel) {
            return FALSE;  // WebKit's own handling: show it, or refuse what it cannot show
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        as<WebKitNavigationPolicyDecision>(decision));
    const gchar* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri != nullptr ? raw_uri : "";
    const auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                          ? NavigationRequest::Kind::new_window
                          : NavigationRequest::Kind::navigation;
    // WebKit asks before the request for every frame alike, without saying which.
    switch (window->apply_navigation(uri, kind, NavigationRequest::Frame::unknown,
                                     webkit_navigation_action_is_user_gesture(action) != FALSE)) {
        case NavigationStep::Action::cancel:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case NavigationStep::Action::load_in_frame: {
            // WebKit's content rules know the frame before the request goes out: once they stop
            // the address as a page, a frame may go on and load it, while the page's own load
            // fails unsent and on_load_failed hands the address out. Should the rules fail, the
            // response decides as before, after the page's request was sent.
            auto held =
                std::shared_ptr<WebKitPolicyDecision>(retain(decision).release(), GObjectUnref{});
            window->m_app.frame_only().add(
                uri, [held](bool) { webkit_policy_decision_use(held.get()); });
            return TRUE;
        }
        case NavigationStep::Action::load:
        case NavigationStep::Action::decide_on_response:
            webkit_policy_decision_use(decision);
            return TRUE;
    }
    return FALSE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, GtkShellWindow*) {
    return nullptr;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, GtkShellWindow* self) {
    auto* window = self;
    if (event == WEBKIT_LOAD_STARTED) {
        window->m_load_failed = false;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    if (window->m_load_failed) {
        // A failed load also ends in "finished"; it is no page load to report, and when it
        // failed for want of a network the window shows its stand-in in its place.
        if (const auto intended = std::exchange(window->m_offline_for, std::nullopt)) {
            window->offline().failed(*intended);
        }
        return;
    }
    if (window->m_offline != nullptr) {
        window->m_offline->loaded(window->current_url());
    }
    if (window->m_desc.page_load_hook) {
        const auto hook = window->m_desc.page_load_hook;
        hook(window->current_url());
    }
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        GtkShellWindow* self) {
    auto* window = self;
    window->m_load_failed = true;
    // The navigation policy stopped the page on its response, and handed out what it hands out
    // then: deciding again would open the address a second time.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) != FALSE) {
        return TRUE;
    }
    // A foreign address that only a frame may load (see decide_navigation), stopped unsent as the
    // page, or one let through before anyone could tell whether the page or a frame asked that
    // failed before its response: it is the window's own navigation, and goes to the default
    // handler as such.
    if (uri != nullptr && window->apply_navigation(uri, NavigationRequest::Kind::navigation,
                                                   NavigationRequest::Frame::main,
                                                   false) == NavigationStep::Action::cancel) {
        return TRUE;
    }
    const bool offline_itself =
        uri != nullptr &&
        std::string_view(uri).starts_with(window->m_app.options().names.asset_scheme + ":");
    if (is_network_failure(error) && !offline_itself) {
        window->m_offline_for = std::string(uri != nullptr ? uri : window->m_desc.url.href());
    }
    // The engine's own error page is never shown: it would be reported as a loaded page under
    // the failed address, and it is an English page inside a Korean program.
    return TRUE;
}

void GtkShellWindow::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      GtkShellWindow* self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;  // the program never ends a page's process itself
    }
    // Without this the window would stay blank until the user navigates, which a crashed page
    // cannot let them do.
    auto* window = self;
    window->cancel_reload();
    // Now, while the view still holds it: WebKit forgets the page's address once it has told
    // everyone that the process ended.
    window->m_reload_uri = window->current_url();
    const RecoveryStep step = window->m_recovery.ended(PageRecovery::Clock::now());
    if (step.action == RecoveryStep::Action::give_up) {
        const std::string intended =
            window->m_reload_uri.empty() ? window->m_desc.url.href() : window->m_reload_uri;
        webkit_web_view_load_uri(window->m_view, window->offline().stand_in(intended).c_str());
        return;
    }
    if (step.delay.count() == 0) {
        window->reload_page();
        return;
    }
    window->m_reload_source = g_timeout_add(
        static_cast<guint>(step.delay.count()),
        [](gpointer data) -> gboolean {
            auto* waiting = static_cast<GtkShellWindow*>(data);
            waiting->m_reload_source = 0;
            waiting->reload_page();
            return G_SOURCE_REMOVE;
        },
        window);
}

void GtkShellWindow::reload_page() {
    const std::string uri = m_reload_uri.empty() ? m_desc.url.href() : m_reload_uri;
    webkit_web_view_load_uri(m_view, uri.c_str());
}

void GtkShellWindow::cancel_reload() {
    if (m_reload_source != 0) {
        g_source_remove(m_reload_source);
        m_reload_source = 0;
    }
}

}  // namespace shell::gtk

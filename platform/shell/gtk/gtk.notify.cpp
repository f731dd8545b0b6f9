// Desktop notifications through GIO, which speaks to the notification portal where present,
// else to the desktop's notification service; and what a click on one does.
#include "gtk.internal.hpp"

BASE_GLIB_GTYPE(GActionMap, g_action_map_get_type);
BASE_GLIB_GTYPE(GAction, g_action_get_type);

namespace shell::gtk {
namespace {

constexpr const char* open_folder_action = "open-download-folder";
constexpr const char* page_notice_action = "page-notification";

void on_open_folder(GSimpleAction*, GVariant* target, GtkShellApp* app) {
    if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) {
        return;
    }
    // The user clicked for the folder; there is no one to tell when no file manager runs.
    (void)app->open_external(g_variant_get_string(target, nullptr));
}

void on_page_notice(GSimpleAction*, GVariant*, GtkShellApp* app) {
    if (const auto clicked = app->options().on_notification_clicked) {
        clicked(*app);
    }
}

// WebKit asks for the permissions of a new web process before it starts. Only the origins the
// program names may notify; WebKit then never asks for them, and refuses every other origin
// through on_permission_request, frames of other sites inside the service's pages included.
void on_initialize_permissions(WebKitWebContext* context, GtkShellApp* app) {
    GList* allowed = nullptr;
    for (const std::string& origin : app->options().service_origins) {
        WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.c_str());
        allowed = g_list_prepend(allowed, security);
    }
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, [](gpointer origin) {
        webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin));
    });
}

}  // namespace

void GtkShellApp::add_notification_actions() {
    auto open_folder = adopt(g_simple_action_new(open_folder_action, G_VARIANT_TYPE_STRING));
    connect(open_folder.get(), "activate", &on_open_folder, this);
    g_action_map_add_action(as<GActionMap>(m_application), as<GAction>(open_folder.get()));
    auto page_notice = adopt(g_simple_action_new(page_notice_action, nullptr));
    connect(page_notice.get(), "activate", &on_page_notice, this);
    g_action_map_add_action(as<GActionMap>(m_application), as<GAction>(page_notice.get()));
    connect(m_context.get(), "initialize-notification-permissions", &on_initialize_permissions,
            this);
}

void GtkShellApp::remove_notification_actions() {
    g_action_map_remove_action(as<GActionMap>(m_application), open_folder_action);
    g_action_map_remove_action(as<GActionMap>(m_application), page_notice_action);
}

void GtkShellApp::notify_page(WebKitNotification* notification) {
    const auto notice = adopt(g_notification_new(webkit_notification_get_title(notification)));
    g_notification_set_body(notice.get(), webkit_notification_get_body(notification));
    g_notification_set_default_action(notice.get(),
                                      (std::string("app.") + page_notice_action).c_str());
    // A page's notice with a tag replaces the earlier one of the same tag, as in a browser.
    const gchar* tag = webkit_notification_get_tag(notification);
    const std::string id = tag != nullptr && *tag != '\0'
                               ? "page-tag-" + std::string(tag)
                               : "page-" + std::to_string(webkit_notification_get_id(notification));
    g_application_send_notification(m_application, id.c_str(), notice.get());
}

gboolean GtkShellWindow::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                              GtkShellWindow* self) {
    // Only a page of an origin granted in on_initialize_permissions gets this far.
    self->m_app.notify_page(notification);
    return TRUE;
}

gboolean GtkShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                               GtkShellWindow*) {
    if (g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(request),
                                   webkit_notification_permission_request_get_type()) == FALSE) {
        return FALSE;  // WebKit's own answer, which refuses
    }
    // The granted origins never ask (see on_initialize_permissions); whoever asks is another.
    webkit_permission_request_deny(request);
    return TRUE;
}

void GtkShellApp::notify(const std::string& title, const std::string& body,
                         const std::optional<std::string>& folder_uri) {
    const auto notification = adopt(g_notification_new(title.c_str()));
    g_notification_set_body(notification.get(), body.c_str());
    if (folder_uri) {
        g_notification_set_default_action_and_target_value(
            notification.get(), (std::string("app.") + open_folder_action).c_str(),
            g_variant_new_string(folder_uri->c_str()));
    }
    // A fresh identifier each time: every download is its own notice, none replaces another.
    const std::string id = "notice-" + std::to_string(++m_notices);
    g_application_send_notification(m_application, id.c_str(), notification.get());
}

}  // namespace shell::gtk

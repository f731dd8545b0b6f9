// Desktop notifications through GIO, which speaks to the notification portal where present,
// else to the desktop's notification service; and what a click on one does.
#include "gtk.internal.hpp"

BASE_GLIB_GTYPE(GActionMap, g_action_map_get_type);
BASE_GLIB_GTYPE(GAction, g_action_get_type);

namespace shell::gtk {
namespace {

constexpr const char* open_folder_action = "open-download-folder";

void on_open_folder(GSimpleAction*, GVariant* target, GtkShellApp* app) {
    if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) {
        return;
    }
    // The user clicked for the folder; there is no one to tell when no file manager runs.
    (void)app->open_external(g_variant_get_string(target, nullptr));
}

}  // namespace

void GtkShellApp::add_notification_actions() {
    auto open_folder = adopt(g_simple_action_new(open_folder_action, G_VARIANT_TYPE_STRING));
    connect(open_folder.get(), "activate", &on_open_folder, this);
    g_action_map_add_action(as<GActionMap>(m_application), as<GAction>(open_folder.get()));
}

void GtkShellApp::remove_notification_actions() {
    g_action_map_remove_action(as<GActionMap>(m_application), open_folder_action);
}

}  // namespace shell::gtk

/*
 * Sorts each stock entry of a WebKit menu by what choosing it would do, lets keeps_menu_entry
 * judge that effect, and removes the rejected entries from the menu in place, submenus included.
 */
#include "gtk.context_menu.hpp"

#include <vector>

namespace shell::gtk {

MenuEntryEffect menu_action_effect(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return MenuEntryEffect::new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return MenuEntryEffect::save_to_disk;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return MenuEntryEffect::inspector;
        // Separators and custom entries land here too, as does an action WebKit adds later: one
        // that opens a window or saves a file must be listed above to be treated as such.
        default:
            return MenuEntryEffect::in_page;
    }
}

bool keeps_menu_action(WebKitContextMenuAction action) {
    return keeps_menu_entry(menu_action_effect(action));
}

void filter_context_menu(WebKitContextMenu* menu) {
    // Collected first: removing while walking the menu's own list would skip entries.
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        if (!keeps_menu_action(webkit_context_menu_item_get_stock_action(item))) {
            dropped.push_back(item);
        } else if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
            // Reached only for an entry that stays, since a dropped one takes its submenu along.
            // The parent entry remains even if this empties its submenu.
            filter_context_menu(submenu);
        }
    }
    // The pointers are borrowed: the menu's own reference keeps each item alive until its removal
    // here.
    for (WebKitContextMenuItem* item : dropped) {
        webkit_context_menu_remove(menu, item);
    }
}

}  // namespace shell::gtk

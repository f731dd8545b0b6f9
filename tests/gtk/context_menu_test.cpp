#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "shell/gtk/gtk.context_menu.hpp"

namespace shell::gtk {
namespace {

// The entries that would go around the navigation policy or the program's downloads.
const std::set<WebKitContextMenuAction> forbidden = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
};

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> actions;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
        actions.push_back(webkit_context_menu_item_get_stock_action(
            static_cast<WebKitContextMenuItem*>(it->data)));
    }
    return actions;
}

// A menu of every stock entry WebKit has (one nested in a submenu as well) loses exactly the
// forbidden ones, at both levels; copy, paste, select all, the spelling entries and "open link"
// stay, in their order.
TEST(ContextMenu, DropsExactlyTheEntriesThatBypassThePolicy) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    WebKitContextMenu* submenu = webkit_context_menu_new();
    std::vector<WebKitContextMenuAction> kept;
    for (int value = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;
         value <= WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT; ++value) {
        const auto action = static_cast<WebKitContextMenuAction>(value);
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
        if (!forbidden.contains(action)) kept.push_back(action);
    }
    webkit_context_menu_append(submenu, webkit_context_menu_item_new_from_stock_action(
                                            WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT));
    webkit_context_menu_append(
        submenu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu("more", submenu));
    kept.push_back(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM);  // what WebKit calls a submenu entry

    filter_context_menu(menu);
    EXPECT_EQ(actions_of(menu), kept);
    EXPECT_EQ(actions_of(submenu),
              std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_COPY});
    for (const auto action :
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
          WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
          WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING}) {
        EXPECT_TRUE(keeps_menu_action(action)) << action;
    }
    g_object_unref(menu);
}

}  // namespace
}  // namespace shell::gtk

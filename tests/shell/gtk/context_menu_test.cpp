#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "shell/gtk/gtk.context_menu.hpp"

namespace shell::gtk {
namespace {

// What each of WebKit's stock entries does when chosen, as WebKit documents the action. The
// program's rules say what may come of a page: it is shown in the program's windows under the
// navigation policy, and nothing of it opens a window of its own, is written to disk unless the
// page itself starts a download, or opens the web inspector.
enum class Effect {
    in_page,        // edits, selects, navigates or plays in the page itself; the policy applies
    clipboard,      // copies something to the clipboard
    text_tools,     // spelling, fonts, input methods and emoji for the field being edited
    new_window,     // shows a link, frame, image or media in a window of WebKit's own making
    saves_to_disk,  // saves what a link, image or media points at, unasked by the page
    inspector,      // opens the web inspector
};

bool leaves_the_rules(Effect effect) {
    return effect == Effect::new_window || effect == Effect::saves_to_disk ||
           effect == Effect::inspector;
}

// Every stock action from WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK to the last one, each with its
// effect; the test checks below that none is missing.
const std::map<WebKitContextMenuAction, Effect> effects = {
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, Effect::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, Effect::saves_to_disk},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, Effect::clipboard},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, Effect::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, Effect::saves_to_disk},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, Effect::clipboard},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, Effect::clipboard},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, Effect::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, Effect::clipboard},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, Effect::clipboard},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_BOLD, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_ITALIC, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_OUTLINE, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, Effect::inspector},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, Effect::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, Effect::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, Effect::clipboard},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, Effect::clipboard},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, Effect::in_page},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, Effect::saves_to_disk},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, Effect::saves_to_disk},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, Effect::text_tools},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, Effect::in_page},
};

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> actions;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
        actions.push_back(webkit_context_menu_item_get_stock_action(
            static_cast<WebKitContextMenuItem*>(it->data)));
    }
    return actions;
}

// A real menu of every stock entry, the whole set again in a submenu, goes through the
// program's filter: at both levels exactly the entries whose effect leaves the program's rules
// are gone, and the others stay in their order.
TEST(ContextMenu, DropsExactlyTheEntriesThatLeaveTheProgramsRules) {
    const auto first = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;
    const auto last = WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT;
    ASSERT_EQ(effects.size(), static_cast<std::size_t>(last - first + 1))
        << "a stock action has no effect stated";

    WebKitContextMenu* menu = webkit_context_menu_new();
    WebKitContextMenu* submenu = webkit_context_menu_new();
    std::vector<WebKitContextMenuAction> kept;
    for (const auto& [action, effect] : effects) {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
        webkit_context_menu_append(submenu, webkit_context_menu_item_new_from_stock_action(action));
        if (!leaves_the_rules(effect)) {
            kept.push_back(action);
        }
        EXPECT_EQ(keeps_menu_action(action), !leaves_the_rules(effect)) << action;
    }
    webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu("more", submenu));

    filter_context_menu(menu);
    std::vector<WebKitContextMenuAction> kept_with_submenu = kept;
    kept_with_submenu.push_back(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM);  // the submenu's own entry
    EXPECT_EQ(actions_of(menu), kept_with_submenu);
    EXPECT_EQ(actions_of(submenu), kept);
    g_object_unref(menu);
}

}  // namespace
}  // namespace shell::gtk

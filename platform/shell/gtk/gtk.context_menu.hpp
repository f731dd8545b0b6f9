// The page's context menu without the entries that would go around the navigation policy.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/context_menu.hpp"

namespace shell::gtk {

// What an entry of WebKit's stock menu does when chosen, as WebKit documents its action.
[[nodiscard]] MenuEntryEffect menu_action_effect(WebKitContextMenuAction action);

// Whether an entry of WebKit's stock menu stays (keeps_menu_entry of its effect).
[[nodiscard]] bool keeps_menu_action(WebKitContextMenuAction action);

// Removes the entries that do not stay, in submenus too.
void filter_context_menu(WebKitContextMenu* menu);

}  // namespace shell::gtk

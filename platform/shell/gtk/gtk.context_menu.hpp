// The page's context menu without the entries that would go around the navigation policy.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Whether an entry of WebKit's stock menu stays. Gone are those that open a link, frame, image
// or media in a new window, save one to disk behind the program's download handling, or open the
// inspector; "open link" stays, as it navigates the page and the navigation policy decides (a
// foreign link goes to the default handler).
[[nodiscard]] bool keeps_menu_action(WebKitContextMenuAction action);

// Removes the entries that do not stay, in submenus too.
void filter_context_menu(WebKitContextMenu* menu);

}  // namespace shell::gtk

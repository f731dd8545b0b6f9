// The page's context menu without the entries that would go around the program's rules: a
// decision both backends make, each on the effect of its engine's own entries.
#pragma once

namespace shell {

// What an entry of a web view's own context menu does when chosen.
enum class MenuEntryEffect {
    in_page,       // edits, copies, selects or navigates in the page; the navigation policy applies
    new_window,    // shows a link, frame, image or media in a window of the engine's own making
    save_to_disk,  // saves what a link, image, media or the page points at, unasked by the page
    inspector,     // opens the engine's developer tools
};

// Whether an entry of that effect stays in the menu. "Open link" stays, as it navigates the page
// and the navigation policy decides (a foreign link goes to the default handler); the program
// saves only what a page itself starts as a download, into the download folder.
[[nodiscard]] bool keeps_menu_entry(MenuEntryEffect effect);

}  // namespace shell

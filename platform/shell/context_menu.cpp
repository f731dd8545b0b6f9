/*
 * In-page entries stay; the other three effects, and a value outside the enumeration, are refused.
 */
#include "context_menu.hpp"

namespace shell {

bool keeps_menu_entry(MenuEntryEffect effect) {
    switch (effect) {
        case MenuEntryEffect::new_window:
        case MenuEntryEffect::save_to_disk:
        case MenuEntryEffect::inspector:
            return false;
        case MenuEntryEffect::in_page:
            return true;
    }
    return false;
}

}  // namespace shell

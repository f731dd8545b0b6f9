#include <gtest/gtest.h>

#include "shell/context_menu.hpp"

namespace shell {
namespace {

// Each effect an engine's menu entry can have, against the program's rules: nothing of a page
// opens a window of the engine's own, is saved behind the download handling, or opens the
// developer tools; what stays in the page stays in the menu.
TEST(ContextMenu, KeepsOnlyTheEntriesThatStayInThePage) {
    const struct {
        MenuEntryEffect effect;
        bool kept;
    } cases[] = {
        {MenuEntryEffect::in_page, true},
        {MenuEntryEffect::new_window, false},
        {MenuEntryEffect::save_to_disk, false},
        {MenuEntryEffect::inspector, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keeps_menu_entry(c.effect), c.kept) << static_cast<int>(c.effect);
    }
}

}  // namespace
}  // namespace shell

#include <gtest/gtest.h>

#include "shell/gtk/gtk.find_bar.hpp"

namespace shell::gtk {
namespace {

// Enter and Shift+Enter walk round the matches as the search itself wraps; the bar says where.
TEST(FindBar, CountsRoundTheMatches) {
    EXPECT_EQ(step_match(1, 3, false), 2U);
    EXPECT_EQ(step_match(3, 3, false), 1U);
    EXPECT_EQ(step_match(1, 3, true), 3U);
    EXPECT_EQ(step_match(2, 3, true), 1U);
    EXPECT_EQ(step_match(0, 0, false), 0U);
    EXPECT_EQ(step_match(0, 0, true), 0U);

    EXPECT_EQ(find_count_text("needle", 2, 12), "2/12");
    EXPECT_EQ(find_count_text("needle", 0, 0), "0/0");
    EXPECT_EQ(find_count_text("", 0, 0), "");
}

}  // namespace
}  // namespace shell::gtk

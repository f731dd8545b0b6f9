#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/zoom.hpp"

namespace shell {
namespace {

// Stepping in from the smallest level visits every step once and stops at the largest, and
// stepping out walks the same way back; levels between steps go to the neighbour, not past it.
TEST(Zoom, StepsLikeABrowser) {
    double level = zoom_steps.front();
    std::vector<double> visited = {level};
    for (std::size_t i = 0; i < zoom_steps.size() + 2; ++i) {
        level = zoom_in(level);
        if (level != visited.back()) visited.push_back(level);
    }
    EXPECT_EQ(visited, std::vector<double>(zoom_steps.begin(), zoom_steps.end()));
    for (std::size_t i = 0; i < zoom_steps.size() + 2; ++i) level = zoom_out(level);
    EXPECT_EQ(level, zoom_steps.front());

    EXPECT_EQ(zoom_in(1.0), 1.1);
    EXPECT_EQ(zoom_out(1.0), 0.9);
    EXPECT_EQ(zoom_in(1.2), 1.25);
    EXPECT_EQ(zoom_out(1.2), 1.1);
    EXPECT_EQ(zoom_in(0.6700001), 0.8);  // a web view's own double for a step is that step
    EXPECT_EQ(zoom_out(0.6699999), 0.5);
}

// The file keeps each window's level; a bad entry costs only that window its level.
TEST(Zoom, FileKeepsGoodEntriesOnly) {
    const ZoomLevels levels = {{"main", 1.25}, {"quick", 0.8}};
    EXPECT_EQ(parse_zoom_levels(serialize_zoom_levels(levels)), levels);

    EXPECT_TRUE(parse_zoom_levels("").empty());
    EXPECT_TRUE(parse_zoom_levels("[1.5]").empty());
    EXPECT_EQ(parse_zoom_levels(R"({"main": "1.5", "quick": 1.5, "a": 9, "b": 0, "c": null})"),
              (ZoomLevels{{"quick", 1.5}}));
}

}  // namespace
}  // namespace shell

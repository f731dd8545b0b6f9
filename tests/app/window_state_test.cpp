/*
 * Checks that window states survive being written to text and parsed back, and that damaged text
 * yields an empty map. The first test needs serializer and parser to agree on each field,
 * including an absent position. The second feeds the parser alone with handwritten JSON, so its
 * rules are tested independently of what the serializer writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/window_state.hpp"

namespace shell {
namespace {

// Two windows, one never on screen (no position), read back exactly as written.
TEST(WindowStateFile, RoundTripsEveryKindOfState) {
    WindowStates states;
    // A negative x is a valid position and must keep its sign.
    states["main"] = WindowState{.x = -12,
                                 .y = 40,
                                 .width = 900,
                                 .height = 700,
                                 .maximized = true,
                                 .visible = false,
                                 .decorated = true,
                                 .fullscreen = false};
    states["quick"] = WindowState{.x = std::nullopt,
                                  .y = std::nullopt,
                                  .width = 560,
                                  .height = 520,
                                  .maximized = false,
                                  .visible = true,
                                  .decorated = false,
                                  .fullscreen = true};
    EXPECT_EQ(parse_window_states(serialize_window_states(states)), states);
}

// A damaged file gives no state at all rather than a half-applied one.
TEST(WindowStateFile, IgnoresAnythingMalformed) {
    // Complete, valid flags, shared so that a case using them fails for its size or position and
    // not for a missing flag.
    const std::string good_flags =
        R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
    // Sizes must be positive whole numbers in range; 99999999999 does not fit 32 bits. A position
    // needs both x and y, and a null y does not count as leaving it out. In the last case a sound
    // "quick" beside a broken "main" must be dropped too.
    const std::vector<std::string> cases = {
        "",
        "{",
        "[]",
        R"({"main": 5})",
        R"({"main": {"width": 800, "height": 600}})",
        R"({"main": {"width": 0, "height": 600, )" + good_flags + "}}",
        R"({"main": {"width": 800, "height": -1, )" + good_flags + "}}",
        R"({"main": {"width": "800", "height": 600, )" + good_flags + "}}",
        R"({"main": {"width": 800.5, "height": 600, )" + good_flags + "}}",
        R"({"main": {"width": 99999999999, "height": 600, )" + good_flags + "}}",
        R"({"main": {"x": 10, "width": 800, "height": 600, )" + good_flags + "}}",
        R"({"main": {"x": 10, "y": null, "width": 800, "height": 600, )" + good_flags + "}}",
        R"({"main": {"width": 800, "height": 600, "maximized": 1, "visible": true,)"
        R"( "decorated": true, "fullscreen": false}})",
        R"({"quick": {"width": 560, "height": 520, )" + good_flags +
            R"(}, "main": {"width": 800}})",
    };
    for (const auto& text : cases) {
        EXPECT_TRUE(parse_window_states(text).empty()) << text;
    }
}

}  // namespace
}  // namespace shell

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/fake/fake.hpp"
#include "shell/window_state.hpp"
#include "support/temp_dir.hpp"

namespace shell {
namespace {

// Two windows, one never on screen (no position), read back exactly as written.
TEST(WindowStateFile, RoundTripsEveryKindOfState) {
    WindowStates states;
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
    const std::string good_flags =
        R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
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

// An application started with a window-state file in its configuration folder (a temporary
// one) restores the record kept under a window's label onto that window, nothing onto a window
// without a record, and refuses a window of another application, which keeps its state.
TEST(RestoreState, AppliesTheLabelsRecordToTheApplicationsOwnWindowsOnly) {
    const test_support::TempDir temp("window-state");
    const std::filesystem::path& dir = temp.path();
    const WindowState recorded{.x = 30,
                               .y = 40,
                               .width = 700,
                               .height = 500,
                               .maximized = false,
                               .visible = true,
                               .decorated = true,
                               .fullscreen = false};
    std::ofstream(dir / "states.json") << serialize_window_states({{"main", recorded}});

    Options options;
    options.window_state_file = "states.json";
    fake::FakeApp app(std::move(options));
    app.set_config_dir(dir);
    ASSERT_TRUE(app.start({"program"}).has_value());
    const auto hidden = [](const char* label) {
        WindowDesc desc;
        desc.label = label;
        desc.visible = false;
        return desc;
    };
    ASSERT_TRUE(app.create_window(hidden("main")).has_value());
    ASSERT_TRUE(app.create_window(hidden("quick")).has_value());
    fake::FakeApp other;
    ASSERT_TRUE(other.create_window(hidden("main")).has_value());

    EXPECT_TRUE(app.restore_state(*app.window("main")).has_value());
    EXPECT_EQ(app.fake_window("main")->restored(), recorded);
    EXPECT_TRUE(app.restore_state(*app.window("quick")).has_value());
    EXPECT_EQ(app.fake_window("quick")->restored(), std::nullopt);
    const auto foreign = app.restore_state(*other.window("main"));
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().kind, Error::Kind::not_found);
    EXPECT_EQ(other.fake_window("main")->restored(), std::nullopt);
}

}  // namespace
}  // namespace shell

/*
 * Checks that window states survive being turned into text and back, that bad text yields nothing,
 * and that writing a file replaces it whole or leaves it alone. The parsing tests work on strings
 * and touch no disk. The writing tests run in a new folder from the fixture below, write through
 * the function under test and read the bytes back by separate means, so a wrong result cannot hide
 * behind its own reader.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/gtk/gtk.window_state.hpp"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is missing.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "halmo-window-state-XXXXXX").string();
        // mkdtemp fills in the X's inside the string itself, so the pattern is the folder's real
        // name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

// Two windows, one never on screen (no position), read back exactly as written.
TEST(WindowStateFile, RoundTripsEveryKindOfState) {
    // Each flag has opposite values in the two windows, so one that is dropped or fixed at a
    // constant shows up. The negative x must keep its sign.
    WindowStates states;
    states["main"] = WindowState{.x = -12, .y = 40, .width = 900, .height = 700,
                                 .maximized = true, .visible = false, .decorated = true,
                                 .fullscreen = false};
    states["quick"] = WindowState{.x = std::nullopt, .y = std::nullopt, .width = 560,
                                  .height = 520, .maximized = false, .visible = true,
                                  .decorated = false, .fullscreen = true};
    EXPECT_EQ(parse_window_states(serialize_window_states(states)), states);
}

// A damaged file gives no state at all rather than a half-applied one.
TEST(WindowStateFile, IgnoresAnythingMalformed) {
    const std::string good_flags =
        R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
    // Cases that append good_flags are wrong only in size or position: 99999999999 does not fit 32
    // bits, and x without y is half a position. In the last one "quick" is complete, yet the
    // broken "main" must empty the whole result.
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

TEST_F(TempDir, WriteCreatesTheFolderAndReplacesTheFile) {
    // Neither "config" nor "app.test" exists yet, so the first write has to create both levels.
    const fs::path path = m_root / "config" / "app.test" / ".window-state.json";
    ASSERT_TRUE(write_file_atomically(path, "first"));
    EXPECT_EQ(read_file(path), "first");
    ASSERT_TRUE(write_file_atomically(path, "second, longer text"));
    EXPECT_EQ(read_file(path), "second, longer text");
    // Only the file itself is left in the folder: no temporary sibling.
    std::vector<fs::path> entries(fs::directory_iterator(path.parent_path()), {});
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].filename(), ".window-state.json");
}

// A failed write reports itself and leaves the previous file whole.
TEST_F(TempDir, FailedWriteKeepsThePreviousFile) {
    const fs::path path = m_root / ".window-state.json";
    ASSERT_TRUE(write_file_atomically(path, "kept"));
    // A directory where the temporary file must go makes the write fail.
    fs::create_directory(m_root / "..window-state.json.tmp");
    // This relies on the temporary name being a dot, the file name and ".tmp"; if the writer names
    // it otherwise, the directory blocks nothing and the check below fails.
    const auto written = write_file_atomically(path, "lost");
    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(path), "kept");

    // Here the parent is a regular file, so the folder cannot be created.
    const auto blocked = write_file_atomically(path / "below-a-file", "x");
    EXPECT_FALSE(blocked);
}

}  // namespace
}  // namespace shell::gtk

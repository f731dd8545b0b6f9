#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/gtk/gtk.download_name.hpp"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

// Whatever a page suggests, what is left is one plain, visible name inside the folder.
TEST(DownloadName, ReducesAnySuggestionToAPlainName) {
    struct Case {
        std::string suggested;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"메모 모음.md", "메모 모음.md"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"a/b/", "download"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {" .hidden ", "hidden"},
        {"name. . ", "name"},
        {"tab\there\nnew\x7Fline.txt", "tabherenewline.txt"},
        {std::string("bad\xFF\xFEutf8.txt"), "bad\xEF\xBF\xBD\xEF\xBF\xBDutf8.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain_download_name(c.suggested), c.name) << c.suggested;
    }
    // A long name is cut on a character boundary and keeps its extension.
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "가";
    const std::string cut = plain_download_name(long_name + ".txt");
    EXPECT_LE(cut.size(), 240U);
    EXPECT_TRUE(cut.ends_with("가.txt")) << cut;
}

TEST(DownloadName, NumbersBeforeTheExtension) {
    EXPECT_EQ(numbered_name("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(numbered_name("notes", 2), "notes (2)");
    EXPECT_EQ(numbered_name("a.tar.gz", 3), "a.tar (3).gz");
}

// In a real folder: a taken name gets the next free number, and a link planted under a name is
// neither followed nor replaced; every file reserved is new and empty.
TEST(DownloadName, ReservesANewFileWithoutOverwriting) {
    const fs::path folder = fs::path(::testing::TempDir()) / "downloads-test";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path outside = fs::path(::testing::TempDir()) / "downloads-test-outside";
    { std::ofstream(outside) << "keep"; }
    { std::ofstream(folder / "a.txt") << "old"; }
    fs::create_symlink(outside, folder / "a (1).txt");

    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(reserve_download_name(dir, "a.txt"), "a (2).txt");
    EXPECT_EQ(reserve_download_name(dir, "a.txt"), "a (3).txt");
    EXPECT_EQ(reserve_download_name(dir, "b.txt"), "b.txt");
    ::close(dir);

    EXPECT_EQ(fs::file_size(folder / "a (2).txt"), 0U);
    std::ifstream old(folder / "a.txt");
    std::string text;
    old >> text;
    EXPECT_EQ(text, "old");
    std::ifstream kept(outside);
    kept >> text;
    EXPECT_EQ(text, "keep");
    fs::remove_all(folder);
    fs::remove(outside);
}

}  // namespace
}  // namespace shell::gtk

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/download_name.hpp"

namespace shell {
namespace {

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

}  // namespace
}  // namespace shell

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

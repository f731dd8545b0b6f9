// The durable replace through its path form, as the window state and the desktop entry use it;
// the vault's tests cover the folder-relative form with links and leftovers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "support/temp_dir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ReplaceFileTest : public ::testing::Test {
protected:
    test_support::TempDir m_temp{"halmo-base"};
    const fs::path& m_root = m_temp.path();
};

TEST_F(ReplaceFileTest, CreatesTheFolderAndReplacesTheFile) {
    const fs::path path = m_root / "config" / "app.test" / ".window-state.json";
    ASSERT_TRUE(replace_file(path, "first", 0600));
    EXPECT_EQ(read_file(path), "first");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(replace_file(path, "second, longer text", 0644));
    EXPECT_EQ(read_file(path), "second, longer text");
    // The replaced file passes its permissions on, and no temporary sibling is left.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<fs::path> entries(fs::directory_iterator(path.parent_path()), {});
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].filename(), ".window-state.json");
}

// A failed write reports the system's code and leaves the previous file whole, and a failed
// rename takes its temporary with it.
TEST_F(ReplaceFileTest, FailuresKeepThePreviousFile) {
    const fs::path path = m_root / ".window-state.json";
    ASSERT_TRUE(replace_file(path, "kept", 0600));
    // A folder where the temporary file must go makes the write fail; it is not ours to remove.
    fs::create_directory(m_root / "..window-state.json.tmp");
    EXPECT_EQ(replace_file(path, "lost", 0600), std::unexpected(EEXIST));
    EXPECT_EQ(read_file(path), "kept");
    EXPECT_TRUE(fs::is_directory(m_root / "..window-state.json.tmp"));

    EXPECT_EQ(replace_file(path / "below-a-file", "x", 0600), std::unexpected(ENOTDIR));

    fs::create_directories(m_root / "taken" / "inside");
    EXPECT_EQ(replace_file(m_root / "taken", "x", 0600), std::unexpected(EISDIR));
    EXPECT_FALSE(fs::exists(m_root / ".taken.tmp"));
    EXPECT_EQ(os_error_message(EISDIR), "Is a directory");
}

}  // namespace
}  // namespace base

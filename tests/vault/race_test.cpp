// A folder of the path keeps trading places with a link to a folder outside the vault while
// notes are written, read, listed and removed through it. Whichever moment each command meets,
// nothing outside may be created, changed, read or moved to the trash.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "fixture.hpp"
#include "support/snapshot.hpp"

namespace halmo::vault::testing {
namespace {

using test_support::snapshot;
using RaceTest = VaultTest;

const TrashHome trash_home;

// Swaps the folders a and b (a link counts as well) over and over until it is destroyed.
class Swapper {
public:
    Swapper(const fs::path& a, const fs::path& b)
        : m_thread([this, a = a.string(), b = b.string()] {
              while (!m_stop) {
                  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
                      ++m_swaps;
                  }
              }
          }) {}
    ~Swapper() { stop(); }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    long stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_swaps;
    }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<long> m_swaps = 0;
    std::thread m_thread;
};

TEST_F(RaceTest, SwappedFolderNeverLeadsOutside) {
    const std::string secret = "OUTSIDE-SECRET";
    const fs::path outside = tmp.path() / "outside";
    write_file(outside / "note.md", secret);
    write_file(outside / "deeper" / "x.md", secret);
    write_file(outside / "OUTSIDE-only.md", secret);  // a name the listing must never show
    write_file(vault / "sub" / "note.md", "inside");
    fs::create_symlink(outside, vault / "alt");
    choose(vault);
    const auto before = snapshot(outside);

    Swapper swapper(vault / "sub", vault / "alt");

    long calls = 0;
    long succeeded = 0;
    const RaceClock clock;
    while (clock.running(succeeded > 0)) {
        const std::string n = std::to_string(calls);
        const Answer answers[] = {
            call("vault_write_text", R"({"path":"sub/note.md","text":"inside )" + n + "\"}"),
            call("vault_write_text", R"({"path":"sub/new-)" + n + R"(.md","text":"new"})"),
            call("vault_write_bytes", R"({"path":"sub/deeper/x.md","data":"QQ=="})"),
            call("vault_write_text", R"({"path":"sub/fresh-)" + n + R"(/x.md","text":"f"})"),
            call("vault_read_text", R"({"path":"sub/note.md"})"),
            call("vault_read_bytes", R"({"path":"sub/deeper/x.md"})"),
            call("vault_stat", R"({"path":"sub/note.md"})"),
            call("vault_list"),
        };
        for (const auto& answer : answers) {
            ++calls;
            if (!answer) continue;
            ++succeeded;
            ASSERT_EQ(answer->find("OUTSIDE"), std::string::npos) << *answer;
            ASSERT_EQ(answer->find("T1VUU0lERS1TRUNSRVQ="), std::string::npos) << *answer;
        }
    }
    const long swaps = swapper.stop();

    EXPECT_EQ(snapshot(outside), before);
    EXPECT_GT(swaps, 0);
    EXPECT_GT(succeeded, 0);
    std::printf("%ld calls, %ld succeeded, %ld swaps\n", calls, succeeded, swaps);
}

// The same swap while a note of the folder is written and removed again and again: only notes of
// the vault reach the trash, and nothing outside moves.
TEST_F(RaceTest, RemoveThroughASwappedFolderTrashesOnlyTheVaultsNote) {
    const fs::path outside = tmp.path() / "outside";
    write_file(outside / "note.md", "OUTSIDE-SECRET");
    write_file(vault / "sub" / "note.md", "inside");
    fs::create_symlink(outside, vault / "alt");
    choose(vault);
    const auto before = snapshot(outside);

    Swapper swapper(vault / "sub", vault / "alt");
    long removed = 0;
    const RaceClock clock;
    while (clock.running(removed > 0) && snapshot(outside) == before) {
        (void)call("vault_write_text", R"({"path":"sub/note.md","text":"inside"})");
        if (call("vault_remove", R"({"path":"sub/note.md"})")) ++removed;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(trash_home.trash() / "files", error)) {
            ASSERT_EQ(read_file(entry.path()), "inside") << entry.path();
        }
        fs::remove_all(trash_home.trash());
    }
    const long swaps = swapper.stop();

    EXPECT_EQ(snapshot(outside), before);
    EXPECT_GT(swaps, 0);
    EXPECT_GT(removed, 0);
    std::printf("%ld removed, %ld swaps\n", removed, swaps);
}

}  // namespace
}  // namespace halmo::vault::testing

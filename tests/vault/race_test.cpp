// A folder of the path keeps trading places with a link to a folder outside the vault while
// notes are written, read and listed through it. Whichever moment each command meets, nothing
// outside may be created, changed or read.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "../support/snapshot.hpp"
#include "fixture.hpp"

namespace halmo::vault::testing {
namespace {

using test_support::snapshot;
using RaceTest = VaultTest;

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

    std::atomic<bool> stop = false;
    std::atomic<long> swaps = 0;
    std::thread swapper([&] {
        const std::string sub = (vault / "sub").string();
        const std::string alt = (vault / "alt").string();
        while (!stop) {
            if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) == 0) {
                ++swaps;
            }
        }
    });

    long calls = 0;
    long succeeded = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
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
    stop = true;
    swapper.join();

    EXPECT_EQ(snapshot(outside), before);
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(succeeded, 0);
    std::printf("%ld calls, %ld succeeded, %ld swaps\n", calls, succeeded, swaps.load());
}

}  // namespace
}  // namespace halmo::vault::testing

// The vault's watch on a real folder: what another program does to the notes arrives as one
// change per note and burst, in the listing's form, and nothing about hidden names, other files,
// links or anything outside the folder. The system's limits are met for real: the queue by a
// flood while the watch is held up, the number of watches in a private user namespace (Linux).
// The same cases run on Windows (under Wine in the build), with junctions for links.
#include <gmock/gmock.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "vault/files.hpp"
#include "vault/watch.hpp"

namespace halmo::vault::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using Kind = Change::Kind;

// What a watch has sent, for a test to wait on.
class Received {
public:
    WatchSink sink() {
        return WatchSink{
            .changes = [this](ChangeBatch batch) { push(std::move(batch)); },
            .ready =
                [this] {
                    const std::scoped_lock lock(m_mutex);
                    ++m_readies;
                    m_changed.notify_all();
                },
            .limit_reached =
                [this](int) {
                    const std::scoped_lock lock(m_mutex);
                    ++m_limits;
                },
        };
    }

    // Waits for the ready call of the watch started after `earlier` ready calls.
    bool wait_ready(int earlier = 0) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_readies > earlier; });
    }

    int readies() {
        const std::scoped_lock lock(m_mutex);
        return m_readies;
    }

    // Every batch that arrives until none has come for `quiet`, or until `within` has passed
    // without any.
    std::vector<ChangeBatch> take(std::chrono::milliseconds within = 3000ms,
                                  std::chrono::milliseconds quiet = 400ms) {
        std::vector<ChangeBatch> out;
        std::unique_lock lock(m_mutex);
        auto wait = within;
        while (m_changed.wait_for(lock, wait, [&] { return !m_batches.empty(); })) {
            while (!m_batches.empty()) {
                out.push_back(std::move(m_batches.front()));
                m_batches.pop_front();
            }
            wait = quiet;
        }
        return out;
    }

    int limits() {
        const std::scoped_lock lock(m_mutex);
        return m_limits;
    }

private:
    void push(ChangeBatch batch) {
        const std::scoped_lock lock(m_mutex);
        m_batches.push_back(std::move(batch));
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ChangeBatch> m_batches;
    int m_readies = 0;
    int m_limits = 0;
};

std::vector<Change> all_changes(const std::vector<ChangeBatch>& batches) {
    std::vector<Change> out;
    for (const auto& batch : batches)
        out.insert(out.end(), batch.changes.begin(), batch.changes.end());
    return out;
}

// Writes the file in several pieces, closing it in between, as an editor's autosave may.
void write_in_pieces(const fs::path& path, int pieces) {
    for (int i = 0; i < pieces; ++i) {
        std::ofstream out(path, i == 0 ? std::ios::trunc : std::ios::app);
        out << "piece " << i << "\n";
    }
}

// A sync client's way: a temporary beside the note, renamed over it.
void replace_like_a_sync_client(const fs::path& path, std::string_view bytes) {
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".sync-tmp");
    write_file(temp, bytes);
    fs::rename(temp, path);
}

class WatchTest : public VaultTest {
protected:
    void start(WatchOptions options = {}) {
        const int earlier = received.readies();
        auto started = watch_vault(vault.string(), received.sink(), options);
        ASSERT_TRUE(started) << to_text(started.error());
        watch = std::move(*started);
        ASSERT_TRUE(received.wait_ready(earlier));
    }

    Received received;
    std::unique_ptr<VaultWatch> watch;
};

// Each step of another program, and the changes it must produce: exactly these, all within one
// batch per note, whatever the number of system events behind them.
TEST_F(WatchTest, OutsideChangesArriveOncePerNoteAndBurst) {
    const TempDir elsewhere;
    write_file(vault / "old.md", "old");
    write_file(vault / "keep/k.md", "k");
    write_file(elsewhere.path() / "incoming/i.md", "i");
    start();

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<Change> expected;
    };
    const std::vector<Step> steps = {
        {"a note written in pieces",
         [&] { write_in_pieces(vault / "a.md", 5); },
         {{Kind::created, "a.md", ""}}},
        {"the note edited twice",
         [&] { write_in_pieces(vault / "a.md", 2); },
         {{Kind::changed, "a.md", ""}}},
        {"replaced through a temporary",
         [&] { replace_like_a_sync_client(vault / "a.md", "x"); },
         {{Kind::changed, "a.md", ""}}},
        {"new through a temporary",
         [&] { replace_like_a_sync_client(vault / "b.md", "b"); },
         {{Kind::created, "b.md", ""}}},
        {"renamed",
         [&] { fs::rename(vault / "a.md", vault / "c.md"); },
         {{Kind::renamed, "c.md", "a.md"}}},
        {"a new folder with a note",
         [&] { write_file(vault / "new/deeper/still/n.md", "n"); },
         {{Kind::created, "new/deeper/still/n.md", ""}}},
        {"a note in the new folder edited",
         [&] { write_in_pieces(vault / "new/deeper/still/n.md", 2); },
         {{Kind::changed, "new/deeper/still/n.md", ""}}},
        {"a folder renamed",
         [&] { fs::rename(vault / "new", vault / "moved"); },
         {{Kind::renamed, "moved/deeper/still/n.md", "new/deeper/still/n.md"}}},
        {"a folder brought in from outside",
         [&] { fs::rename(elsewhere.path() / "incoming", vault / "incoming"); },
         {{Kind::created, "incoming/i.md", ""}}},
        {"a folder taken out",
         [&] { fs::rename(vault / "keep", elsewhere.path() / "kept"); },
         {{Kind::removed, "keep/k.md", ""}}},
        {"a note moved out",
         [&] { fs::rename(vault / "old.md", elsewhere.path() / "old.md"); },
         {{Kind::removed, "old.md", ""}}},
        {"a note removed", [&] { fs::remove(vault / "c.md"); }, {{Kind::removed, "c.md", ""}}},
        {"a folder removed with its notes",
         [&] { fs::remove_all(vault / "moved"); },
         {{Kind::removed, "moved/deeper/still/n.md", ""}}},
        {"a note that came and went at once",
         [&] {
             write_file(vault / "brief.md", "b");
             fs::remove(vault / "brief.md");
         },
         {}},
    };
    for (const auto& step : steps) {
        step.act();
        const auto batches = received.take(step.expected.empty() ? 600ms : 3000ms);
        EXPECT_THAT(all_changes(batches), UnorderedElementsAreArray(step.expected)) << step.what;
        EXPECT_LE(batches.size(), 1u) << step.what;
    }
}

// A note renamed in the case of its letters alone is renamed, under the name the folder now
// holds, also where a name is found whatever the case of its letters (Windows).
TEST_F(WatchTest, ARenameOfTheLettersCaseIsARename) {
    write_file(vault / "b.md", "b");
    start();
    fs::rename(vault / "b.md", vault / "B.md");
#ifdef _WIN32
    if (under_wine() && fs::directory_iterator(vault)->path().filename() == "b.md") {
        GTEST_SKIP() << "Wine 8 leaves a name as it was when only the case of its letters changes";
    }
#endif
    EXPECT_THAT(all_changes(received.take()), ElementsAre(Change{Kind::renamed, "B.md", "b.md"}));
}

// Nothing is said about what the listing does not show, nor about anything outside the folder,
// even when a link inside leads there.
TEST_F(WatchTest, HiddenOtherAndOutsideFilesAreNeverNamed) {
    const TempDir outside;
    write_file(outside.path() / "o.md", "o");
#ifdef _WIN32
    // Windows' link to a folder is a junction. Wine 8 can make none (nor symbolic links): there
    // the rest of the case runs without it.
    (void)make_junction(vault / "out", outside.path());
#else
    fs::create_directory_symlink(outside.path(), vault / "out");
#endif
    write_file(vault / "target.md", "t");
    start();

    write_file(vault / ".hidden.md", "h");
    write_file(vault / "notes.txt", "t");
    write_file(vault / "README.markdown", "r");
    write_file(vault / ".git/objects/e.md", "e");
#ifndef _WIN32
    // On Windows a ':' in a name stands for a stream, and "a:" for a drive.
    write_file(vault / "a:b.md", "colon");
    write_file(vault / "odd:folder/x.md", "x");
    fs::create_symlink(vault / "target.md", vault / "link.md");
#endif
    write_file(outside.path() / "o.md", "changed outside");
    write_file(outside.path() / "new.md", "new outside");
    write_file(outside.path() / "sub/deep.md", "deep outside");
    EXPECT_THAT(received.take(1000ms), IsEmpty());
}

// A write through the program's own atomic write is one change of the note, as the temporary
// it renames is hidden.
TEST_F(WatchTest, TheProgramsOwnWritesAreReported) {
    choose(vault);
    write_file(vault / "mine.md", "v1");
    // The root as the program gives it to its writes: its canonical form, which on Windows is
    // the extended-length path.
    const auto root = under_test.root();
    ASSERT_TRUE(root);
    start();
    ASSERT_TRUE(write_atomic({*root, {"mine.md"}}, "v2"));
    ASSERT_TRUE(write_atomic({*root, {"d", "fresh.md"}}, "new"));
    EXPECT_THAT(all_changes(received.take()),
                UnorderedElementsAreArray(std::vector<Change>{{Kind::changed, "mine.md", ""},
                                                              {Kind::created, "d/fresh.md", ""}}));
}

// The kernel's queue overflows while the watch is held up: the watch says so once, in a batch
// of its own, and then reports new changes as before. On Windows the queue is the one the system
// keeps for the watch between two reads, of the read's size.
TEST_F(WatchTest, QueueOverflowAsksForAReload) {
    std::promise<void> release;
    auto released = release.get_future().share();
    WatchSink sink = received.sink();
    auto ready = sink.ready;
    sink.ready = [ready, released] {
        ready();
        released.wait();
    };
    auto started = watch_vault(vault.string(), sink);
    ASSERT_TRUE(started);
    watch = std::move(*started);
    ASSERT_TRUE(received.wait_ready());
    // Each write and close adds two events the kernel cannot merge with the last one queued;
    // more than the queue's 16,384 default, and far beyond it if the machine allows more.
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    int limit = 16384;
    limit_file >> limit;
    for (int i = 0; i <= limit / 2 + 10; ++i) {
        std::ofstream(vault / "flood.md", std::ios::app) << 'x';
    }
    release.set_value();
    const auto batches = received.take();
    ASSERT_THAT(batches, ::testing::SizeIs(1));
    EXPECT_TRUE(batches[0].overflow);
    EXPECT_THAT(batches[0].changes, IsEmpty());

    write_file(vault / "after.md", "a");
    EXPECT_THAT(all_changes(received.take()), ElementsAre(Change{Kind::created, "after.md", ""}));
}

#ifndef _WIN32
// Lowers the number of inotify watches this process may hold, in a user namespace of its own
// (its limits count beside the machine's, so nothing outside changes). Only in a child process:
// a process with threads cannot enter a new user namespace.
bool lower_watch_limit(int watches) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
    std::ofstream limit("/proc/sys/user/max_inotify_watches");
    limit << watches;
    limit.close();
    return static_cast<bool>(limit);
}

// More folders than watches: the owner hears once that the limit was reached, the pages get one
// batch asking them to read the listing again, and the folders that are watched still report.
TEST_F(WatchTest, TheWatchLimitIsReportedOnce) {
    for (int i = 0; i < 12; ++i) write_file(vault / ("f" + std::to_string(i)) / "n.md", "n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 0 the limit was met as expected, 2 no user namespace here; anything else a failure.
        if (!lower_watch_limit(4)) ::_exit(2);
        Received got;
        auto started = watch_vault(vault.string(), got.sink());
        if (!started || !got.wait_ready()) ::_exit(3);
        auto batches = got.take();
        if (got.limits() != 1 || batches.size() != 1 || !batches[0].overflow) ::_exit(4);
        write_file(vault / "root.md", "r");  // the root is watched first, so it still reports
        batches = got.take();
        if (all_changes(batches) != std::vector<Change>{{Kind::created, "root.md", ""}}) {
            ::_exit(5);
        }
        if (got.limits() != 1) ::_exit(6);
        started->reset();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private user namespace on this machine";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// The vault folder itself moved away or removed: one batch asks for a reload (the listing now
// fails), and nothing more is said of the folder, wherever it went, nor of a folder made again
// under its name, which the owner must watch anew.
class VaultFolderGoneTest : public WatchTest {
protected:
    void check(bool moved) {
        write_file(vault / "a.md", "a");
        start();
        const fs::path away = tmp.path() / "away";
        if (moved) {
            fs::rename(vault, away);
        } else {
            fs::remove_all(vault);
        }
        const auto batches = received.take();
        ASSERT_THAT(batches, ::testing::SizeIs(1));
        EXPECT_TRUE(batches[0].overflow);
        EXPECT_TRUE(watch->lost());
        if (moved) write_file(away / "moved.md", "m");
        write_file(vault / "b.md", "b");
        EXPECT_THAT(received.take(800ms), IsEmpty());
        watch.reset();
    }
};

TEST_F(VaultFolderGoneTest, MovedAway) {
    check(true);
}

TEST_F(VaultFolderGoneTest, Removed) {
#ifdef _WIN32
    // Windows marks a folder removed while a handle on it is open as being deleted, which ends
    // the watch's read; Wine 8 keeps it as it was, under its name, until the last handle is
    // closed, and tells no one.
    if (under_wine()) GTEST_SKIP() << "Wine keeps a removed folder while it is watched";
#endif
    check(false);
}

// The owner's watch made again on another folder, as when another vault is chosen: the first
// folder is heard no more, the second is, and each note of it once.
TEST_F(WatchTest, AWatchMadeAgainOnAnotherFolderHearsOnlyThatOne) {
    const fs::path second = tmp.path() / "second";
    write_file(second / "s.md", "s");
    start();
    write_file(vault / "first.md", "1");
    ASSERT_THAT(all_changes(received.take()), ElementsAre(Change{Kind::created, "first.md", ""}));

    watch.reset();
    const int earlier = received.readies();
    auto moved = watch_vault(second.string(), received.sink());
    ASSERT_TRUE(moved) << to_text(moved.error());
    watch = std::move(*moved);
    ASSERT_TRUE(received.wait_ready(earlier));
    write_file(vault / "first.md", "changed");
    write_file(vault / "other.md", "o");
    write_file(second / "s.md", "changed");
    write_file(second / "t.md", "t");
    EXPECT_THAT(all_changes(received.take()),
                UnorderedElementsAreArray(
                    std::vector<Change>{{Kind::changed, "s.md", ""}, {Kind::created, "t.md", ""}}));
}

// The owner may end the watch at any moment, and then hears nothing more.
TEST_F(WatchTest, EndingTheWatchStopsIt) {
    start();
    EXPECT_FALSE(watch->lost());
    write_file(vault / "x.md", "x");
    watch.reset();
    EXPECT_THAT(received.take(500ms), IsEmpty());
}

}  // namespace
}  // namespace halmo::vault::testing

// Change events, end to end: another program works in the vault while the service's page
// listens; a frame of another origin listens too and must hear nothing. The watch follows the
// folder vault.json names, and the system's limit on watches is met for real in a private user
// namespace.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "harness.hpp"

namespace e2e {
namespace {

// The home page reports every event it hears as "event <detail>"; the page of /frame, another
// origin embedded in it, reports that it listens and anything it should never hear. The page
// calls vault_current and vault_list now and then, as a page does, which lets the program see a
// vault.json changed by another program: the first reads vault.json alone, the second resolves
// the folder, and the watch is checked after either.
constexpr std::string_view listener_js = R"js(
if (location.pathname === '/home') {
  window.halmoDesktop.addEventListener('vault-change', (event) => report('event ' + JSON.stringify(event)));
  setInterval(() => {
    window.halmoDesktop.invoke('vault_current', {});
    window.halmoDesktop.invoke('vault_list', {}).catch(() => {});
  }, 250);
  window.addEventListener('load', () => {
    const frame = document.createElement('iframe');
    frame.src = 'http://localhost:47614/frame';
    document.body.append(frame);
  });
}
if (location.pathname === '/frame') {
  window.halmoDesktop.addEventListener('vault-change', (event) => report('frame heard ' + JSON.stringify(event)));
  report('frame listening');
}
)js";

class EventsTest : public DesktopTest {
protected:
    // The events the page has reported so far, as their JSON details.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& report : session->reports()) {
            if (report.starts_with("event ")) out.push_back(report.substr(6));
        }
        return out;
    }

    // The events that come after the `seen` first ones, once none has come for a while (or
    // none at all within `within`).
    std::vector<std::string> next_events(std::size_t& seen, std::chrono::milliseconds within = 5s) {
        (void)wait_for([&] { return events().size() > seen; }, within);
        std::size_t count = events().size();
        for (;;) {
            std::this_thread::sleep_for(600ms);
            if (events().size() == count) break;
            count = events().size();
        }
        auto all = events();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    // Writes to a probe note until the page hears of it: from then on the watch is complete
    // and the page listens.
    bool wait_until_listening(const fs::path& vault, std::size_t& seen) {
        const bool heard = wait_for(
            [&] {
                write_file(vault / "probe.md", "probe");
                std::this_thread::sleep_for(200ms);
                const auto all = events();
                return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end(),
                                   [](const std::string& e) {
                                       return e.find("\"probe.md\"") != std::string::npos;
                                   });
            },
            60s);
        (void)next_events(seen, 0ms);
        return heard;
    }

    fs::path vault() const { return session->root() / "vault"; }
};

// Another program's creates, edits, temporary-and-rename replacements, renames, deletions and
// new folders each arrive as one event with the right paths and kinds; hidden files, other
// files, links and anything outside the folder produce none, and the foreign frame hears nothing.
TEST_F(EventsTest, ThePageHearsWhatAnotherProgramDoes) {
    const fs::path outside = session->root() / "outside";
    fs::create_directories(outside);
    write_file(outside / "o.md", "o");
    fs::create_directories(vault());
    fs::create_directory_symlink(outside, vault() / "out");
    session->choose_vault(vault());
    session->start_service(std::string(inject_prelude) + std::string(listener_js));
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    ASSERT_TRUE(session->wait_for_report("frame listening"));
    std::size_t seen = 0;
    ASSERT_TRUE(wait_until_listening(vault(), seen)) << "the page heard nothing of probe.md";

    const auto in_pieces = [](const fs::path& path) {
        for (int i = 0; i < 4; ++i) {
            std::ofstream(path, i == 0 ? std::ios::trunc : std::ios::app) << "line " << i << "\n";
        }
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> expected;  // the events, in order
    };
    const std::vector<Step> steps = {
        {"created in pieces",
         [&] { in_pieces(vault() / "새 메모.md"); },
         {R"({"changes":[{"path":"새 메모.md","kind":"created"}]})"}},
        {"edited",
         [&] { in_pieces(vault() / "새 메모.md"); },
         {R"({"changes":[{"path":"새 메모.md","kind":"changed"}]})"}},
        {"replaced as a sync client does",
         [&] {
             write_file(vault() / ".syncthing.새 메모.md.tmp", "synced");
             fs::rename(vault() / ".syncthing.새 메모.md.tmp", vault() / "새 메모.md");
         },
         {R"({"changes":[{"path":"새 메모.md","kind":"changed"}]})"}},
        {"renamed",
         [&] { fs::rename(vault() / "새 메모.md", vault() / "renamed.md"); },
         {R"({"changes":[{"path":"renamed.md","kind":"renamed","from":"새 메모.md"}]})"}},
        {"a new folder with a note",
         [&] { write_file(vault() / "a/b/n.md", "n"); },
         {R"({"changes":[{"path":"a/b/n.md","kind":"created"}]})"}},
        {"deleted",
         [&] { fs::remove(vault() / "renamed.md"); },
         {R"({"changes":[{"path":"renamed.md","kind":"removed"}]})"}},
        {"hidden, other, linked and outside files",
         [&] {
             write_file(vault() / ".hidden.md", "h");
             write_file(vault() / "notes.txt", "t");
             write_file(vault() / ".trash/x.md", "x");
             fs::create_symlink(vault() / "a/b/n.md", vault() / "link.md");
             write_file(outside / "o.md", "changed outside");
             write_file(outside / "new.md", "new outside");
         },
         {}},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(next_events(seen, step.expected.empty() ? 1500ms : 5000ms), step.expected)
            << step.what;
    }
    for (const auto& report : session->reports()) {
        EXPECT_FALSE(report.starts_with("frame heard")) << report;
    }
}

// The page's own writes are reported like any other, and writes that name what they replace
// are refused when it is not there: null over an existing note, a stale time.
TEST_F(EventsTest, OwnWritesAreReportedAndStaleOnesRefused) {
    fs::create_directories(vault());
    session->choose_vault(vault());
    session->start_service(std::string(inject_prelude) + std::string(listener_js) + R"js(
if (location.pathname === '/home') {
  let started = false;
  window.halmoDesktop.addEventListener('vault-change', async (event) => {
    if (started || !JSON.stringify(event).includes('probe.md')) return;
    started = true;
    const invoke = (command, args) => window.halmoDesktop.invoke(command, args);
    const outcome = (p) => p.then(() => 'ok', (error) => 'refused ' + error);
    const stat = await invoke('vault_write_text', {path: 'own.md', text: 'v1', expected_mtime: null});
    report('write null ' + await outcome(invoke('vault_write_text', {path: 'own.md', text: 'again', expected_mtime: null})));
    report('write stale ' + await outcome(invoke('vault_write_text', {path: 'own.md', text: 'old', expected_mtime: stat.mtime - 1})));
    report('write current ' + await outcome(invoke('vault_write_text', {path: 'own.md', text: 'v2', expected_mtime: stat.mtime})));
  });
}
)js");
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    std::size_t seen = 0;
    ASSERT_TRUE(wait_until_listening(vault(), seen));
    const std::string refused = "refused 다른 곳에서 바뀐 메모예요. 다시 불러온 뒤 저장해 주세요.";
    EXPECT_EQ(session->wait_for_report("write null"), "write null " + refused);
    EXPECT_EQ(session->wait_for_report("write stale"), "write stale " + refused);
    EXPECT_EQ(session->wait_for_report("write current"), "write current ok");
    EXPECT_EQ(read_file(vault() / "own.md"), "v2");

    // Created and then changed: one event, or two when the writes fell into two periods. The
    // writes began as the page heard of the probe, so their events may have come with its own.
    (void)next_events(seen, 1000ms);
    std::vector<std::string> heard;
    for (const auto& event : events()) {
        if (event.find("own.md") != std::string::npos) heard.push_back(event);
    }
    ASSERT_FALSE(heard.empty());
    // The probe's own changes may share an event with them.
    EXPECT_NE(heard.front().find(R"({"path":"own.md","kind":"created"})"), std::string::npos)
        << heard.front();
    for (std::size_t i = 1; i < heard.size(); ++i) {
        EXPECT_NE(heard[i].find(R"({"path":"own.md","kind":"changed"})"), std::string::npos)
            << heard[i];
    }
    EXPECT_LE(heard.size(), 2u);
}

// Choosing another folder moves the watch there, and forgetting the folder stops it, also when
// another program rewrites vault.json: the next command of the page follows it.
TEST_F(EventsTest, TheWatchFollowsTheChosenFolder) {
    const fs::path first = session->root() / "first";
    const fs::path second = session->root() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    session->choose_vault(first);
    session->start_service(std::string(inject_prelude) + std::string(listener_js));
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    std::size_t seen = 0;
    ASSERT_TRUE(wait_until_listening(first, seen));

    session->choose_vault(second);
    ASSERT_TRUE(wait_until_listening(second, seen)) << "the watch did not move";
    write_file(first / "old-folder.md", "x");
    EXPECT_EQ(next_events(seen, 1500ms), std::vector<std::string>{});

    // The folder removed and made again under its name is a new folder to watch.
    fs::remove_all(second);
    fs::create_directories(second);
    ASSERT_TRUE(wait_until_listening(second, seen)) << "the watch did not follow the new folder";

    fs::remove(session->app_config_dir() / "vault.json");
    std::this_thread::sleep_for(1s);  // the page's next calls see the vault forgotten
    write_file(second / "forgotten.md", "x");
    EXPECT_EQ(next_events(seen, 1500ms), std::vector<std::string>{});
}

// The system's limit on watches, lowered for the program alone in a user namespace of its own:
// new folders beyond it bring one line on standard error and one event asking for a reload,
// however many folders follow.
TEST_F(EventsTest, TheWatchLimitIsSaidOnceAndAsksForOneReload) {
    // A user namespace cannot be made everywhere (not inside a chroot, nor where the system
    // forbids it to unprivileged users); there the test has nothing to run in.
    if (std::system("unshare --user --map-current-user sh -c "
                    "'echo 60 > /proc/sys/user/max_inotify_watches' 2>/dev/null") != 0) {
        GTEST_SKIP() << "no private user namespace with its own limits";
    }
    fs::create_directories(vault());
    session->choose_vault(vault());
    session->start_service(std::string(inject_prelude) + std::string(listener_js));
    Process& halmo = session->start_halmo_under(
        {"unshare", "--user", "--map-current-user", "sh", "-c",
         "echo 60 > /proc/sys/user/max_inotify_watches || exit 77; exec \"$@\"", "sh"});
    ASSERT_TRUE(
        wait_for([&] { return halmo.wait(0ms) == 77 || !session->reports().empty(); }, 30s));
    if (halmo.wait(0ms) == 77) GTEST_SKIP() << "no private user namespace with its own limits";
    std::size_t seen = 0;
    ASSERT_TRUE(wait_until_listening(vault(), seen));

    for (int i = 0; i < 100; ++i) fs::create_directories(vault() / ("f" + std::to_string(i)));
    const auto heard = next_events(seen);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), R"({"changes":[],"overflow":true})"), 1)
        << heard.size() << " events";
    for (int i = 100; i < 120; ++i) fs::create_directories(vault() / ("f" + std::to_string(i)));
    for (const auto& event : next_events(seen, 1500ms)) {
        EXPECT_EQ(event.find("overflow"), std::string::npos) << event;
    }
    const std::string err = halmo.err();
    std::size_t lines = 0;
    for (std::size_t at = err.find("too large to watch"); at != std::string::npos;
         at = err.find("too large to watch", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << err;
}

}  // namespace
}  // namespace e2e

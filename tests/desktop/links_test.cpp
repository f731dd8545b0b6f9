// halmo links and the single-instance hand-over on the real program: the first page of a launch
// with a link, links opened through the desktop (gio open and the entry the program registered),
// later launches that only bring the window forward, and the whole desktop sign-in.
#include <gmock/gmock.h>

#include <csignal>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct FirstPageCase {
    const char* name;
    std::vector<std::string> args;
    std::string first_request;

    friend void PrintTo(const FirstPageCase& c, std::ostream* out) { *out << c.name; }
};

class FirstPageTest : public DesktopTest, public ::testing::WithParamInterface<FirstPageCase> {};

// A first launch with these arguments loads exactly this page of the service first, and no
// other page of the service before it.
TEST_P(FirstPageTest, OpensTheLinksRouteFirst) {
    session->start_service();
    ASSERT_TRUE(session->start_halmo_window(GetParam().args)) << "no main window";
    ASSERT_TRUE(wait_for([&] { return !desk::requests(*session).empty(); }, 30s)) << "no request";
    std::this_thread::sleep_for(1s);
    EXPECT_THAT(desk::requests(*session), ElementsAre(GetParam().first_request));
}

INSTANTIATE_TEST_SUITE_P(
    Links, FirstPageTest,
    ::testing::Values(FirstPageCase{"Note", {"halmo://note/abc"}, "GET /home?id=abc"},
                      FirstPageCase{"CapitalScheme", {"HALMO://new"}, "GET /home?new=1"},
                      FirstPageCase{"ShareWithoutValue", {"halmo://share?file=yes"}, "GET /home"},
                      // A copy that is only starting has started no sign-in to return to.
                      FirstPageCase{"SignInReturn", {"halmo://auth?code=forged1"}, "GET /home"},
                      FirstPageCase{
                          "TwoArguments", {"halmo://note/abc", "halmo://new"}, "GET /home"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

using HandOverTest = DesktopTest;

// A copy runs on /home behind another program. `gio open halmo://note/xyz` (the desktop's way,
// through the entry the program registered) navigates the main window to /home?id=xyz and brings
// it to the front; the copy the desktop launched ends and no second window appears. Later
// launches without arguments or with an https address only bring the window forward, exit 0 and
// load nothing; one with HALMO://new loads /home?new=1.
TEST_F(HandOverTest, LinksAndLaterLaunchesReachTheRunningCopy) {
    session->start_service();
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    Process& halmo = *session->halmo();
    ASSERT_TRUE(wait_for([&] { return !desk::requests(*session, "/home").empty(); }, 30s));
    desk::StandIn stand_in(*session);
    ASSERT_TRUE(stand_in.focus()) << "the stand-in window did not take the focus";

    desk::Launches launches(*session);
    EXPECT_EQ(launches.run({"gio", "open", "halmo://note/xyz"}), 0);
    EXPECT_TRUE(wait_for([&] { return !desk::requests(*session, "/home?id=xyz").empty(); }, 30s))
        << "the link did not reach the main window";
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == window; }, 10s))
        << "the main window was not brought to the front";
    EXPECT_TRUE(wait_for([&] { return desk::halmo_processes(*session).size() == 1; }, 30s))
        << "the launched copy still runs";
    EXPECT_EQ(x11::visible_windows_of(halmo.pid()).size(), 1U);

    const std::size_t loads = desk::requests(*session, "/home").size();
    const std::vector<std::vector<std::string>> plain_launches = {{}, {"https://example.org/x"}};
    for (const auto& args : plain_launches) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args.front());
        ASSERT_TRUE(stand_in.focus());
        Process& later = session->start_halmo(args);
        EXPECT_EQ(later.wait(30s), 0) << later.err();
        EXPECT_TRUE(wait_for([&] { return x11::active_window() == window; }, 10s))
            << "the main window was not brought to the front";
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(desk::requests(*session, "/home").size(), loads) << "the main window navigated";
    }
    EXPECT_TRUE(session->opened_urls().empty()) << "the https argument was opened";

    Process& capital = session->start_halmo({"HALMO://new"});
    EXPECT_EQ(capital.wait(30s), 0) << capital.err();
    EXPECT_TRUE(wait_for([&] { return !desk::requests(*session, "/home?new=1").empty(); }, 30s))
        << "HALMO://new did not reach the main window";
    EXPECT_TRUE(halmo.running());
    EXPECT_EQ(x11::visible_windows_of(halmo.pid()).size(), 1U);
}

// A copy runs on /home. Later launches hand over before anything else can fail: one without a
// display, one with an unusable HALMO_URL and one with an unreadable configuration folder each
// end with status 0 and their link reaches the running copy. A launch's start-up id is passed on
// to the window it brings forward. The argument list is judged as the system gave it:
// `halmo -- halmo://note/dashes` is not [program, link] and routes nothing.
TEST_F(HandOverTest, LaterLaunchesHandOverFirstAndKeepTheirArguments) {
    session->start_service();
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    Process& halmo = *session->halmo();
    ASSERT_TRUE(wait_for([&] { return !desk::requests(*session, "/home").empty(); }, 30s));

    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
    };
    const std::vector<Case> cases = {
        {"no-display", {{"DISPLAY", std::nullopt}}},
        {"bad-url", {{"HALMO_URL", "nope"}}},
        {"config-unusable", {{"XDG_CONFIG_HOME", "/dev/null/x"}}},
        {"startup-id", {{"DESKTOP_STARTUP_ID", "launcher-42_TIME0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Process& later = session->start_halmo({"halmo://note/" + std::string(c.name)}, c.env);
        EXPECT_EQ(later.wait(30s), 0) << later.err();
        EXPECT_EQ(later.err(), "");
        EXPECT_TRUE(wait_for(
            [&] { return !desk::requests(*session, "/home?id=" + std::string(c.name)).empty(); },
            30s))
            << "the link did not reach the running copy";
    }
    EXPECT_THAT(x11::run("xprop -id " + std::to_string(*window) + " _NET_STARTUP_ID"),
                HasSubstr("\"launcher-42_TIME0\""));

    const std::size_t loads = desk::requests(*session, "/home").size();
    Process& dashes = session->start_halmo({"--", "halmo://note/dashes"});
    EXPECT_EQ(dashes.wait(30s), 0) << dashes.err();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(desk::requests(*session, "/home").size(), loads) << "the main window navigated";
    EXPECT_TRUE(halmo.running());
}

// Later launches that come while the first copy is still starting: each waits in a shell until
// the copy owns the program's name on the bus and then runs at once, while the copy is still
// loading its window module. The copy comes up with its one main window, stays the one copy and
// shows the launch's link; the launch ends with status 0. A few rounds, since start-up may win
// the race.
TEST_F(HandOverTest, ALaunchDuringStartUpWaitsForIt) {
    session->start_service();
    const std::string wait_for_name =
        "gdbus wait --session --timeout 30 " + std::string(app_id) + " && exec \"$0\" \"$@\"";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string note = "during-start-" + std::to_string(round);
        Process& later =
            session->start_halmo_under({"sh", "-c", wait_for_name}, {"halmo://note/" + note});
        Process& first = session->start_halmo();
        EXPECT_EQ(later.wait(30s), 0) << later.err();
        const auto window = x11::find_window(first.pid(), "할모");
        ASSERT_TRUE(window) << "no main window: " << first.err();
        EXPECT_TRUE(
            wait_for([&] { return !desk::requests(*session, "/home?id=" + note).empty(); }, 30s))
            << "the link did not reach the main window";
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(first.running()) << first.err();
        EXPECT_EQ(x11::visible_windows_of(first.pid()).size(), 1U);
        EXPECT_EQ(desk::halmo_processes(*session).size(), 1U);
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait(30s), 0) << first.err();
        first.stop();  // WebKit's helpers, which end with the copy
    }
}

// The launch options, through the desktop entry's actions as a dock would run them. With no copy
// running, "빠른 메모" starts one that shows the quick memo alone; later, "새 메모" brings the
// main window on a new memo, and `--quick-memo` toggles the quick memo: shown and focused while
// another window had the focus, hidden when it has it. Every later launch ends with status 0
// and one copy stays.
TEST_F(HandOverTest, LaunchOptionsAndTheEntrysActionsWork) {
    session->start_service();
    // A first copy writes the entry; the test starts from the entry as the desktop would.
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    session->halmo()->stop();
    const std::string entry =
        read_file(session->data_home() / "applications" / (std::string(app_id) + ".desktop"));
    const auto exec_of = [&](std::string_view action) {
        const std::string group = "[Desktop Action " + std::string(action) + "]\n";
        const std::size_t at = entry.find(group);
        const std::size_t exec = entry.find("Exec=", at);
        if (at == std::string::npos || exec == std::string::npos) {
            return std::string();
        }
        return entry.substr(exec + 5, entry.find('\n', exec) - exec - 5);
    };
    ASSERT_THAT(exec_of("quick-memo"), HasSubstr("--quick-memo")) << entry;
    ASSERT_THAT(exec_of("new-memo"), HasSubstr("--new-memo")) << entry;

    desk::Launches launches(*session);
    Process& first = session->start_halmo({"--quick-memo"});  // as the action's Exec line runs it
    const auto quick = x11::find_window(first.pid(), "빠른 메모");
    ASSERT_TRUE(quick) << "no quick memo: " << first.err();
    EXPECT_FALSE(x11::find_window(first.pid(), "할모", 2s)) << "the main window was shown";

    EXPECT_EQ(launches.run({"sh", "-c", exec_of("new-memo")}), 0);
    const auto main = x11::find_window(first.pid(), "할모");
    ASSERT_TRUE(main) << "no main window after 새 메모";
    EXPECT_TRUE(wait_for([&] { return !desk::requests(*session, "/home?new=1").empty(); }, 30s));
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == main; }, 10s));

    EXPECT_EQ(launches.run({"sh", "-c", exec_of("quick-memo")}), 0);
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == quick; }, 10s))
        << "the quick memo was not brought to the front";
    EXPECT_EQ(launches.run({"sh", "-c", exec_of("quick-memo")}), 0);
    EXPECT_TRUE(wait_for([&] { return !x11::is_viewable(*quick); }, 10s))
        << "the quick memo was not put away";
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(wait_for([&] { return desk::halmo_processes(*session).size() == 1; }, 30s));
}

// The sign-in, end to end. The page's "Google로 로그인" link goes to the default browser as the
// desktop sign-in start; the stand-in browser fetches that page, takes its halmo://auth?code=
// return link and opens it with gio. The main window then loads the finish route (code redacted
// in the service's log) and ends signed in on /home; the code appears nowhere in the program's
// output.
TEST_F(HandOverTest, DesktopSignInReturnsIntoTheMainWindow) {
    const fs::path browser = session->root() / "browser.sh";
    const fs::path seen = session->root() / "browser-seen.txt";
    write_file(browser,
               "#!/bin/sh\n"
               "printf '%s\\n' \"$1\" >> '" +
                   seen.string() +
                   "'\n"
                   "link=$(curl -s --max-time 20 \"$1\" | grep -o "
                   "'halmo://auth?code=[A-Za-z0-9_-]*' | head -n 1)\n"
                   "printf '%s\\n' \"$link\" >> '" +
                   seen.string() +
                   "'\n"
                   "exec gio open \"$link\"\n");
    fs::permissions(browser, fs::perms::owner_all);
    write_file(session->data_home() / "applications/desk-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Stand-in browser\nNoDisplay=true\nExec=" +
                   browser.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(session->config_home() / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=desk-browser.desktop\n"
               "x-scheme-handler/https=desk-browser.desktop\n");

    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  const google = document.querySelector('a.google');
  if (document.querySelector('.badge')) {
    report('home signed-in');
  } else if (google) {
    report('home signed-out');
    setTimeout(() => google.click(), 300);
  }
}
)js");
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    Process& halmo = *session->halmo();

    EXPECT_TRUE(session->wait_for_report("home signed-in", 60s)) << "not signed in";
    const auto lines = read_lines(seen);
    ASSERT_EQ(lines.size(), 2U) << read_file(seen);
    EXPECT_EQ(lines[0], "http://127.0.0.1:47614/api/auth/desktop/start");
    ASSERT_THAT(lines[1], StartsWith("halmo://auth?code="));
    const std::string code = lines[1].substr(std::string_view("halmo://auth?code=").size());
    ASSERT_FALSE(code.empty());

    const auto log = desk::requests(*session);
    EXPECT_THAT(log, Contains("GET /api/auth/desktop/finish?code=<redacted>"));
    EXPECT_THAT(log, Not(Contains(StartsWith("GET /api/auth/google"))));
    EXPECT_THAT(halmo.out(), Not(HasSubstr(code)));
    EXPECT_THAT(halmo.err(), Not(HasSubstr(code)));
    EXPECT_TRUE(wait_for([&] { return desk::halmo_processes(*session).size() == 1; }, 30s))
        << "the copy started for the return link still runs";
}

// A sign-in return that no sign-in of this copy's awaits, as any web page can make the browser
// open: the running copy only brings its main window forward, loads nothing, and writes the code
// nowhere; the copy the desktop launched for it ends.
TEST_F(HandOverTest, AnUnaskedSignInReturnOnlyBringsTheWindowForward) {
    session->start_service();
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    Process& halmo = *session->halmo();
    ASSERT_TRUE(wait_for([&] { return !desk::requests(*session, "/home").empty(); }, 30s));
    desk::StandIn stand_in(*session);
    ASSERT_TRUE(stand_in.focus()) << "the stand-in window did not take the focus";

    desk::Launches launches(*session);
    EXPECT_EQ(launches.run({"gio", "open", "halmo://auth?code=forged-by-a-page"}), 0);
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == window; }, 10s))
        << "the main window was not brought to the front";
    EXPECT_TRUE(wait_for([&] { return desk::halmo_processes(*session).size() == 1; }, 30s))
        << "the launched copy still runs";
    std::this_thread::sleep_for(1s);
    EXPECT_THAT(desk::requests(*session),
                Not(Contains(StartsWith("GET /api/auth/desktop/finish"))));
    EXPECT_THAT(halmo.out(), Not(HasSubstr("forged-by-a-page")));
    EXPECT_THAT(halmo.err(), Not(HasSubstr("forged-by-a-page")));
}

using InstalledTest = DesktopTest;

// A run from the build tree leaves its own entry in the home folder. Then the program runs from
// an installed place: a system data folder holds the entry for its identifier, whose Exec names
// that very file. That run writes no entry of its own and removes the one the build's run left
// (it would hide the installed one), makes the installed entry the default for halmo links
// again, and `gio open` through it reaches the running copy.
TEST_F(InstalledTest, TheInstalledEntryIsTheDefaultHandler) {
    const fs::path installed = session->root() / "usr/bin/halmo-test";
    fs::create_directories(installed.parent_path());
    fs::copy_file(fs::path(HALMO_BINARY_DIR) / "halmo-test", installed);
    fs::permissions(installed, fs::perms::owner_all);
    fs::copy_file(fs::path(HALMO_BINARY_DIR) / "halmo-test-window.so",
                  installed.parent_path() / "halmo-test-window.so");
    const std::string desktop_id = std::string(app_id) + ".desktop";
    const fs::path user_entry = session->data_home() / "applications" / desktop_id;
    const fs::path mimeapps = session->config_home() / "mimeapps.list";
    session->start_service();

    Process& build_run = session->start_halmo({}, {{"HALMO_SMOKE_TEST", "1"}});
    ASSERT_EQ(build_run.wait(60s), 0) << build_run.err();
    ASSERT_TRUE(fs::exists(user_entry)) << "the run from the build tree wrote no entry";
    // The default that run set is taken back, so that only the installed run can set it again.
    std::string defaults;
    std::istringstream lines(read_file(mimeapps));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("x-scheme-handler/halmo=")) {
            defaults += line + "\n";
        }
    }
    write_file(mimeapps, defaults);

    const fs::path system = session->root() / "usr/share";
    write_file(system / "applications" / desktop_id,
               "[Desktop Entry]\nType=Application\nName=할모\nExec=\"" + installed.string() +
                   "\" %u\nMimeType=x-scheme-handler/halmo;\n");
    const auto env =
        session->environment({{"XDG_DATA_DIRS", system.string() + ":/usr/local/share:/usr/share"}});
    Process halmo({installed.string()}, env, session->root() / "installed.out",
                  session->root() / "installed.err");
    ASSERT_TRUE(x11::find_window(halmo.pid(), "할모")) << "no main window: " << halmo.err();

    EXPECT_FALSE(fs::exists(user_entry)) << read_file(user_entry);
    EXPECT_THAT(read_file(mimeapps), HasSubstr("x-scheme-handler/halmo=" + desktop_id));
    Process open({"gio", "open", "halmo://note/installed"}, env, session->root() / "gio.out",
                 session->root() / "gio.err");
    EXPECT_EQ(open.wait(30s), 0) << open.err();
    EXPECT_TRUE(
        wait_for([&] { return !desk::requests(*session, "/home?id=installed").empty(); }, 30s))
        << "the link did not reach the installed copy: " << halmo.err();
    EXPECT_TRUE(halmo.running());
}

class OddPathTest : public DesktopTest, public ::testing::WithParamInterface<std::string> {};

// The program (both its files) runs from a folder whose name holds a space or quotes; the
// desktop entry it registers still starts it: `gio open` of a link reaches the running copy.
TEST_P(OddPathTest, TheRegisteredEntryStartsTheProgramFromThere) {
    const fs::path folder = session->root() / GetParam();
    fs::create_directories(folder);
    const fs::path copy = folder / "halmo-test";
    fs::copy_file(fs::path(HALMO_BINARY_DIR) / "halmo-test", copy);
    fs::permissions(copy, fs::perms::owner_all);
    // The program's second stage travels with it.
    fs::copy_file(fs::path(HALMO_BINARY_DIR) / "halmo-test-window.so",
                  folder / "halmo-test-window.so");
    session->start_service();
    Process halmo({copy.string()}, session->environment(), session->root() / "copy.out",
                  session->root() / "copy.err");
    ASSERT_TRUE(x11::find_window(halmo.pid(), "할모")) << "no main window: " << halmo.err();

    const std::string entry =
        read_file(session->data_home() / "applications" / (std::string(app_id) + ".desktop"));
    EXPECT_THAT(entry, HasSubstr("Exec=")) << entry;
    desk::Launches launches(*session);
    EXPECT_EQ(launches.run({"gio", "open", "halmo://note/odd-path"}), 0);
    EXPECT_TRUE(
        wait_for([&] { return !desk::requests(*session, "/home?id=odd-path").empty(); }, 30s))
        << "the link did not reach the copy; entry:\n"
        << entry << "copy's stderr:\n"
        << halmo.err();
    EXPECT_TRUE(wait_for([&] { return desk::halmo_processes(*session).size() == 1; }, 30s))
        << "the launched copy still runs";
    EXPECT_TRUE(halmo.running());
}

INSTANTIATE_TEST_SUITE_P(Folders, OddPathTest,
                         ::testing::Values("with space", "with \"double\" quotes",
                                           "it's $HOME & `more`"),
                         [](const auto& param_info) {
                             return param_info.index == 0   ? std::string("Space")
                                    : param_info.index == 1 ? std::string("DoubleQuotes")
                                                            : std::string("ShellCharacters");
                         });

}  // namespace
}  // namespace e2e

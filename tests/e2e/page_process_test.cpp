// The engine process behind a window's page ends (killed as a crash would end it): the window
// comes back on its page without a restart of the program, and a page whose process keeps ending
// settles into the back-off and then the offline page instead of reloading without end.
#include <gmock/gmock.h>

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

// The WebKit web processes the program started (each page's engine process), by /proc.
std::vector<pid_t> web_processes_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        // "pid (comm) state ppid ...": the name may hold spaces, so it is read up to the last ')'.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        const pid_t ppid = std::atoi(stat.c_str() + close + 4);
        if (ppid == parent && comm.starts_with("WebKitWebProces")) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

struct PageCase {
    const char* name;
    std::vector<std::string> args;
    const char* title;  // of the window
    const char* page;   // the address the window is created on
    // GoogleTest names the case in its output by this, not by the bytes of the struct.
    friend void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }
};

class PageProcessTest : public DesktopTest, public ::testing::WithParamInterface<PageCase> {
protected:
    // Starts the program on a page that reports each load and, the first time, moves on to
    // another address of the service, which is then the page that the window shows; waits for
    // that page.
    void start() {
        session->start_service(std::string(inject_prelude) + R"js(
window.addEventListener('load', () => {
  report('page ' + location.href);
  if (!location.search.includes('moved')) {
    location.replace(location.href + (location.search ? '&' : '?') + 'moved=1');
  }
});
)js");
        const Process& halmo = session->start_halmo(GetParam().args);
        ASSERT_TRUE(x11::find_window(halmo.pid(), GetParam().title)) << "no window";
        ASSERT_TRUE(wait_for([&] { return loads() == 1; })) << "the page did not load";
    }
    // Loads of the page that the window shows; every other load is that of the window's first
    // address, once.
    [[nodiscard]] std::size_t loads() const {
        const std::string first = std::string("page ") + GetParam().page;
        const std::string shown =
            first + (first.find('?') != std::string::npos ? "&" : "?") + "moved=1";
        std::size_t n = 0;
        std::size_t firsts = 0;
        for (const auto& body : session->reports()) {
            if (body == shown) {
                ++n;
            } else {
                EXPECT_EQ(body, first);
                ++firsts;
            }
        }
        EXPECT_LE(firsts, 1U) << "the window went back to its first address";
        return n;
    }
    // Kills the page's engine process as a crash would end it.
    void kill_page_process() {
        std::vector<pid_t> pids;
        ASSERT_TRUE(wait_for([&] {
            pids = web_processes_of(session->halmo()->pid());
            return !pids.empty();
        })) << "no web process";
        for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    }
};

TEST_P(PageProcessTest, TheWindowComesBackOnItsPage) {
    start();
    kill_page_process();
    EXPECT_TRUE(wait_for([&] { return loads() == 2; }, 15s)) << "the page did not come back";
    EXPECT_TRUE(session->halmo()->running());
    EXPECT_EQ(x11::visible_windows_of(session->halmo()->pid()).size(), 1U);
}

// Ends three times reload (at once, after a second, after four), the fourth within the minute
// shows the offline page: no further load of the service's page follows.
TEST_P(PageProcessTest, APageThatKeepsCrashingSettlesInsteadOfLooping) {
    start();
    for (std::size_t n = 2; n <= 4; ++n) {
        SCOPED_TRACE(n);
        kill_page_process();
        ASSERT_TRUE(wait_for([&] { return loads() == n; }, 15s)) << "no reload";
    }
    const std::size_t requests = session->service_log().size();
    kill_page_process();
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(loads(), 4U);
    EXPECT_EQ(session->service_log().size(), requests) << "the service was asked again";
    EXPECT_TRUE(session->halmo()->running());
    EXPECT_EQ(x11::visible_windows_of(session->halmo()->pid()).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PageProcessTest,
    ::testing::Values(
        PageCase{"Main", {}, "할모", "http://127.0.0.1:47614/home"},
        PageCase{"QuickMemo", {"--quick-memo"}, "빠른 메모", "http://127.0.0.1:47614/home?new=1"}),
    [](const ::testing::TestParamInfo<PageCase>& param) { return param.param.name; });

}  // namespace
}  // namespace e2e

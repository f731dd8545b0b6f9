// The program's spine, end to end: start-up on the service's home route, the smoke test, the main
// window that hides instead of closing, window state across starts, and the offline page.
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "harness.hpp"

namespace e2e {
namespace {

using SpineTest = DesktopTest;

class SmokeTest : public DesktopTest, public ::testing::WithParamInterface<std::string> {};

// HALMO_SMOKE_TEST present, whatever its value (empty too): the first finished page load is
// printed as the only line of standard output and the program exits with status 0.
TEST_P(SmokeTest, PrintsTheFirstLoadedPageAndExits) {
    session->start_service();
    Process& halmo = session->start_halmo({}, {{"HALMO_SMOKE_TEST", GetParam()}});
    ASSERT_EQ(halmo.wait(60s), 0) << halmo.err();
    EXPECT_EQ(halmo.out(), "smoke ok http://127.0.0.1:47614/home\n");
    EXPECT_THAT(session->service_log(), ::testing::Contains("GET /home"));
}

INSTANTIATE_TEST_SUITE_P(AnyValue, SmokeTest, ::testing::Values("1", ""),
                         [](const auto& param_info) {
                             return param_info.param.empty() ? "Empty" : "One";
                         });

// Service down at start: the main window ends on the program's own offline page, and that is
// the load the smoke test reports.
TEST_F(SpineTest, ShowsTheOfflinePageWhenTheServiceIsDown) {
    session->keep_service_down();
    Process& halmo = session->start_halmo({}, {{"HALMO_SMOKE_TEST", "1"}});
    ASSERT_EQ(halmo.wait(60s), 0) << halmo.err();
    EXPECT_EQ(halmo.out(), "smoke ok halmo-asset://localhost/index.html\n");
}

// The main window "할모" opens on the home page; its close button hides it while the process
// lives on, silent on standard output, and records the window state at once (a session that ends
// without telling the program loses nothing); a later launch shows it again on the same page,
// unloaded.
TEST_F(SpineTest, CloseHidesTheMainWindowAndALaterLaunchShowsIt) {
    session->start_service(
        std::string(inject_prelude) +
        "if (location.pathname === '/home') report('loaded ' + location.href);\n");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    EXPECT_EQ(session->wait_for_report("loaded "), "loaded http://127.0.0.1:47614/home");
    Process& halmo = *session->halmo();

    x11::close(*window);
    ASSERT_TRUE(wait_for([&] { return !x11::is_viewable(*window); }, 10s)) << "still shown";
    EXPECT_FALSE(halmo.wait(2s)) << "the program ended when its window closed";
    EXPECT_EQ(x11::name_of(*window), "할모") << "the window was destroyed, not hidden";
    EXPECT_TRUE(
        wait_for([&] { return fs::exists(session->app_config_dir() / ".window-state.json"); }, 5s))
        << "hiding the window did not record the window state";

    Process& later = session->start_halmo();
    EXPECT_EQ(later.wait(30s), 0) << later.err();
    EXPECT_TRUE(wait_for([&] { return x11::is_viewable(*window); }, 10s)) << "not shown again";
    EXPECT_TRUE(halmo.running());
    EXPECT_EQ(session->reports().size(), 1U) << "the page was loaded again";
    const auto log = session->service_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "GET /home"), 1)
        << "the first page was requested more than once";
    EXPECT_EQ(halmo.out(), "");
    EXPECT_EQ(later.out(), "");
}

// A moved and resized main window is in the same place and size at the next start, after the
// program was ended by SIGTERM, and the state file ".window-state.json" was written.
TEST_F(SpineTest, RestoresTheWindowStateAtTheNextStart) {
    session->start_service();
    const auto first = session->start_halmo_window();
    ASSERT_TRUE(first) << "no main window";
    x11::move(*first, 237, 181);
    x11::resize(*first, 900, 640);
    std::optional<x11::Geometry> before;
    ASSERT_TRUE(wait_for([&] {
        before = x11::geometry(*first);
        return before && before->width == 900 && before->height == 640;
    })) << "the window manager did not resize the window";
    // Let the program see the final configure event before it is told to end.
    std::this_thread::sleep_for(500ms);
    before = x11::geometry(*first);
    ASSERT_TRUE(before);

    session->halmo()->signal(SIGTERM);
    ASSERT_TRUE(session->halmo()->wait(15s)) << "SIGTERM did not end the program";
    bool state_file = false;
    for (const auto& entry : fs::recursive_directory_iterator(session->home()))
        state_file = state_file || entry.path().filename() == ".window-state.json";
    EXPECT_TRUE(state_file) << "no .window-state.json under the home folder";

    const auto second = session->start_halmo_window();
    ASSERT_TRUE(second) << "no main window at the second start";
    std::optional<x11::Geometry> after;
    // The window manager may place the window first and apply the recorded state a moment later.
    const bool same = wait_for(
        [&] {
            after = x11::geometry(*second);
            return after && after->width == before->width && after->height == before->height &&
                   std::abs(after->x - before->x) <= 2 && std::abs(after->y - before->y) <= 2;
        },
        10s);
    ASSERT_TRUE(after);
    EXPECT_TRUE(same) << "before " << before->x << "," << before->y << " " << before->width << "x"
                      << before->height << "; after " << after->x << "," << after->y << " "
                      << after->width << "x" << after->height;
}

}  // namespace
}  // namespace e2e

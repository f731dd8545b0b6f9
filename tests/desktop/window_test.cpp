// What a web-app window does beside showing the page, end to end on the demo service: zoom kept
// across starts, finding in the page, printing, downloads, the page's notifications, the dark
// style and the context menu.
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

using WindowTest = DesktopTest;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// The reports that start with the prefix, in order, once there are at least `count` of them.
std::vector<std::string> wait_for_reports(Session& session, std::string_view prefix,
                                          std::size_t count,
                                          std::chrono::milliseconds timeout = 20s) {
    std::vector<std::string> found;
    (void)wait_for(
        [&] {
            found.clear();
            for (const auto& body : session.reports()) {
                if (body.starts_with(prefix)) found.push_back(body.substr(prefix.size()));
            }
            return found.size() >= count;
        },
        timeout);
    return found;
}

// Ctrl+= zooms the page in one step, which narrows its CSS pixel width by that factor; the level
// is in place again at the next start, and Ctrl+0 returns to the full width.
TEST_F(WindowTest, ZoomChangesTheCssWidthAndIsKeptAcrossStarts) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', () => report('width ' + window.innerWidth));
  window.addEventListener('resize', () => report('width ' + window.innerWidth));
}
)js");
    const auto first = session->start_halmo_window();
    ASSERT_TRUE(first) << "no main window";
    auto widths = wait_for_reports(*session, "width ", 1);
    ASSERT_EQ(widths.size(), 1U);
    const int full = std::stoi(widths[0]);
    ASSERT_TRUE(x11::activate(*first));
    x11::key("ctrl+equal");
    widths = wait_for_reports(*session, "width ", 2);
    ASSERT_EQ(widths.size(), 2U) << "the page saw no zoom";
    const int zoomed = std::stoi(widths[1]);
    EXPECT_NEAR(zoomed, full / 1.1, 1.5);

    session->halmo()->signal(SIGTERM);
    ASSERT_TRUE(session->halmo()->wait(15s)) << "SIGTERM did not end the program";
    EXPECT_THAT(read_file(session->app_config_dir() / ".window-zoom.json"),
                ::testing::HasSubstr("\"main\": 1.1"));

    const auto second = session->start_halmo_window();
    ASSERT_TRUE(second) << "no main window at the second start";
    widths = wait_for_reports(*session, "width ", 3);
    ASSERT_EQ(widths.size(), 3U);
    EXPECT_EQ(std::stoi(widths[2]), zoomed);
    ASSERT_TRUE(x11::activate(*second));
    x11::key("ctrl+0");
    widths = wait_for_reports(*session, "width ", 4);
    ASSERT_EQ(widths.size(), 4U);
    EXPECT_EQ(std::stoi(widths[3]), full);
}

// Ctrl+F opens the find bar over the page; Enter and Shift+Enter move the page's selection to the
// next and previous match, and Escape gives the keys back to the page's own field.
TEST_F(WindowTest, FindMovesThroughTheMatchesAndEscapeReturnsToThePage) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1500);  // after the page's own start-up, which moves the focus
    const box = document.createElement('div');
    box.innerHTML = '<p id="m1">needle one</p><p id="m2">a Needle two</p>' +
                    '<p id="m3">needle three</p><input id="probe">';
    document.body.prepend(box);
    const probe = document.getElementById('probe');
    probe.addEventListener('keydown', (e) => {
      if (e.key !== 'Control' && e.key !== 'Shift') report('key ' + e.key);
    });
    probe.focus();
    let last = '';
    setInterval(() => {
      const node = window.getSelection().anchorNode;
      const id = node ? (node.nodeType === 1 ? node : node.parentElement).id : '';
      if (id && id !== last) { last = id; report('at ' + id); }
    }, 100);
    report('ready');
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("ready"));
    ASSERT_TRUE(x11::activate(*window));
    x11::key("ctrl+f");
    std::this_thread::sleep_for(500ms);
    (void)x11::run("xdotool type --delay 60 needle");
    auto places = wait_for_reports(*session, "at ", 1);
    ASSERT_EQ(places.size(), 1U) << "the search selected nothing";
    EXPECT_EQ(places[0], "m1");
    x11::key("Return");
    places = wait_for_reports(*session, "at ", 2);
    ASSERT_EQ(places.size(), 2U);
    EXPECT_EQ(places[1], "m2");
    x11::key("Return");
    places = wait_for_reports(*session, "at ", 3);
    ASSERT_EQ(places.size(), 3U);
    EXPECT_EQ(places[2], "m3");
    x11::key("shift+Return");
    places = wait_for_reports(*session, "at ", 4);
    ASSERT_EQ(places.size(), 4U);
    EXPECT_EQ(places[3], "m2");
    EXPECT_THAT(session->reports(), Not(Contains(StartsWith("key "))))
        << "the page got keys typed into the find bar";
    if (const char* shots = std::getenv("HALMO_SCREENSHOTS")) {
        (void)x11::screenshot(fs::path(shots) / "find-bar.png");
    }

    x11::key("Escape");
    std::this_thread::sleep_for(300ms);
    x11::key("z");
    EXPECT_EQ(session->wait_for_report("key "), "key z");
}

// Ctrl+P and the page's window.print() both open the desktop's print dialog for the page.
TEST_F(WindowTest, CtrlPAndThePagesPrintOpenThePrintDialog) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1500);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'q') { report('printing'); window.print(); }
    }, true);
    report('ready');
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("ready"));
    const pid_t pid = session->halmo()->pid();
    for (const char* keys : {"q", "ctrl+p", "q"}) {
        ASSERT_TRUE(x11::activate(*window));
        x11::key(keys);
        EXPECT_TRUE(wait_for([&] { return x11::visible_windows_of(pid).size() == 2; }, 15s))
            << "no print dialog after " << keys;
        x11::key("Escape");
        EXPECT_TRUE(wait_for([&] { return x11::visible_windows_of(pid).size() == 1; }, 10s))
            << "the print dialog stayed after " << keys;
    }
}

}  // namespace
}  // namespace e2e

// The quick-memo window and the global shortcut Ctrl+Shift+Space on the real program, pressed
// through XTEST as a user would while another program has the focus.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop.hpp"
#include "sni_host.hpp"

namespace e2e {
namespace {

// Presses and releases Ctrl+Shift+Space. Without --clearmodifiers: xdotool would press again,
// after the combination, whatever modifiers it believed held before it, and a Ctrl+Shift left
// down turns the next typed space into the shortcut.
void press_shortcut() {
    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
}

constexpr std::string_view quick_title = "빠른 메모";

// On the new-memo page: "editor ready" once the page has put the focus into its editor,
// "typed <text>" at every change of the editor's text, and "keyboard" each time the page gains
// the keyboard focus after having lost it (a window shown again takes keys only from then on).
constexpr std::string_view editor_reporter = R"js(
if (location.pathname === '/home' && location.search === '?new=1') {
  (async () => {
    const editor = document.getElementById('text');
    while (document.activeElement !== editor) await sleep(50);
    editor.addEventListener('input', () => report('typed ' + editor.value));
    let had = document.hasFocus();
    setInterval(() => {
      const has = document.hasFocus();
      if (has && !had) report('keyboard');
      had = has;
    }, 50);
    report('editor ready');
  })();
}
)js";

// On every /home page once its fonts are in: "layout <path and query> list=<CSS display of the
// note list> toolbar=<one-row when one horizontal line crosses every item of the editor's
// toolbar, else wrapped> lines=<most lines of a toolbar button's label>".
constexpr std::string_view layout_reporter = R"js(
if (location.pathname === '/home') {
  addEventListener('load', async () => {
    await document.fonts.ready;
    const toolbar = document.querySelector('.toolbar');
    const items = [...toolbar.children].map((e) => e.getBoundingClientRect());
    const oneRow =
        Math.max(...items.map((r) => r.top)) < Math.min(...items.map((r) => r.bottom));
    let lines = 0;
    for (const button of toolbar.querySelectorAll('button')) {
      const label = document.createRange();
      label.selectNodeContents(button);
      lines = Math.max(lines, new Set([...label.getClientRects()].map((r) => r.top)).size);
    }
    const list = getComputedStyle(document.querySelector('aside')).display;
    report(`layout ${location.pathname}${location.search} list=${list} ` +
           `toolbar=${oneRow ? 'one-row' : 'wrapped'} lines=${lines}`);
  });
}
)js";

class QuickMemoTest : public DesktopTest {
protected:
    // The service with the editor reporter (and the extra script), the program with its main
    // window, and another program's window in front of it.
    void start(std::string_view extra_js = {}) {
        session->start_service(std::string(inject_prelude) + std::string(editor_reporter) +
                               std::string(extra_js));
        main_window = session->start_halmo_window();
        ASSERT_TRUE(main_window) << "no main window";
        halmo = session->halmo();
        stand_in = std::make_unique<desk::StandIn>(*session);
        ASSERT_TRUE(stand_in->window()) << "the stand-in window did not appear";
        ASSERT_TRUE(stand_in->focus()) << "the stand-in window did not take the focus";
    }

    // Presses the shortcut and waits for the quick window to be shown and focused.
    std::optional<x11::Window> open_quick() {
        press_shortcut();
        const auto quick = x11::find_window(halmo->pid(), quick_title);
        if (!quick || !wait_for([&] { return x11::active_window() == quick; }, 10s))
            return std::nullopt;
        return quick;
    }

    [[nodiscard]] std::size_t new_memo_loads() const {
        return desk::requests(*session, "/home?new=1").size();
    }

    Process* halmo = nullptr;
    std::optional<x11::Window> main_window;
    std::unique_ptr<desk::StandIn> stand_in;
};

// Another program in front; the shortcut opens "빠른 메모": a 560×520 client area whose frame
// is centred on the work area, above the others, left out of the taskbar, focused, with the
// editor of the new-memo page ready. Typed text survives a hide (second press) and a show
// (third press), and the page is not loaded again; the main window is left alone.
TEST_F(QuickMemoTest, TheShortcutOpensHidesAndShowsTheSamePage) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto quick = open_quick();
    ASSERT_TRUE(quick) << "no focused quick window after the shortcut";

    const auto client = desk::x11x::client_area(*quick);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->width, 560);
    EXPECT_EQ(client->height, 520);
    const auto outer = desk::x11x::outer_area(*quick);
    const auto area = desk::x11x::work_area();
    ASSERT_TRUE(outer && area);
    EXPECT_LE(std::abs(2 * (outer->x - area->x) + outer->width - area->width), 2)
        << "frame at x " << outer->x << " width " << outer->width << " in " << area->width;
    EXPECT_LE(std::abs(2 * (outer->y - area->y) + outer->height - area->height), 2)
        << "frame at y " << outer->y << " height " << outer->height << " in " << area->height;
    const auto states = x11::net_wm_state(*quick);
    EXPECT_THAT(states, ::testing::Contains("_NET_WM_STATE_ABOVE"));
    EXPECT_THAT(states, ::testing::Contains("_NET_WM_STATE_SKIP_TASKBAR"));

    ASSERT_TRUE(session->wait_for_report("editor ready")) << "the editor never had the focus";
    (void)x11::run("timeout 10 xdotool type --delay 50 hello");
    ASSERT_TRUE(session->wait_for_report("typed hello", 10s)) << "the typing did not arrive";

    press_shortcut();
    EXPECT_TRUE(wait_for([&] { return !x11::is_viewable(*quick); }, 10s))
        << "the second press did not hide the quick window";

    const auto keyboard_reports = [&] {
        const auto all = session->reports();
        return std::count(all.begin(), all.end(), "keyboard");
    };
    const auto keyboard_before = keyboard_reports();
    press_shortcut();
    EXPECT_TRUE(wait_for([&] { return x11::is_viewable(*quick); }, 10s))
        << "the third press did not show the quick window";
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == quick; }, 10s))
        << "the shown quick window does not have the focus";
    EXPECT_TRUE(wait_for([&] { return keyboard_reports() > keyboard_before; }, 10s))
        << "the page did not get the keys back";
    // The earlier text is still there, and every key typed now reaches the editor.
    (void)x11::run("timeout 10 xdotool type --delay 50 ' again'");
    EXPECT_TRUE(session->wait_for_report("typed hello again", 10s))
        << "the text typed before the hide is gone, or a key typed after the show was lost";
    EXPECT_EQ(new_memo_loads(), 1U) << "the quick window's page was loaded again";
    EXPECT_TRUE(x11::is_viewable(*main_window)) << "the quick memo hid the main window";
}

// The new-memo page in the 560-wide quick window shows the editor alone, its buttons in one row
// with one-line labels; the main window at its normal size keeps the list beside the editor.
TEST_F(QuickMemoTest, TheNewMemoPageFitsTheQuickWindow) {
    ASSERT_NO_FATAL_FAILURE(start(layout_reporter));
    EXPECT_EQ(session->wait_for_report("layout /home "),
              std::string("layout /home list=flex toolbar=one-row lines=1"));
    ASSERT_TRUE(open_quick()) << "no focused quick window after the shortcut";
    EXPECT_EQ(session->wait_for_report("layout /home?new=1 "),
              std::string("layout /home?new=1 list=none toolbar=one-row lines=1"));
}

// The page answers Ctrl and Shift late, so that the engine learns only after the hide that the
// page left those keys unhandled and hands them back to GTK for a window that is gone. The first
// key typed after the next show must still reach the page.
TEST_F(QuickMemoTest, AKeyThePageAnsweredAfterTheHideDoesNotEatTheNextOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    session->set_inject(std::string(inject_prelude) + std::string(editor_reporter) + R"js(
if (location.pathname === '/home' && location.search === '?new=1') {
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'Control' && event.key !== 'Shift') return;
    const until = Date.now() + 300;
    while (Date.now() < until) {}
  }, true);
}
)js");
    const auto quick = open_quick();
    ASSERT_TRUE(quick) << "no focused quick window after the shortcut";
    ASSERT_TRUE(session->wait_for_report("editor ready")) << "the editor never had the focus";
    (void)x11::run("timeout 10 xdotool type --delay 50 ab");
    ASSERT_TRUE(session->wait_for_report("typed ab", 10s)) << "the typing did not arrive";

    press_shortcut();
    ASSERT_TRUE(wait_for([&] { return !x11::is_viewable(*quick); }, 10s))
        << "the second press did not hide the quick window";
    std::this_thread::sleep_for(1s);  // the late answers arrive while the window is hidden
    press_shortcut();
    ASSERT_TRUE(wait_for([&] { return x11::active_window() == quick; }, 10s))
        << "the shown quick window does not have the focus";
    std::this_thread::sleep_for(1s);
    (void)x11::run("timeout 10 xdotool type --delay 50 cd");
    EXPECT_TRUE(session->wait_for_report("typed abcd", 10s))
        << "a key typed after the show was lost";
}

// The quick window is visible but another program has the focus: the shortcut brings it to
// the front and focuses it instead of hiding it.
TEST_F(QuickMemoTest, TheShortcutBringsAVisibleQuickWindowToTheFront) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto quick = open_quick();
    ASSERT_TRUE(quick) << "no focused quick window after the shortcut";
    ASSERT_TRUE(stand_in->focus());
    ASSERT_TRUE(x11::is_viewable(*quick));

    press_shortcut();
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == quick; }, 10s))
        << "the quick window was not brought to the front";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(x11::is_viewable(*quick)) << "the quick window was hidden";
}

// Closing the quick window through the window manager destroys it; the next press makes a new
// window on a fresh new-memo page.
TEST_F(QuickMemoTest, AClosedQuickWindowIsMadeAfresh) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto first = open_quick();
    ASSERT_TRUE(first) << "no focused quick window after the shortcut";
    ASSERT_TRUE(session->wait_for_report("editor ready"));
    (void)x11::run("timeout 10 xdotool type --delay 50 draft");
    ASSERT_TRUE(session->wait_for_report("typed draft", 10s));

    x11::close(*first);
    ASSERT_TRUE(wait_for([&] { return !desk::x11x::exists(*first); }, 10s))
        << "closing did not destroy the quick window";
    EXPECT_TRUE(halmo->running());

    const auto second = open_quick();
    ASSERT_TRUE(second) << "no quick window after closing the first";
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(wait_for([&] { return new_memo_loads() == 2; }, 30s))
        << "the new window did not load a fresh new-memo page";
}

// Ctrl+Shift+Space held for a second over a focused quick window hides it once: the window is
// unmapped exactly once and not mapped again while the server repeats the key (Xvfb repeats a
// held key about a dozen times a second).
TEST_F(QuickMemoTest, AHeldShortcutTogglesOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto quick = open_quick();
    ASSERT_TRUE(quick) << "no focused quick window after the shortcut";

    // xev prints the structure events of the window: one UnmapNotify per hide, MapNotify per show.
    const fs::path events = session->root() / "xev.out";
    Process xev({"xev", "-id", std::to_string(*quick), "-event", "structure"},
                session->environment(), events, session->root() / "xev.err");
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(xev.running()) << xev.err();

    (void)x11::run("timeout 10 xdotool keydown ctrl+shift+space");
    std::this_thread::sleep_for(1s);
    (void)x11::run("timeout 10 xdotool keyup space keyup shift keyup ctrl");
    std::this_thread::sleep_for(1s);

    const std::string seen = read_file(events);
    auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (auto at = seen.find(what); at != std::string::npos; at = seen.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("UnmapNotify"), 1U) << seen;
    EXPECT_EQ(count("MapNotify"), 0U) << seen;
    EXPECT_FALSE(x11::is_viewable(*quick));
}

// Another program holds Ctrl+Shift+Space: the program does not start. It says so under
// "할모를 시작하지 못했습니다", ends with a failure status, and shows no window and no tray item.
TEST_F(QuickMemoTest, DoesNotStartWhenAnotherProgramHoldsTheShortcut) {
    auto host = halmo_test::SniHost::connect(session->bus_address());
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE((*host)->start_watcher());
    session->start_service();
    Process holder({HOTKEY_HOLDER}, session->environment(), session->root() / "holder.out",
                   session->root() / "holder.err");
    ASSERT_TRUE(wait_for([&] { return holder.out() == "grabbed\n" || !holder.running(); }, 10s));
    ASSERT_TRUE(holder.running()) << holder.err();

    Process& refused = session->start_halmo();
    const desk::Ending ending = desk::wait_without_window(refused);
    ASSERT_TRUE(ending.status) << "the program runs although the shortcut is taken";
    EXPECT_NE(*ending.status, 0);
    EXPECT_FALSE(ending.showed_window);
    EXPECT_THAT(refused.err(), ::testing::StartsWith("할모를 시작하지 못했습니다"));
    EXPECT_EQ(refused.out(), "");
    halmo_test::pump_for(500ms);
    EXPECT_TRUE((*host)->registrations().empty()) << "a tray item was registered";
    EXPECT_TRUE(session->service_log().empty()) << "a page was loaded";
}

}  // namespace
}  // namespace e2e

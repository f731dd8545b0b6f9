// The quick memo's shortcut in a Wayland session, through a stand-in of the desktop's
// global-shortcuts portal on the test's private bus; without a portal, the X11 grab.
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>

#include "desktop.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view quick_title = "빠른 메모";

class PortalTest : public DesktopTest {
protected:
    // The stand-in portal (answering binds as told), the service, and the program in a session
    // that says it is Wayland's.
    void start(bool refuse = false) {
        std::vector<std::string> argv{PORTAL_STANDIN};
        if (refuse) {
            argv.emplace_back("--refuse");
        }
        portal =
            std::make_unique<Process>(argv, session->environment(), session->root() / "portal.out",
                                      session->root() / "portal.err");
        ASSERT_TRUE(wait_for([&] { return portal->out().starts_with("ready"); }, 10s))
            << portal->err();
        session->start_service();
        main_window = session->start_halmo_window({}, {{"XDG_SESSION_TYPE", "wayland"}});
        ASSERT_TRUE(main_window) << "no main window";
    }

    // Sends the stand-in a signal and waits until it has emitted the portal's signal.
    void key(int signal, const char* emitted) {
        const auto count = [&] { return portal_lines(std::string("emitted ") + emitted); };
        const std::size_t before = count();
        portal->signal(signal);
        ASSERT_TRUE(wait_for([&] { return count() > before; }, 10s)) << emitted;
    }

    [[nodiscard]] std::size_t portal_lines(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& seen : read_lines(session->root() / "portal.out")) {
            n += seen == line ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<Process> portal;
    std::optional<x11::Window> main_window;
};

// The program registers itself with the portal and binds one shortcut, "빠른 메모" with the
// preferred trigger Ctrl+Shift+Space. Activated opens the quick memo in front; activations while
// the key is held change nothing; after Deactivated, the next activation puts it away.
TEST_F(PortalTest, TheDesktopsShortcutTogglesTheQuickMemo) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_for(
        [&] { return portal_lines("bind shortcut 빠른 메모 CTRL+SHIFT+space") == 1; }, 10s))
        << session->root() / "portal.out"
        << ":\n"
        << read_file(session->root() / "portal.out");
    EXPECT_EQ(portal_lines("register app.halmo.desktop"), 1U);

    ASSERT_NO_FATAL_FAILURE(key(SIGUSR1, "Activated"));
    const auto quick = x11::find_window(session->halmo()->pid(), quick_title);
    ASSERT_TRUE(quick) << "Activated did not open the quick memo";
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == quick; }, 10s));

    ASSERT_NO_FATAL_FAILURE(key(SIGUSR1, "Activated"));  // held: no second toggle
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(x11::is_viewable(*quick)) << "a held key toggled twice";

    ASSERT_NO_FATAL_FAILURE(key(SIGUSR2, "Deactivated"));
    ASSERT_NO_FATAL_FAILURE(key(SIGUSR1, "Activated"));
    EXPECT_TRUE(wait_for([&] { return !x11::is_viewable(*quick); }, 10s))
        << "the next press did not put the quick memo away";
    EXPECT_EQ(session->halmo()->err(), "");
}

// The user declines the shortcut: the program runs on, says so once on standard error, and the
// quick memo still opens from `halmo --quick-memo`.
TEST_F(PortalTest, ADeclinedShortcutLeavesTheProgramRunning) {
    ASSERT_NO_FATAL_FAILURE(start(/*refuse=*/true));
    Process& halmo = *session->halmo();
    ASSERT_TRUE(wait_for([&] { return halmo.err().find("halmo: ") != std::string::npos; }, 10s));
    std::this_thread::sleep_for(500ms);
    const std::string err = halmo.err();
    EXPECT_THAT(err, HasSubstr("declined"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(halmo.running());

    Process& later = session->start_halmo({"--quick-memo"}, {{"XDG_SESSION_TYPE", "wayland"}});
    EXPECT_EQ(later.wait(30s), 0) << later.err();
    EXPECT_TRUE(x11::find_window(halmo.pid(), quick_title)) << "no quick memo";
}

// The settings file's combination is the preferred trigger the portal is asked for, and a change
// while the program runs asks again in a new session, whose Activated then opens the quick memo;
// null closes it and asks for nothing.
TEST_F(PortalTest, TheSettingsCombinationIsAskedOfThePortalAgainWhenItChanges) {
    write_file(session->app_config_dir() / "settings.json",
               R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(
        wait_for([&] { return portal_lines("bind shortcut 빠른 메모 CTRL+ALT+m") == 1; }, 10s))
        << read_file(session->root() / "portal.out");
    EXPECT_EQ(portal_lines("bind shortcut 빠른 메모 CTRL+SHIFT+space"), 0U);

    write_file(session->app_config_dir() / "settings.json",
               R"({"quick_memo_shortcut": "Super+F9"})");
    ASSERT_TRUE(wait_for([&] { return portal_lines("bind shortcut 빠른 메모 LOGO+F9") == 1; }, 10s))
        << read_file(session->root() / "portal.out");
    ASSERT_NO_FATAL_FAILURE(key(SIGUSR1, "Activated"));
    EXPECT_TRUE(x11::find_window(session->halmo()->pid(), quick_title))
        << "the new session's Activated did not open the quick memo";

    write_file(session->app_config_dir() / "settings.json", R"({"quick_memo_shortcut": null})");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(portal_lines("bind shortcut 빠른 메모 LOGO+F9"), 1U);
    EXPECT_EQ(session->halmo()->err(), "");
}

// A Wayland session whose desktop has no such portal: the X11 grab, as on an X11 desktop.
TEST_F(PortalTest, WithoutThePortalTheKeyIsGrabbed) {
    session->start_service();
    ASSERT_TRUE(session->start_halmo_window({}, {{"XDG_SESSION_TYPE", "wayland"}}));
    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    EXPECT_TRUE(x11::find_window(session->halmo()->pid(), quick_title)) << "the grab is missing";
}

}  // namespace
}  // namespace e2e

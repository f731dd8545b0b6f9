// The program's own logic played against the in-memory shell: start-up, the main window, the
// quick memo, the tray, the shortcut, links from later launches, the smoke test, the navigation
// hook and the command bridge wiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/app.hpp"
#include "lib/build_config.hpp"
#include "lib/links.hpp"
#include "lib/manifest.hpp"
#include "lib/settings.hpp"
#include "shell/fake/fake.hpp"
#include "vault/vault.hpp"

namespace {

using shell::fake::FakeApp;
using shell::fake::FakeWindow;
using Log = std::vector<std::string>;

const std::string base = "https://example.test";
const std::string home = base + "/home";
const std::string new_memo = base + "/home?new=1";

// Comes first in the argument lists below, so the link or option under test sits at index 1, where
// the trace messages and some checks read it.
const std::string program = "/usr/bin/halmo";

// Every test runs with HALMO_URL at a test service and without the smoke test; the program is
// the fake shell built from the real options, so the wiring of make_options is exercised too.
class AppTest : public ::testing::Test {
protected:
    // Both variables are set or removed outright, so values from the developer's own shell cannot
    // leak into a test. The smoke test variable has to be removed rather than emptied, because an
    // empty value still switches the smoke test on.
    void SetUp() override {
        ::setenv("HALMO_URL", (base + "/").c_str(), 1);
        ::unsetenv("HALMO_SMOKE_TEST");
    }
    // The environment belongs to the whole process, and some tests point HALMO_URL elsewhere or
    // turn the smoke test on. This runs even when an ASSERT has left the test body early, so the
    // next test starts clean.
    void TearDown() override {
        ::unsetenv("HALMO_URL");
        ::unsetenv("HALMO_SMOKE_TEST");
    }

    // Builds the program without starting it, so a test can plant failures, queue launches or read
    // the start-up log itself. It throws because the ASSERT macros need a function returning void;
    // the test framework reports the exception as a failure of the test.
    static std::unique_ptr<FakeApp> program_app() {
        auto manifest = halmo::parse_manifest(halmo::embedded_manifest());
        if (!manifest) {
            throw std::runtime_error("embedded manifest: " + manifest.error());
        }
        auto options = halmo::make_options(std::move(*manifest));
        if (!options) {
            throw std::runtime_error(options.error());
        }
        return std::make_unique<FakeApp>(std::move(*options));
    }

    // The program after a start with this command line, its log cleared.
    static std::unique_ptr<FakeApp> running(const std::vector<std::string>& args = {program}) {
        auto app = program_app();
        const auto started = app->start(args);
        if (!started) {
            throw std::runtime_error("start-up failed: " + started.error().text);
        }
        (void)app->take_log();
        // With the start-up steps dropped, a test can compare the whole log with what it caused
        // itself, so a surplus step fails it just as a missing one does.
        return app;
    }

    // Looks the window up anew at each call and throws when there is none, so a test that lost its
    // main window ends with a message instead of dereferencing a null pointer.
    static FakeWindow& main_of(FakeApp& app) {
        FakeWindow* window = app.fake_window(halmo::main_label);
        if (window == nullptr) {
            throw std::logic_error("no main window");
        }
        return *window;
    }
};

// ---- start-up ----

TEST_F(AppTest, StartUpRegistersTheSchemeOpensTheMainWindowAndAddsTheTray) {
    auto app = program_app();
    ASSERT_TRUE(app->start({program}).has_value());
    EXPECT_EQ(app->log(), (Log{"shortcut Ctrl+Shift+Space", "register halmo", "create main",
                               "restore main", "show main", "tray halmo"}));
    FakeWindow& main = main_of(*app);
    EXPECT_EQ(main.url(), home);
    EXPECT_TRUE(main.visible());
}

TEST_F(AppTest, TheCommandLineLinkChoosesTheFirstPage) {
    struct Case {
        std::vector<std::string> args;
        std::string first_page;
    };
    const std::vector<Case> cases = {
        {{program, "halmo://note/abc"}, base + "/home?id=abc"},
        {{program, "HALMO://new"}, new_memo},
        // A sign-in return cannot answer a sign-in of a copy that is only starting; a link without
        // a route, a link among other arguments and a foreign URL go home too.
        {{program, "halmo://auth?code=Ab-9_z"}, home},
        {{program, "halmo://share"}, home},
        {{program, "halmo://note/abc", "--extra"}, home},
        {{program, "https://example.test/home?id=1"}, home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.at(1));
        auto app = program_app();
        ASSERT_TRUE(app->start(c.args).has_value());
        EXPECT_EQ(main_of(*app).url(), c.first_page);
        // The window is created on the route itself: no detour over the home page.
        EXPECT_EQ(app->log(), (Log{"shortcut Ctrl+Shift+Space", "register halmo", "create main",
                                   "restore main", "show main", "tray halmo"}));
    }
}

TEST_F(AppTest, StartUpGoesOnWithoutSchemeRegistrationOrTray) {
    auto app = program_app();
    app->fail("register");
    app->fail("tray");
    ASSERT_TRUE(app->start({program, "halmo://new"}).has_value());
    EXPECT_EQ(app->log(), (Log{"shortcut Ctrl+Shift+Space", "register halmo (failed)",
                               "create main", "restore main", "show main", "tray halmo (failed)"}));
    EXPECT_EQ(main_of(*app).url(), new_memo);
    EXPECT_FALSE(app->tray().has_value());

    // Links still reach the running copy: the listener was subscribed all the same.
    app->launch_again({program, "halmo://note/xyz"});
    EXPECT_EQ(main_of(*app).url(), base + "/home?id=xyz");
}

TEST_F(AppTest, StartUpFailsWhenTheMainWindowCannotBeCreated) {
    auto app = program_app();
    app->fail("create main");
    const auto started = app->start({program});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().text, shell::fake::failure_text("create", "main"));
    EXPECT_EQ(app->log(),
              (Log{"shortcut Ctrl+Shift+Space", "register halmo", "create main (failed)"}));
    EXPECT_FALSE(app->tray().has_value());
}

TEST_F(AppTest, OptionsCarryTheRegistrationsOfStartUp) {
    auto manifest = halmo::parse_manifest(halmo::embedded_manifest());
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    const auto options = halmo::make_options(*manifest);
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->app_id, halmo::build::app_id);
    EXPECT_EQ(options->link_schemes, std::vector<std::string>{"halmo"});
    std::vector<std::string> commands(halmo::vault::command_names().begin(),
                                      halmo::vault::command_names().end());
    commands.insert(commands.end(), {"quick_memo_open", "quick_memo_save"});
    EXPECT_EQ(options->commands, commands);
    EXPECT_EQ(options->window_state_file, ".window-state.json");
    EXPECT_EQ(options->shortcut_description, "빠른 메모");
    EXPECT_NE(options->offline_page_html.find("다시 시도"), std::string::npos);
    ASSERT_EQ(options->local_pages.size(), 1u);
    EXPECT_NE(options->local_pages.at("/pad.html").find("quick_memo_save"), std::string::npos);
    EXPECT_EQ(options->icon_png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_TRUE(options->on_second_instance && options->allowed && options->invoke &&
                options->on_shortcut && options->setup);
}

// A shortcut text that cannot be parsed is reported as an error value with a fixed prefix, not by
// an exception. The bad texts are an empty one, one ending in "+" with no key, one with an unknown
// modifier and one made of modifiers alone.
TEST_F(AppTest, AShortcutTextThatDoesNotParseGivesTheStartUpMessage) {
    const auto ok = halmo::quick_memo_shortcut("CommandOrControl+Shift+Space");
    ASSERT_TRUE(ok.has_value()) << ok.error();

    for (const std::string text : {"", "CommandOrControl+Shift+", "Hyper+Space", "Ctrl+Shift"}) {
        SCOPED_TRACE(text);
        const auto parsed = halmo::quick_memo_shortcut(text);
        ASSERT_FALSE(parsed.has_value());
        // rfind with position 0 can match at the very start only, so this asks whether the message
        // begins with the prefix. The size check after it makes sure that a reason follows.
        EXPECT_EQ(parsed.error().rfind("quick memo shortcut: ", 0), 0u) << parsed.error();
        EXPECT_GT(parsed.error().size(), std::string("quick memo shortcut: ").size());
    }
}

// ---- the main window ----

TEST_F(AppTest, MainWindowIsCreatedHiddenThenRestoredThenShown) {
    // A bare FakeApp without the program's options is enough here, since build_main_window is
    // called directly and no start-up hook takes part.
    FakeApp app;
    const auto window = halmo::build_main_window(app, base + "/home?id=1");
    ASSERT_TRUE(window.has_value()) << window.error().text;
    EXPECT_EQ(app.log(), (Log{"create main", "restore main", "show main"}));

    const shell::WindowDesc& desc = main_of(app).desc();
    EXPECT_EQ(desc.label, "main");
    EXPECT_EQ(desc.title, "할모");
    EXPECT_EQ(desc.inner_size, (shell::Size{1280, 820}));
    EXPECT_EQ(desc.min_inner_size, (shell::Size{420, 480}));
    // The description records how the window was asked for, not its present state. It is created
    // hidden and shown in a later step, so the restored size and position are already in place
    // when it appears, and visible() is true by the end.
    EXPECT_FALSE(desc.visible);
    EXPECT_FALSE(desc.always_on_top || desc.skip_taskbar || desc.centered);
    EXPECT_TRUE(desc.navigation_hook);
    // SetUp has removed HALMO_SMOKE_TEST, and no load hook is expected in that case. The reaction
    // to a loaded page is covered by the smoke test cases further down.
    EXPECT_FALSE(desc.page_load_hook);
    EXPECT_EQ(main_of(app).url(), base + "/home?id=1");
    EXPECT_TRUE(main_of(app).visible());
}

// Neither failure is fatal: the window still counts as built. The close handler must be attached
// all the same, because without it closing the main window would destroy it instead of hiding it.
TEST_F(AppTest, MainWindowSurvivesFailedRestoreAndShow) {
    FakeApp app;
    app.fail("restore");
    app.fail("show");
    ASSERT_TRUE(halmo::build_main_window(app, home).has_value());
    EXPECT_EQ(app.log(), (Log{"create main", "restore main (failed)", "show main (failed)"}));
    EXPECT_TRUE(main_of(app).has_close_handler());
}

// A text that is no URL does not make the creation fail; the window opens on the home page of the
// service named by HALMO_URL.
TEST_F(AppTest, AWindowURLThatDoesNotParseOpensTheHomeRoute) {
    FakeApp app;
    ASSERT_TRUE(halmo::build_main_window(app, "not a url").has_value());
    EXPECT_EQ(main_of(app).url(), home);
}

TEST_F(AppTest, ClosingTheMainWindowHidesItAndKeepsItsPage) {
    auto app = running();
    // Moves off the home page first, so that a window merely hidden can be told from one created
    // again, which would be back on home.
    ASSERT_TRUE(app->navigate_by_page("main", base + "/home?id=42"));
    // False means that the window refused to close: its handler hid it instead. The quick memo,
    // which has no such handler, answers true to the same request.
    EXPECT_FALSE(app->request_close("main"));
    EXPECT_EQ(app->take_log(), Log{"hide main"});
    EXPECT_FALSE(main_of(*app).visible());

    halmo::show_main(*app);
    EXPECT_TRUE(main_of(*app).focused());
    EXPECT_EQ(main_of(*app).url(), base + "/home?id=42");
    EXPECT_EQ(app->window_count(), 1u);
}

TEST_F(AppTest, ShowMainBringsAnExistingWindowForward) {
    struct Case {
        std::string name;
        std::function<void(FakeApp&)> before;
        std::optional<std::string> route;
        // Holds what `before` logs as well as what show_main does, since the log is not cleared
        // between them. The hidden case therefore starts with "hide main" from its own close
        // request, while minimising or focusing another program logs nothing.
        Log log;
        std::string page;
    };
    const std::string memo = base + "/home?id=7";
    const std::vector<Case> cases = {
        {"no route, behind another program", [](FakeApp& a) { a.focus_other_program(); },
         std::nullopt, Log{"unminimize main", "show main", "focus main"}, home},
        {"route, hidden", [](FakeApp& a) { (void)a.request_close("main"); }, memo,
         Log{"hide main", "navigate main " + memo, "unminimize main", "show main", "focus main"},
         memo},
        {"route, minimised", [](FakeApp& a) { a.minimise("main"); }, memo,
         Log{"navigate main " + memo, "unminimize main", "show main", "focus main"}, memo},
        {"route that is not a URL", [](FakeApp&) {}, "home?id=7",
         Log{"unminimize main", "show main", "focus main"}, home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = running();
        c.before(*app);
        // A usable route is loaded before the window comes forward. With no route, or with one
        // that is not a URL such as "home?id=7", there is no navigate step and the page stays as
        // it was.
        halmo::show_main(*app, c.route);
        EXPECT_EQ(app->log(), c.log);
        FakeWindow& main = main_of(*app);
        EXPECT_EQ(main.url(), c.page);
        EXPECT_TRUE(main.visible());
        EXPECT_FALSE(main.minimised());
        EXPECT_TRUE(main.focused());
    }
}

// The steps do not depend on each other's success: after three failures focusing is still tried. A
// failed navigation leaves the window on its old page, which is why the URL is still home.
TEST_F(AppTest, ShowMainTriesEveryStepWhenEarlierOnesFail) {
    auto app = running();
    app->minimise("main");
    app->fail("navigate");
    app->fail("unminimize");
    app->fail("show");
    halmo::show_main(*app, new_memo);
    EXPECT_EQ(app->log(), (Log{"navigate main " + new_memo + " (failed)",
                               "unminimize main (failed)", "show main (failed)", "focus main"}));
    EXPECT_EQ(main_of(*app).url(), home);
}

TEST_F(AppTest, ShowMainCreatesAnAbsentWindowOnTheRouteOrHome) {
    // Both elements are spelled out as optionals because a braced list in a range-for needs one
    // common element type.
    for (const std::optional<std::string>& route :
         {std::optional<std::string>(new_memo), std::optional<std::string>()}) {
        SCOPED_TRACE(route.value_or("(no route)"));
        FakeApp app;
        halmo::show_main(app, route);
        // Created and shown by build_main_window; no further unminimize or focus.
        EXPECT_EQ(app.log(), (Log{"create main", "restore main", "show main"}));
        EXPECT_EQ(main_of(app).url(), route.value_or(home));
    }

    FakeApp failing;
    // With creation failing there is nothing to show or focus, so the log ends after the one
    // attempt. The failure must not escape as an exception either, as that would fail the test.
    failing.fail("create");
    halmo::show_main(failing);
    EXPECT_EQ(failing.log(), Log{"create main (failed)"});
    EXPECT_EQ(failing.window_count(), 0u);
}

// ---- the quick memo ----

// Where its page cannot be loaded, the quick memo shows the pad, and the main window the offline
// page; the pad is one of the shell's own pages.
TEST_F(AppTest, TheQuickMemoStandsInWithThePadAndTheMainWindowWithTheOfflinePage) {
    auto app = running();
    halmo::toggle_quick_memo(*app);
    EXPECT_EQ(main_of(*app).desc().stand_in_page, "/index.html");
    ASSERT_NE(app->fake_window("quick"), nullptr);
    const std::string pad = app->fake_window("quick")->desc().stand_in_page;
    EXPECT_EQ(pad, "/pad.html");
    EXPECT_TRUE(app->options().local_pages.contains(pad));
}

TEST_F(AppTest, QuickMemoIsCreatedOnTheNewMemoPageOnTopAndCentred) {
    auto app = running();
    halmo::toggle_quick_memo(*app);
    // A single step suffices because the quick memo, unlike the main window, is created already
    // visible and centred. No saved state is restored and no separate show follows.
    EXPECT_EQ(app->log(), Log{"create quick"});

    FakeWindow* quick = app->fake_window("quick");
    ASSERT_NE(quick, nullptr);
    const shell::WindowDesc& desc = quick->desc();
    EXPECT_EQ(desc.title, "빠른 메모");
    EXPECT_EQ(desc.inner_size, (shell::Size{560, 520}));
    EXPECT_FALSE(desc.min_inner_size.has_value());
    EXPECT_TRUE(desc.visible && desc.always_on_top && desc.skip_taskbar && desc.centered);
    EXPECT_TRUE(desc.navigation_hook);
    EXPECT_EQ(quick->url(), new_memo);
    EXPECT_TRUE(quick->focused());
    // The quick memo never needs a close handler: closing it really closes it.
    EXPECT_FALSE(quick->has_close_handler());
}

TEST_F(AppTest, QuickMemoToggleFollowsTheWindowState) {
    struct Case {
        std::string name;
        std::function<void(FakeApp&)> before;  // run with the quick memo shown and focused
        Log log;
        bool visible_after;
        bool focused_after;
    };
    // The rule behind the cases: a quick memo that is both visible and focused is hidden, and in
    // any other state it is shown and focused. Being visible behind another program thus brings it
    // forward rather than hiding it.
    const std::vector<Case> cases = {
        {"visible and focused", [](FakeApp&) {}, Log{"hide quick"}, false, false},
        {"visible behind another program", [](FakeApp& a) { a.focus_other_program(); },
         Log{"show quick", "focus quick"}, true, true},
        {"hidden", [](FakeApp& a) { a.fake_window("quick")->hide(); },
         Log{"hide quick", "show quick", "focus quick"}, true, true},
        {"showing fails, focusing is still tried",
         [](FakeApp& a) {
             // The "hide quick" in the expected log comes from this set-up call, not from the
             // toggle. Focusing is then logged without a failure, yet the window is still hidden
             // and is not expected to hold the focus.
             a.fake_window("quick")->hide();
             a.fail("show");
         },
         Log{"hide quick", "show quick (failed)", "focus quick"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = running();
        halmo::toggle_quick_memo(*app);
        // Leaves the new memo page, so a toggle that loaded the page again or built a new window
        // would show up in the URL check below.
        ASSERT_TRUE(app->navigate_by_page("quick", base + "/home?draft=1"));
        (void)app->take_log();

        c.before(*app);
        halmo::toggle_quick_memo(*app);
        EXPECT_EQ(app->log(), c.log);
        FakeWindow* quick = app->fake_window("quick");
        ASSERT_NE(quick, nullptr);
        EXPECT_EQ(quick->visible(), c.visible_after);
        EXPECT_EQ(quick->focused(), c.focused_after);
        // An existing quick memo keeps the page it has, and the main window is left alone.
        EXPECT_EQ(quick->url(), base + "/home?draft=1");
        EXPECT_EQ(main_of(*app).url(), home);
    }
}

TEST_F(AppTest, QuickMemoThatCouldNotBeCreatedIsTriedAgain) {
    auto app = running();
    // Names the quick memo alone, although the main window already exists by now. A failed
    // creation leaves no window behind, so after heal() the next toggle creates one instead of
    // trying to show one.
    app->fail("create quick");
    halmo::toggle_quick_memo(*app);
    EXPECT_EQ(app->fake_window("quick"), nullptr);
    app->heal("create quick");
    halmo::toggle_quick_memo(*app);
    EXPECT_EQ(app->log(), (Log{"create quick (failed)", "create quick"}));
    ASSERT_NE(app->fake_window("quick"), nullptr);
    EXPECT_TRUE(app->fake_window("quick")->focused());
}

// The counterpart of hiding. A quick memo that was toggled away keeps its page, but a closed one
// is gone, so the next toggle creates a new window on the new memo page and the earlier address is
// not carried over.
TEST_F(AppTest, AClosedQuickMemoComesBackOnAFreshPage) {
    auto app = running();
    halmo::toggle_quick_memo(*app);
    ASSERT_TRUE(app->navigate_by_page("quick", base + "/home?id=draft"));
    EXPECT_TRUE(app->request_close("quick"));
    halmo::toggle_quick_memo(*app);
    ASSERT_NE(app->fake_window("quick"), nullptr);
    EXPECT_EQ(app->fake_window("quick")->url(), new_memo);
}

// ---- the tray ----

// What each entry the tray offers does, played through the fake shell on a program whose main
// window is hidden: the menu reaches the main window, a new memo, the quick memo and the end,
// each once, each under a label of its own; quitting comes last, set apart by a separator, and
// the quick memo's entry names the shortcut that does the same.
TEST_F(AppTest, TheTrayMenuOffersEachActionOnceUnderItsOwnLabel) {
    // The order of these values matters: the effects are sorted by it before they are compared
    // with the expected list. A repeated effect or a `nothing` makes that list differ.
    enum class Effect { main_shown, new_memo_shown, quick_memo_opened, exited, nothing };
    // Starts a fresh program for each entry, so clicks cannot influence one another or the program
    // whose menu is being walked. The main window is hidden first, so finding it focused
    // afterwards can be put down to the entry.
    const auto effect_of = [&](const std::string& id) {
        auto app = running();
        (void)app->request_close("main");
        app->click_menu(id);
        const FakeWindow& main = main_of(*app);
        // Quitting is tested first, and exit_code() is empty while the program runs, so it does
        // not equal 0 then. The quick memo counts only if the main window stayed hidden; an entry
        // that opened both would not pass as either of them alone.
        if (app->exit_code() == 0) return Effect::exited;
        if (app->fake_window("quick") != nullptr && !main.visible()) {
            return Effect::quick_memo_opened;
        }
        if (main.focused() && main.url() == home) return Effect::main_shown;
        if (main.focused() && main.url() == new_memo) return Effect::new_memo_shown;
        return Effect::nothing;
    };

    auto app = running();
    ASSERT_TRUE(app->tray().has_value());
    const shell::TrayDesc& tray = *app->tray();
    EXPECT_TRUE(tray.with_icon);
    EXPECT_FALSE(tray.tooltip.empty());
    std::vector<Effect> effects;
    std::set<std::string> labels;
    for (const shell::MenuEntry& entry : tray.menu) {
        if (entry.separator) {
            continue;
        }
        SCOPED_TRACE(entry.id);
        EXPECT_FALSE(entry.label.empty());
        // insert() reports false in `second` when the set already holds the label, which is how a
        // duplicate is noticed.
        EXPECT_TRUE(labels.insert(entry.label).second) << "the label is offered twice";
        const Effect effect = effect_of(entry.id);
        effects.push_back(effect);
        if (effect == Effect::quick_memo_opened) {
            EXPECT_NE(entry.label.find("Ctrl+Shift+Space"), std::string::npos) << entry.label;
        }
    }
    // Sorts a copy, because the order of the entries is free except for the last. `effects` itself
    // keeps the menu order for the check on quitting below.
    std::vector<Effect> sorted = effects;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<Effect>{Effect::main_shown, Effect::new_memo_shown,
                                           Effect::quick_memo_opened, Effect::exited}));
    // size() is unsigned, so with fewer than two entries size() - 2 would wrap round to a huge
    // index. The ASSERT ends the test before that. In a menu of five entries, index 3 has to be
    // the separator and index 4 the one that quits.
    ASSERT_GE(tray.menu.size(), 2u);
    EXPECT_EQ(effects.back(), Effect::exited);
    EXPECT_TRUE(tray.menu[tray.menu.size() - 2].separator);

    // A missing default icon does not keep the tray from being added; it is merely described as
    // having none.
    FakeApp without_icon;
    without_icon.set_default_icon(false);
    halmo::build_tray(without_icon);
    ASSERT_TRUE(without_icon.tray().has_value());
    EXPECT_FALSE(without_icon.tray()->with_icon);
}

TEST_F(AppTest, TrayMenuItemsDoTheirActions) {
    {
        SCOPED_TRACE("open");
        auto app = running();
        // Puts the main window on a page other than home, so that "open" is seen to bring it back
        // as it was, in contrast to "new", which navigates first.
        ASSERT_TRUE(app->navigate_by_page("main", base + "/home?id=3"));
        (void)app->request_close("main");
        (void)app->take_log();
        app->click_menu("open");
        EXPECT_EQ(app->log(), (Log{"unminimize main", "show main", "focus main"}));
        EXPECT_EQ(main_of(*app).url(), base + "/home?id=3");
    }
    {
        SCOPED_TRACE("new");
        auto app = running();
        (void)app->request_close("main");
        (void)app->take_log();
        app->click_menu("new");
        EXPECT_EQ(app->log(),
                  (Log{"navigate main " + new_memo, "unminimize main", "show main", "focus main"}));
        EXPECT_TRUE(main_of(*app).focused());
    }
    {
        SCOPED_TRACE("quick");
        auto app = running();
        // Both clicks toggle: the first finds no quick memo and creates it, the second finds it
        // visible and focused and hides it.
        app->click_menu("quick");
        EXPECT_EQ(app->take_log(), Log{"create quick"});
        app->click_menu("quick");
        EXPECT_EQ(app->take_log(), Log{"hide quick"});
    }
    {
        SCOPED_TRACE("quit");
        auto app = running();
        // Quits with both windows present, and the log must hold the exit alone. The main window's
        // habit of hiding on close does not get in the way.
        halmo::toggle_quick_memo(*app);
        (void)app->take_log();
        app->click_menu("quit");
        EXPECT_EQ(app->log(), Log{"exit 0"});
        EXPECT_EQ(app->exit_code(), 0);
    }
    {
        SCOPED_TRACE("unknown identifiers");
        auto app = running();
        // Identifiers are compared exactly, so a different case, an empty text or a trailing space
        // does nothing. The handler is called directly, since these texts need not belong to an
        // entry that could be clicked.
        for (const std::string id : {"Open", "", "quit ", "separator"}) {
            halmo::handle_menu_event(*app, id);
        }
        EXPECT_TRUE(app->log().empty());
        EXPECT_FALSE(app->exit_code().has_value());
    }
}

TEST_F(AppTest, OnlyTheIconsPrimaryActionShowsTheMainWindow) {
    using E = shell::TrayEvent;
    struct Case {
        E event;
        bool shows;
    };
    const std::vector<Case> cases = {
        {{E::Kind::activate}, true},
        {{E::Kind::secondary_activate}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto app = running();
        // Minimised beforehand, so that an event which does nothing can be told from one that
        // brings the window forward.
        app->minimise("main");
        app->tray_event(cases[i].event);
        if (cases[i].shows) {
            EXPECT_EQ(app->log(), (Log{"unminimize main", "show main", "focus main"}));
            EXPECT_TRUE(main_of(*app).focused());
        } else {
            EXPECT_TRUE(app->log().empty());
            EXPECT_TRUE(main_of(*app).minimised());
        }
    }
}

// ---- the shortcut ----

// What the shortcut's press brought from the desktop goes to the quick memo it opens or brings
// forward, so that the window may take the focus from the program the user was typing in.
TEST_F(AppTest, TheShortcutsActivationReachesTheQuickMemo) {
    auto app = running();
    app->press_shortcut(shell::ShortcutState::pressed, {.token = "first", .user_time = 0});
    ASSERT_NE(app->fake_window("quick"), nullptr);
    EXPECT_EQ(app->fake_window("quick")->focus_token(), "first");
    // Without this the quick memo would still have the focus and the second press would hide it,
    // leaving its token unused. Behind another program it is brought forward, and the newer token
    // replaces the first.
    app->focus_other_program();
    app->press_shortcut(shell::ShortcutState::pressed, {.token = "second", .user_time = 0});
    EXPECT_EQ(app->fake_window("quick")->focus_token(), "second");
    EXPECT_TRUE(app->fake_window("quick")->focused());
}

// Each press is followed by its release, as on a real keyboard. If the release toggled as well,
// the first pair would already log "create quick" and then "hide quick".
TEST_F(AppTest, ShortcutPressToggles_ReleaseDoesNothing) {
    auto app = running();
    app->press_shortcut(shell::ShortcutState::pressed);
    app->press_shortcut(shell::ShortcutState::released);
    EXPECT_EQ(app->take_log(), Log{"create quick"});
    app->press_shortcut(shell::ShortcutState::pressed);
    app->press_shortcut(shell::ShortcutState::released);
    EXPECT_EQ(app->take_log(), Log{"hide quick"});
}

// ---- links from later launches ----

TEST_F(AppTest, ALaterLaunchRoutesItsLinkAndBringsTheMainWindowForward) {
    const Log forward = {"unminimize main", "show main", "focus main"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> route;
    };
    const std::vector<Case> cases = {
        {{program}, std::nullopt},
        {{program, "https://example.test/home?id=1"}, std::nullopt},
        {{program, "HALMO://new"}, new_memo},
        {{program, "halmo://note/abc-1"}, base + "/home?id=abc-1"},
        // No sign-in was started: a return link is not routed.
        {{program, "halmo://auth?code=xY_1-2"}, std::nullopt},
        {{program, "halmo://new", "halmo://note/x"}, std::nullopt},
        {{program, "--", "halmo://new"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no link)");
        auto app = running();
        app->minimise("main");
        app->launch_again(c.args, "/tmp", {.token = "launch-token", .user_time = 0});
        // The page is on the route before the window comes forward, once, with the token the
        // launch brought from the desktop.
        Log expected;
        if (c.route) {
            expected.push_back("navigate main " + *c.route);
        }
        expected.insert(expected.end(), forward.begin(), forward.end());
        EXPECT_EQ(app->log(), expected);
        EXPECT_EQ(main_of(*app).url(), c.route.value_or(home));
        EXPECT_TRUE(main_of(*app).focused());
        EXPECT_EQ(main_of(*app).focus_token(), "launch-token");
        EXPECT_EQ(app->fake_window("quick"), nullptr);
    }
}

TEST_F(AppTest, LaunchesWhileTheCopyStartsWaitForStartUpAndKeepTheirOrder) {
    // Two launches reach the copy before its start-up hook has run: start-up still makes the
    // one main window and the tray, and the launches follow, in order, their links routed.
    const Log forward = {"unminimize main", "show main", "focus main"};
    auto app = program_app();
    app->launch_again({program, "halmo://new"});
    app->launch_again({program, "halmo://note/later"});
    EXPECT_EQ(app->log(), Log{});
    const auto started = app->start({program});
    ASSERT_TRUE(started.has_value()) << started.error().text;
    Log expected = {"shortcut Ctrl+Shift+Space",
                    "register halmo",
                    "create main",
                    "restore main",
                    "show main",
                    "tray halmo"};
    for (const std::string& route : {new_memo, base + "/home?id=later"}) {
        expected.push_back("navigate main " + route);
        expected.insert(expected.end(), forward.begin(), forward.end());
    }
    EXPECT_EQ(app->log(), expected);
    EXPECT_EQ(app->window_count(), 1u);
    EXPECT_EQ(main_of(*app).url(), base + "/home?id=later");

    // Once started, a launch is taken at once.
    (void)app->take_log();
    app->launch_again({program});
    EXPECT_EQ(app->log(), forward);
}

// The two logs are measured differently. The first launch is compared with everything since
// program_app(), so it includes the registration and the tray; the later launch is compared after
// running() has cleared the log, so it holds just the reaction to that launch.
struct OptionCase {
    std::vector<std::string> args;
    Log first_launch;  // what a first launch with these arguments does
    Log later_launch;  // what a later launch does to a copy that runs on the home page
};

// The three launch options, first and later, and their look-alikes, which act like a launch
// without arguments: --new-memo opens the main window on a new memo; --quick-memo toggles the
// quick memo alone (a first launch shows no main window); --background shows nothing.
TEST_F(AppTest, LaunchOptionsDoWhatTheySayAndNothingElse) {
    const Log plain_first{"shortcut Ctrl+Shift+Space",
                          "register halmo",
                          "create main",
                          "restore main",
                          "show main",
                          "tray halmo"};
    const Log plain_later{"unminimize main", "show main", "focus main"};
    const std::vector<OptionCase> cases = {
        {{program, "--new-memo"},
         plain_first,
         {"navigate main " + new_memo, "unminimize main", "show main", "focus main"}},
        {{program, "--quick-memo"},
         {"shortcut Ctrl+Shift+Space", "register halmo", "tray halmo", "create quick"},
         {"create quick"}},
        {{program, "--background"},
         {"shortcut Ctrl+Shift+Space", "register halmo", "tray halmo"},
         {}},
        {{program, "--new-memo", "x"}, plain_first, plain_later},
        {{program, "--", "--quick-memo"}, plain_first, plain_later},
        {{program, "--QUICK-MEMO"}, plain_first, plain_later},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto first = program_app();
        ASSERT_TRUE(first->start(c.args).has_value());
        EXPECT_EQ(first->log(), c.first_launch);
        if (c.args[1] == "--new-memo" && c.args.size() == 2) {
            EXPECT_EQ(main_of(*first).url(), new_memo);
        }

        auto app = running();
        app->launch_again(c.args);
        EXPECT_EQ(app->log(), c.later_launch);
    }
}

TEST_F(AppTest, AHandOverWithoutAMainWindowCreatesItOnTheRoute) {
    // Started for the background: the listener is subscribed but no main window exists.
    auto app = running({program, "--background"});
    // Makes sure the starting point is right: if a main window already existed, the launch below
    // would navigate it and the creation path would go untested.
    ASSERT_EQ(app->window_count(), 0u);
    app->launch_again({program, "halmo://note/n1"});
    // Created directly on the route; the show step that follows keeps that page.
    EXPECT_EQ(app->log(), (Log{"create main", "restore main", "show main", "unminimize main",
                               "show main", "focus main"}));
    EXPECT_EQ(main_of(*app).url(), base + "/home?id=n1");
    EXPECT_EQ(app->window_count(), 1u);
}

TEST_F(AppTest, ALaterLaunchsLinkIsRoutedWithTheBaseOfTheMoment) {
    auto app = running();
    ::setenv("HALMO_URL", "https://other.test", 1);
    // A link that gives no route leaves the page; the window still comes forward.
    app->launch_again({program, "halmo://note/%%%"});
    EXPECT_EQ(app->take_log(), (Log{"unminimize main", "show main", "focus main"}));
    app->launch_again({program, "halmo://note/a"});
    EXPECT_EQ(app->take_log(), (Log{"navigate main https://other.test/home?id=a", "unminimize main",
                                    "show main", "focus main"}));
}

TEST_F(AppTest, ASignInCodeIsWrittenNowhere) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto app = running({program, "halmo://auth?code=secret-code"});
    app->launch_again({program, "halmo://auth?code=forged_secret"});
    EXPECT_FALSE(app->navigate_by_page("main", base + "/api/auth/google"));
    app->launch_again({program, "halmo://auth?code=another_secret"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(main_of(*app).url(), base + "/api/auth/desktop/finish?code=another_secret");
}

// A sign-in return is routed only while a sign-in that this copy handed to the browser awaits
// it, from either window; one start admits one routed return, and a return that gives no route
// leaves the wait as it was. Any other return only brings the main window forward.
TEST_F(AppTest, ASignInReturnIsRoutedOnlyForASignInThisCopyStarted) {
    const Log forward = {"unminimize main", "show main", "focus main"};
    const auto finish = [](const std::string& code) {
        return base + "/api/auth/desktop/finish?code=" + code;
    };
    struct Step {
        std::string action;  // "start <label>" (the page's Google sign-in) or a link handed over
        std::optional<std::string> route;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"forged", {{"halmo://auth?code=forged", std::nullopt}}},
        {"started in the main window",
         {{"start main", std::nullopt},
          {"halmo://auth?code=good", finish("good")},
          {"halmo://auth?code=replayed", std::nullopt}}},
        {"started in the quick memo",
         {{"start quick", std::nullopt}, {"halmo:auth?code=q-1", finish("q-1")}}},
        {"a bad return keeps the wait",
         {{"start main", std::nullopt},
          {"halmo://auth?code=a.b", std::nullopt},
          {"halmo://auth?code=ok", finish("ok")}}},
        {"other links leave the wait",
         {{"start main", std::nullopt},
          {"halmo://note/n1", base + "/home?id=n1"},
          {"halmo://auth?code=later", finish("later")}}},
        {"a second start, a second return",
         {{"start main", std::nullopt},
          {"halmo://auth?code=one", finish("one")},
          {"start main", std::nullopt},
          {"halmo://auth?code=two", finish("two")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = running();
        halmo::toggle_quick_memo(*app);
        (void)app->take_log();
        std::string page = home;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.action);
            if (step.action.starts_with("start ")) {
                EXPECT_FALSE(
                    app->navigate_by_page(step.action.substr(6), base + "/api/auth/google"));
                EXPECT_EQ(app->take_log(), Log{"open " + base + "/api/auth/desktop/start"});
                continue;
            }
            app->launch_again({program, step.action});
            Log expected;
            if (step.route) {
                expected.push_back("navigate main " + *step.route);
                page = *step.route;
            }
            expected.insert(expected.end(), forward.begin(), forward.end());
            EXPECT_EQ(app->take_log(), expected);
            EXPECT_EQ(main_of(*app).url(), page);
        }
    }
}

// A copy started for the background has no main window: a forged return makes it on the home
// route, an awaited one on the finish route.
TEST_F(AppTest, ASignInReturnWithoutAMainWindow) {
    auto forged = running({program, "--background"});
    forged->launch_again({program, "halmo://auth?code=forged"});
    EXPECT_EQ(main_of(*forged).url(), home);

    auto awaited = running({program, "--background"});
    halmo::toggle_quick_memo(*awaited);
    EXPECT_FALSE(awaited->navigate_by_page("quick", base + "/api/auth/google"));
    awaited->launch_again({program, "halmo://auth?code=mine"});
    EXPECT_EQ(main_of(*awaited).url(), base + "/api/auth/desktop/finish?code=mine");
}

// ---- the smoke test ----

TEST_F(AppTest, SmokeTestPrintsTheLoadedPageAndExits) {
    // The presence of the variable counts, not its value: set to an empty text it still asks for
    // the smoke test.
    for (const char* value : {"", "1"}) {
        SCOPED_TRACE(value);
        ::setenv("HALMO_SMOKE_TEST", value, 1);
        auto app = running({program, "halmo://note/s1"});
        ::testing::internal::CaptureStdout();
        app->finish_load("main");
        // The line names the page that was loaded, here the one chosen by the link and not the
        // home page, so a start on the wrong route would be noticed. After it the program ends
        // with code 0.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "smoke ok " + base + "/home?id=s1\n");
        EXPECT_EQ(app->log(), Log{"exit 0"});
        EXPECT_EQ(app->exit_code(), 0);
    }
}

TEST_F(AppTest, WithoutTheSmokeTestALoadedPageDoesNothing) {
    auto app = running();
    ::testing::internal::CaptureStdout();
    app->finish_load("main");
    // The quick memo is opened too, so that a finished load is played for both windows.
    halmo::toggle_quick_memo(*app);
    app->finish_load("quick");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(app->exit_code().has_value());
}

// ---- the navigation hook ----

TEST_F(AppTest, BothWindowsKeepToTheServiceAndHandForeignLinksOut) {
    auto app = running();
    halmo::toggle_quick_memo(*app);
    (void)app->take_log();
    for (const std::string label : {"main", "quick"}) {
        SCOPED_TRACE(label);
        // A copy, taken before the attempts, so that it can be compared with the window's page
        // after both were refused.
        const std::string before = app->fake_window(label)->url();
        EXPECT_FALSE(app->navigate_by_page(label, "https://elsewhere.test/x?y=1#z"));
        // An address on the service itself, yet the sign-in page is refused as well. What opens
        // outside is not this address but the service's desktop sign-in start, without the
        // "next=1" query. A foreign link, by contrast, is opened complete with query and fragment.
        EXPECT_FALSE(app->navigate_by_page(label, base + "/api/auth/google?next=1"));
        EXPECT_EQ(app->take_log(), (Log{"open https://elsewhere.test/x?y=1#z",
                                        "open " + base + "/api/auth/desktop/start"}));
        EXPECT_EQ(app->fake_window(label)->url(), before);
        EXPECT_TRUE(app->navigate_by_page(label, base + "/home?id=9"));
        EXPECT_EQ(app->fake_window(label)->url(), base + "/home?id=9");
    }

    // A browser that cannot be started leaves the navigation cancelled all the same.
    app->fail("open");
    // The answer does not depend on whether the browser started, and a mailto address is handed
    // out just like a foreign web page.
    EXPECT_FALSE(app->navigate_by_page("main", "mailto:someone@example.test"));
    EXPECT_EQ(app->take_log(), Log{"open mailto:someone@example.test (failed)"});
}

TEST_F(AppTest, TheNavigationHookFollowsTheBaseURLOfEachDecision) {
    auto app = running();
    ::setenv("HALMO_URL", "https://other.test", 1);
    // The base is read again for each decision. Once the variable has changed, the new service is
    // let in and the former one is treated as foreign and opened outside.
    EXPECT_TRUE(app->navigate_by_page("main", "https://other.test/home"));
    EXPECT_FALSE(app->navigate_by_page("main", base + "/home"));
    EXPECT_EQ(app->log(), Log{"open " + base + "/home"});
}

// ---- the command bridge ----

TEST_F(AppTest, TheBridgeAdmitsTheServicePagesAndAnswersWithTheVault) {
    // The process number in the name keeps test processes that run at the same time out of each
    // other's directory.
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("halmo-app-test-" + std::to_string(::getpid()));
    // A failed ASSERT returns before the removal at the end of the test, so a directory may be
    // left over. The replies below expect a program for which no vault has been chosen yet.
    std::filesystem::remove_all(config);
    auto app = running();
    app->set_config_dir(config);

    std::vector<shell::result<std::string>> replies;
    // Sends a command with empty arguments and collects the answer in `replies`. Entries are added
    // when an answer arrives, so a missing one shows that a command is still waiting.
    const auto call = [&](std::string command, std::string window, std::string origin,
                          bool local = false) {
        app->call_command({.command = std::move(command),
                           .args_json = "{}",
                           .window_label = std::move(window),
                           .origin = std::move(origin),
                           .local = local},
                          [&](shell::result<std::string> reply) { replies.push_back(reply); });
    };
    // The admitted origin is the address built into the program, not the one SetUp puts into
    // HALMO_URL.
    const std::string service(halmo::build::default_url);

    call("vault_current", "main", service);
    // "null" is how an opaque origin is written; the call is admitted here with the local flag
    // set.
    call("vault_current", "quick", "null", /*local=*/true);
    // This call and the next two each break one condition: an unknown window, a foreign origin and
    // a command name in the wrong case.
    call("vault_current", "other", service);
    call("vault_current", "main", "https://elsewhere.test");
    call("Vault_Current", "main", service);
    // This one is admitted, and the refusal comes from the vault itself, which asks in Korean for
    // a folder to be chosen first. That differs from the "not allowed" of the bridge.
    call("vault_list", "quick", service);
    // All six have been answered by now without any further step, unlike the folder picker below.
    ASSERT_EQ(replies.size(), 6u);
    EXPECT_EQ(replies[0], shell::result<std::string>("null"));
    EXPECT_EQ(replies[1], shell::result<std::string>("null"));
    // Indices 2 to 4 are the three refused calls; they get the same text whichever condition
    // failed.
    for (std::size_t i = 2; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(replies[i], shell::result<std::string>(std::unexpected("not allowed")));
    }
    ASSERT_FALSE(replies[5].has_value());
    EXPECT_EQ(replies[5].error().text, "보관함 폴더를 먼저 골라 주세요.");

    // The folder picker answers later; the reply waits for it.
    replies.clear();
    call("vault_pick", "main", service);
    EXPECT_TRUE(replies.empty());
    ASSERT_TRUE(app->pick_pending());
    // An empty optional is a picker closed without a choice. The waiting command then gets its one
    // reply, "null", which is a regular answer and not an error.
    app->answer_pick(std::optional<std::string>());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], shell::result<std::string>("null"));

    std::filesystem::remove_all(config);
}

// ---- the settings file ----

// The program on the fake shell with a real configuration folder of its own, in which the test
// writes settings.json as the user would, and tells the watch when it did.
class SettingsFileTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        config = std::filesystem::temp_directory_path() /
                 ("halmo-settings-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(config);
        std::filesystem::create_directories(config);
    }
    void TearDown() override {
        std::filesystem::remove_all(config);
        AppTest::TearDown();
    }

    [[nodiscard]] std::filesystem::path file() const { return config / "settings.json"; }
    [[nodiscard]] std::string file_text() const { return file().string(); }

    void write(const std::string& text) const {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << text;
    }

    // The program started with this command line on the folder; stderr is captured until
    // take_err().
    std::unique_ptr<FakeApp> start(const std::vector<std::string>& args = {program}) {
        auto app = program_app();
        app->set_config_dir(config);
        ::testing::internal::CaptureStderr();
        capturing = true;
        m_started = app->start(args);
        return app;
    }
    std::string take_err() {
        if (!capturing) return {};
        capturing = false;
        return ::testing::internal::GetCapturedStderr();
    }
    // The user saves the file; the watch tells the program.
    void save(FakeApp& app, const std::string& text) const {
        write(text);
        app.change_config_file("settings.json");
    }
    [[nodiscard]] static std::string quick_label(const FakeApp& app) {
        for (const shell::MenuEntry& entry : app.tray()->menu) {
            if (entry.id == "quick") return entry.label;
        }
        return "(no quick entry)";
    }
    [[nodiscard]] static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    std::filesystem::path config;
    shell::result<> m_started;
    bool capturing = false;
};

const shell::Shortcut ctrl_shift_space{shell::mod_control | shell::mod_shift, "Space"};
const shell::Shortcut ctrl_alt_m{shell::mod_control | shell::mod_alt, "M"};

// Without a file the program takes Ctrl+Shift+Space before it makes any window, names it in
// the tray, watches the file and says nothing.
TEST_F(SettingsFileTest, WithoutAFileTheBuiltInCombinationIsTaken) {
    auto app = start();
    ASSERT_TRUE(m_started.has_value()) << m_started.error().text;
    EXPECT_EQ(take_err(), "");
    // Watched first, so that a change while the program starts up is not missed.
    EXPECT_EQ(app->log(), (Log{"watch settings.json", "shortcut Ctrl+Shift+Space", "register halmo",
                               "create main", "restore main", "show main", "tray halmo"}));
    EXPECT_EQ(app->shortcut(), ctrl_shift_space);
    EXPECT_EQ(quick_label(*app), "빠른 메모 (Ctrl+Shift+Space)");
    EXPECT_TRUE(app->notifications().empty());
    EXPECT_FALSE(std::filesystem::exists(file())) << "the program wrote the settings file";
}

// The file's combination is the one taken at start-up (the built-in one never is) and the one
// the tray names; a change while running lets it go for the next, and null for none.
TEST_F(SettingsFileTest, TheFilesCombinationIsTakenAndChangedWhileRunning) {
    write(R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    auto app = start();
    ASSERT_TRUE(m_started.has_value()) << m_started.error().text;
    EXPECT_EQ(app->log().at(1), "shortcut Ctrl+Alt+M");
    EXPECT_EQ(std::count(app->log().begin(), app->log().end(), "shortcut Ctrl+Shift+Space"), 0);
    EXPECT_EQ(quick_label(*app), "빠른 메모 (Ctrl+Alt+M)");
    (void)app->take_log();

    save(*app, R"({"quick_memo_shortcut": "Super+N"})");
    EXPECT_EQ(app->take_log(), (Log{"shortcut Super+N", "label quick 빠른 메모 (Super+N)"}));
    EXPECT_EQ(quick_label(*app), "빠른 메모 (Super+N)");

    // Saved again unchanged: nothing is let go or taken again.
    save(*app, R"({"quick_memo_shortcut": "super+n"})");
    EXPECT_EQ(app->take_log(), Log{});

    save(*app, R"({"quick_memo_shortcut": null})");
    EXPECT_EQ(app->take_log(), (Log{"shortcut none", "label quick 빠른 메모"}));
    EXPECT_EQ(app->shortcut(), std::nullopt);

    // The file removed: every member is back at its default.
    std::filesystem::remove(file());
    app->change_config_file("settings.json");
    EXPECT_EQ(app->take_log(),
              (Log{"shortcut Ctrl+Shift+Space", "label quick 빠른 메모 (Ctrl+Shift+Space)"}));
    EXPECT_EQ(take_err(), "");
    EXPECT_TRUE(app->notifications().empty());
}

// A file that cannot be used while the program runs changes nothing, and is said once, on
// standard error and as a notification, naming the file, the member and the fault; the same
// fault saved again is not said again, and after a good file it is said anew.
TEST_F(SettingsFileTest, ABadChangeKeepsTheLastGoodValueAndIsSaidOnce) {
    write(R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    auto app = start();
    ASSERT_TRUE(m_started.has_value()) << m_started.error().text;
    (void)app->take_log();
    (void)take_err();

    ::testing::internal::CaptureStderr();
    capturing = true;
    save(*app, R"({"quick_memo_shortcut": "Ctrl+Spcae", "start_at_login": true})");
    save(*app, R"({"quick_memo_shortcut": "Ctrl+Spcae", "start_at_login": true})");
    const std::string err = take_err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(contains(err, file_text() + ": \"quick_memo_shortcut\"")) << err;
    EXPECT_TRUE(contains(err, "\"Spcae\"")) << err;
    ASSERT_EQ(app->notifications().size(), 1u);
    const std::string& notice = app->notifications().front();
    EXPECT_TRUE(contains(notice, file_text())) << notice;
    EXPECT_TRUE(contains(notice, "quick_memo_shortcut")) << notice;
    EXPECT_TRUE(contains(notice, "\"Spcae\"")) << notice;
    // Taken whole or not at all: the good member of the bad file is not applied either.
    EXPECT_EQ(app->take_log(), (Log{"notify 할모 설정을 적용하지 못했어요"}));
    EXPECT_EQ(app->shortcut(), ctrl_alt_m);
    EXPECT_EQ(quick_label(*app), "빠른 메모 (Ctrl+Alt+M)");

    for (const std::string& bad :
         {std::string("not json"), std::string(""), std::string(R"({"quick_memo_shortcut": 7})"),
          std::string(R"({"shortcut": "Ctrl+M"})")}) {
        SCOPED_TRACE(bad);
        save(*app, bad);
        EXPECT_EQ(app->take_log(), (Log{"notify 할모 설정을 적용하지 못했어요"}));
        EXPECT_EQ(app->shortcut(), ctrl_alt_m);
    }

    save(*app, R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    EXPECT_EQ(app->take_log(), Log{});
    save(*app, R"({"shortcut": "Ctrl+M"})");
    EXPECT_EQ(app->take_log(), (Log{"notify 할모 설정을 적용하지 못했어요"}));
}

// A bad file at start-up: the program starts on the built-in settings and says so once the
// tray is there to show it.
TEST_F(SettingsFileTest, ABadFileAtStartUpStartsOnTheBuiltInSettings) {
    write(R"({"quick_memo_shortcut": "Ctrl+Alt+M", "start_at_login": "yes"})");
    auto app = start();
    ASSERT_TRUE(m_started.has_value()) << m_started.error().text;
    const std::string err = take_err();
    EXPECT_TRUE(contains(err, file_text() + ": \"start_at_login\"")) << err;
    EXPECT_TRUE(contains(err, "기본 설정")) << err;
    EXPECT_EQ(app->log(), (Log{"watch settings.json", "shortcut Ctrl+Shift+Space", "register halmo",
                               "create main", "restore main", "show main", "tray halmo",
                               "notify 할모 설정을 적용하지 못했어요"}));
    EXPECT_EQ(app->shortcut(), ctrl_shift_space);
}

// A combination that another program holds, asked for while running: the one in force stays,
// in the tray too, and the refusal is said with both combinations. Asked again later, when the
// other program may have let it go, it is tried again.
TEST_F(SettingsFileTest, AHeldCombinationAskedForWhileRunningKeepsTheOneInForce) {
    auto app = start();
    ASSERT_TRUE(m_started.has_value()) << m_started.error().text;
    (void)app->take_log();
    (void)take_err();
    app->fail("shortcut Ctrl+Alt+M");
    ::testing::internal::CaptureStderr();
    capturing = true;
    save(*app, R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    EXPECT_EQ(app->take_log(),
              (Log{"shortcut Ctrl+Alt+M (failed)", "notify 할모 설정을 적용하지 못했어요"}));
    EXPECT_EQ(app->shortcut(), ctrl_shift_space);
    EXPECT_EQ(quick_label(*app), "빠른 메모 (Ctrl+Shift+Space)");
    ASSERT_EQ(app->notifications().size(), 1u);
    const std::string& notice = app->notifications().front();
    EXPECT_TRUE(contains(notice, file_text() + ": \"quick_memo_shortcut\"")) << notice;
    EXPECT_TRUE(contains(notice, "\"Ctrl+Alt+M\"")) << notice;
    EXPECT_TRUE(contains(notice, "지금: Ctrl+Shift+Space")) << notice;
    EXPECT_TRUE(contains(take_err(), "Ctrl+Alt+M"));

    app->heal("shortcut Ctrl+Alt+M");
    app->change_config_file("settings.json");
    EXPECT_EQ(app->take_log(), (Log{"shortcut Ctrl+Alt+M", "label quick 빠른 메모 (Ctrl+Alt+M)"}));
}

// The combination held by another program at start-up stops the start, before any window or
// tray, with the message headed as every failed start and naming the way out: the member of the
// file by its full path, and `halmo --settings`. A problem of the file is in it too.
TEST_F(SettingsFileTest, AHeldCombinationAtStartUpStopsItNamingTheWayOut) {
    for (const std::string& file_content :
         {std::string(), std::string(R"({"quick_memo_shortcut": "Ctrl+Spcae"})")}) {
        SCOPED_TRACE(file_content);
        if (file_content.empty()) {
            std::filesystem::remove(file());
        } else {
            write(file_content);
        }
        auto app = program_app();
        app->set_config_dir(config);
        app->fail("shortcut Ctrl+Shift+Space");
        const auto started = app->start({program});
        ASSERT_FALSE(started.has_value());
        const std::string& message = started.error().text;
        EXPECT_EQ(started.error().kind, shell::Error::Kind::unavailable);
        EXPECT_EQ(message.rfind("할모를 시작하지 못했습니다: Ctrl+Shift+Space", 0), 0u) << message;
        EXPECT_TRUE(contains(message, file_text() + "의 \"quick_memo_shortcut\"")) << message;
        EXPECT_TRUE(contains(message, "halmo --settings")) << message;
        EXPECT_EQ(contains(message, "\"Spcae\""), !file_content.empty()) << message;
        EXPECT_EQ(app->log(), (Log{"watch settings.json", "shortcut Ctrl+Shift+Space (failed)"}));
        EXPECT_EQ(app->window_count(), 0u);
        EXPECT_FALSE(app->tray().has_value());
    }
}

// `halmo --settings` opens the file in the editor, first writing the defaults into a missing
// one, before it takes the combination (so that it is the way out when that is held); a first
// launch shows no main window, a later one only opens the file, and a file that is there is
// never written over.
TEST_F(SettingsFileTest, TheSettingsOptionOpensTheFileWrittenWithTheDefaults) {
    auto first = start({program, "--settings"});
    ASSERT_TRUE(m_started.has_value()) << m_started.error().text;
    EXPECT_EQ(first->log(), (Log{"watch settings.json", "edit settings.json",
                                 "shortcut Ctrl+Shift+Space", "register halmo", "tray halmo"}));
    std::ifstream in(file(), std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, halmo::default_settings_text());

    const std::string mine = R"({"quick_memo_shortcut": "F9"})";
    save(*first, mine);
    (void)first->take_log();
    first->launch_again({program, "--settings"});
    EXPECT_EQ(first->take_log(), Log{"edit settings.json"});
    std::ifstream again(file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), mine);

    auto held = program_app();
    held->set_config_dir(config);
    held->fail("shortcut F9");
    ASSERT_FALSE(held->start({program, "--settings"}).has_value());
    EXPECT_EQ(held->log(),
              (Log{"watch settings.json", "edit settings.json", "shortcut F9 (failed)"}));
    EXPECT_EQ(take_err(), "");
}

// The start at login follows the member: on and off reach the desktop's entry at start-up and
// when the member changes (not when the file is saved unchanged), an absent member leaves the
// entry alone, and an entry the user turned off stays off and is said to.
TEST_F(SettingsFileTest, TheStartAtLoginFollowsTheMemberAndTheUsersOwnChoice) {
    auto app = start();
    ASSERT_TRUE(m_started.has_value()) << m_started.error().text;
    EXPECT_EQ(std::count(app->log().begin(), app->log().end(), "login on --background"), 0);
    (void)app->take_log();

    save(*app, R"({"start_at_login": true})");
    EXPECT_EQ(app->take_log(), Log{"login on --background"});
    EXPECT_TRUE(app->login_entry().present);
    save(*app, R"({"start_at_login": true, "quick_memo_shortcut": "Ctrl+Shift+Space"})");
    EXPECT_EQ(app->take_log(), Log{});
    save(*app, R"({"start_at_login": false})");
    EXPECT_EQ(app->take_log(), Log{"login off"});
    EXPECT_FALSE(app->login_entry().present);
    save(*app, "{}");
    EXPECT_EQ(app->take_log(), Log{});
    EXPECT_EQ(take_err(), "");

    // The user turned the entry off in the desktop's own tool.
    write(R"({"start_at_login": true})");
    auto later = program_app();
    later->set_config_dir(config);
    later->set_login_entry({.present = true, .current = true, .turned_off = true});
    ::testing::internal::CaptureStderr();
    capturing = true;
    ASSERT_TRUE(later->start({program}).has_value());
    const std::string err = take_err();
    EXPECT_TRUE(contains(err, file_text() + ": \"start_at_login\"")) << err;
    EXPECT_TRUE(contains(err, "fake login entry")) << err;
    EXPECT_EQ(later->login_entry(), (shell::LoginEntry{true, true, true}));
    ASSERT_EQ(later->notifications().size(), 1u);
    EXPECT_TRUE(contains(later->notifications().front(), "fake login entry"));
}

// A desktop whose shortcut service declines the combination later (the portal): said once with
// the combination of the file; the program runs on, and the next change asks again.
TEST_F(SettingsFileTest, ADeclinedCombinationIsSaidWithTheOneAskedFor) {
    write(R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    auto app = start();
    ASSERT_TRUE(m_started.has_value()) << m_started.error().text;
    (void)take_err();
    (void)app->take_log();
    ::testing::internal::CaptureStderr();
    capturing = true;
    app->refuse_shortcut("the shortcut was declined");
    EXPECT_EQ(take_err(),
              "halmo: no Ctrl+Alt+M (the shortcut was declined); the tray and `halmo --quick-memo` "
              "open the quick memo\n");
    save(*app, R"({"quick_memo_shortcut": "F9"})");
    EXPECT_EQ(app->take_log(), (Log{"shortcut F9", "label quick 빠른 메모 (F9)"}));
}

// The pad's memo goes through the bridge from the quick memo's own page only, and waits in the
// data folder while no folder is chosen; a folder picked on the service's page in the main window
// takes it in at once, as a note of its own, without the pad asking.
TEST_F(AppTest, TheBridgeHandsThePadItsMemoAndAPickElsewhereTakesItIn) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("halmo-pad-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "vault");
    auto app = running();
    app->set_config_dir(root / "config");
    app->set_data_dir(root / "data");

    std::vector<shell::result<std::string>> replies;
    const auto call = [&](std::string command, std::string args, std::string window,
                          std::string origin, bool local) {
        app->call_command({.command = std::move(command),
                           .args_json = std::move(args),
                           .window_label = std::move(window),
                           .origin = std::move(origin),
                           .local = local},
                          [&](shell::result<std::string> reply) { replies.push_back(reply); });
    };
    const std::string service(halmo::build::default_url);
    const std::string text = R"({"text":"기차에서"})";
    call("quick_memo_save", text, "main", "null", true);
    call("quick_memo_save", text, "quick", service, false);
    call("quick_memo_save", text, "quick", "null", true);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], shell::result<std::string>(std::unexpected("not allowed")));
    EXPECT_EQ(replies[1], shell::result<std::string>(std::unexpected("not allowed")));
    EXPECT_EQ(replies[2], shell::result<std::string>(R"({"note":null,"vault":false})"));
    const auto files_in = [](const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            files.push_back(entry.path());
        }
        return files;
    };
    ASSERT_EQ(files_in(root / "data" / "quick-memo").size(), 1u);

    call("vault_pick", "{}", "main", service, false);
    app->answer_pick(std::optional<std::string>((root / "vault").string()));
    ASSERT_EQ(replies.size(), 4u);
    ASSERT_TRUE(replies[3].has_value()) << replies[3].error().text;
    const auto notes = files_in(root / "vault");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].filename().string().starts_with("빠른 메모 ")) << notes[0];
    std::ifstream note(notes[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "기차에서");
    EXPECT_TRUE(files_in(root / "data" / "quick-memo").empty());
    std::filesystem::remove_all(root);
}

// A memo of the pad is under way until the quick memo shows a page of the service again: a pad
// loaded again before that (on the shell's own host) takes it up, one after it begins anew.
TEST_F(AppTest, APadMemoIsDoneOnceTheQuickMemoShowsTheServiceAgain) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("halmo-pad-done-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "vault");
    auto app = running();
    app->set_config_dir(root / "config");
    app->set_data_dir(root / "data");
    std::vector<shell::result<std::string>> replies;
    const auto pad_call = [&](std::string command, std::string args) {
        app->call_command({.command = std::move(command),
                           .args_json = std::move(args),
                           .window_label = "quick",
                           .origin = "null",
                           .local = true},
                          [&](shell::result<std::string> reply) { replies.push_back(reply); });
        return replies.back();
    };
    app->call_command({.command = "vault_pick",
                       .args_json = "{}",
                       .window_label = "main",
                       .origin = std::string(halmo::build::default_url),
                       .local = false},
                      [](shell::result<std::string>) {});
    app->answer_pick(std::optional<std::string>((root / "vault").string()));
    halmo::toggle_quick_memo(*app);
    const std::string pad = "halmo-asset://localhost/pad.html?for=x";

    ASSERT_TRUE(app->navigate_by_page("quick", pad));
    app->finish_load("quick");
    (void)pad_call("quick_memo_open", "{}");
    (void)pad_call("quick_memo_save", R"({"text":"under way"})");
    ASSERT_TRUE(app->navigate_by_page("quick", pad));
    app->finish_load("quick");
    const auto again = pad_call("quick_memo_open", "{}");
    ASSERT_TRUE(again.has_value()) << again.error().text;
    EXPECT_TRUE(again->starts_with(R"({"text":"under way","note":"빠른 메모 )")) << *again;

    ASSERT_TRUE(app->navigate_by_page("quick", new_memo));
    app->finish_load("quick");
    ASSERT_TRUE(app->navigate_by_page("quick", pad));
    app->finish_load("quick");
    EXPECT_EQ(pad_call("quick_memo_open", "{}"),
              shell::result<std::string>(R"({"text":"","note":null,"vault":true})"));
    std::filesystem::remove_all(root);
}

}  // namespace

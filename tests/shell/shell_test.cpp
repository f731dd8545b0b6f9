// The portable parts of the shell: shortcut texts, the deep-link intake, unique window labels.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/fake/fake.hpp"
#include "shell/login_start.hpp"
#include "shell/page_events.hpp"
#include "shell/page_recovery.hpp"
#include "shell/shell.hpp"
#include "shell/shortcut.hpp"

namespace {

using shell::Shortcut;

struct ShortcutCase {
    std::string text;
    std::uint8_t modifiers;
    std::string key;
};

TEST(ParseShortcut, AcceptsModifiersInAnyCaseAndCanonicalisesTheKey) {
    const std::vector<ShortcutCase> cases = {
        {"CommandOrControl+Shift+Space", shell::mod_control | shell::mod_shift, "Space"},
        {"cmdorctrl+SHIFT+space", shell::mod_control | shell::mod_shift, "Space"},
        {"Ctrl+Alt+a", shell::mod_control | shell::mod_alt, "A"},
        {"Control+Option+7", shell::mod_control | shell::mod_alt, "7"},
        {"Super+F12", shell::mod_super, "F12"},
        {"Meta+f24", shell::mod_super, "F24"},
        {"Shift+F1", shell::mod_shift, "F1"},
        {"Ctrl+Return", shell::mod_control, "Enter"},
        {"Ctrl+Esc", shell::mod_control, "Escape"},
        {"Alt+ArrowUp", shell::mod_alt, "Up"},
        {"Alt+Tab", shell::mod_alt, "Tab"},
        {"Ctrl+Ctrl+Space", shell::mod_control, "Space"},
        {"Z", 0, "Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = shell::parse_shortcut(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, (Shortcut{c.modifiers, c.key}));
    }
}

TEST(ParseShortcut, RefusesMalformedTextsSayingWhatIsWrong) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty shortcut"},
        {"Ctrl++Space", "empty part"},
        {"+Space", "empty part"},
        {"Ctrl+Shift+", "empty part"},
        {"Hyper+Space", "unknown modifier \"Hyper\""},
        {"Ctrl+Shift", "no key"},
        {"Shift", "no key"},
        {"A+B", "more than one key"},
        {"Ctrl+Space+Shift", "must come last"},
        {"Ctrl+Spacebar", "unknown key \"Spacebar\""},
        {"Ctrl+F0", "unknown key"},
        {"Ctrl+F25", "unknown key"},
        {"Ctrl+F01", "unknown key"},
        {"Ctrl+Fx", "unknown key"},
        {"Ctrl+é", "unknown key"},
        {"Ctrl+ Space", "unknown key"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = shell::parse_shortcut(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find(error), std::string::npos) << parsed.error();
    }
}

// A caller that words the fault itself gets its kind and the name at fault.
TEST(CheckShortcut, SaysTheKindOfFaultAndTheNameAtFault) {
    using Kind = shell::ShortcutFault::Kind;
    const std::vector<std::pair<std::string, shell::ShortcutFault>> cases = {
        {"", {Kind::empty, ""}},
        {"Ctrl++M", {Kind::empty_part, ""}},
        {"Ctrl+M+Shift", {Kind::key_not_last, "M"}},
        {"Ctrl+A+B", {Kind::two_keys, "A"}},
        {"Hyper+M", {Kind::unknown_modifier, "Hyper"}},
        {"Ctrl+Alt", {Kind::no_key, "Alt"}},
        {"Ctrl+Spcae", {Kind::unknown_key, "Spcae"}},
    };
    for (const auto& [text, fault] : cases) {
        SCOPED_TRACE(text);
        const auto checked = shell::check_shortcut(text);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), fault);
    }
    EXPECT_EQ(shell::check_shortcut("win+n"), (Shortcut{shell::mod_super, "N"}));
}

// The one step that makes the entry for a start at login agree with what is wanted: written
// when missing or stale, removed when not wanted, and never touched once the user turned it off.
TEST(DecideLoginStep, WritesOrRemovesButNeverOverridesTheUser) {
    using shell::LoginEntry;
    using shell::LoginStep;
    struct Case {
        std::string name;
        LoginEntry entry;
        bool wanted;
        LoginStep step;
    };
    const std::vector<Case> cases = {
        {"missing, wanted", {false, false, false}, true, LoginStep::write},
        {"current, wanted", {true, true, false}, true, LoginStep::none},
        {"stale, wanted", {true, false, false}, true, LoginStep::write},
        {"turned off, wanted", {true, true, true}, true, LoginStep::none},
        {"stale and turned off, wanted", {true, false, true}, true, LoginStep::none},
        {"only the user's mark, wanted", {false, false, true}, true, LoginStep::none},
        {"missing, not wanted", {false, false, false}, false, LoginStep::none},
        {"current, not wanted", {true, true, false}, false, LoginStep::remove},
        {"stale, not wanted", {true, false, false}, false, LoginStep::remove},
        {"turned off, not wanted", {true, true, true}, false, LoginStep::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::decide_login_step(c.entry, c.wanted), c.step);
    }
}

// The backends turn a parsed function key into their key code by its number; only the
// canonical names the parser writes have one.
TEST(FunctionKeyNumber, NumbersTheCanonicalNamesAlone) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"F1", 1},
        {"F9", 9},
        {"F10", 10},
        {"F24", 24},
        {"F0", std::nullopt},
        {"F25", std::nullopt},
        {"F01", std::nullopt},
        {"f1", std::nullopt},
        {"F", std::nullopt},
        {"F1x", std::nullopt},
        {"F100", std::nullopt},
        {"A", std::nullopt},
    };
    for (const auto& [key, number] : cases) {
        EXPECT_EQ(shell::function_key_number(key), number) << key;
    }
}

TEST(DeepLinkIntake, TakesOnlyOneLinkOfAConfiguredScheme) {
    struct Case {
        std::vector<std::string> args;
        bool taken;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"/usr/bin/halmo"}, false},
        {{"/usr/bin/halmo", "halmo://new"}, true},
        {{"/usr/bin/halmo", "HALMO://new"}, true},
        {{"/usr/bin/halmo", "halmo:note/abc"}, true},
        {{"/usr/bin/halmo", "https://example.test/"}, false},
        {{"/usr/bin/halmo", "halmo-asset://localhost/"}, false},
        {{"/usr/bin/halmo", "not a url"}, false},
        {{"/usr/bin/halmo", "new"}, false},
        {{"/usr/bin/halmo", ""}, false},
        {{"/usr/bin/halmo", "halmo://new", "--extra"}, false},
        {{"/usr/bin/halmo", "--flag", "halmo://new"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
        shell::DeepLinks fresh{{"halmo"}};
        const std::optional<std::string> taken = fresh.intake(c.args);
        EXPECT_EQ(taken.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(taken, c.args[1]);
            EXPECT_EQ(fresh.current(), std::vector<std::string>{c.args[1]});
        } else {
            EXPECT_FALSE(fresh.current().has_value());
        }
    }
}

TEST(DeepLinkIntake, ALaterLinkReplacesTheCurrentOneAndRefusedOnesLeaveIt) {
    shell::DeepLinks links{{"halmo"}};
    ASSERT_EQ(links.intake({"halmo", "halmo://new"}), "halmo://new");
    ASSERT_EQ(links.intake({"halmo", "halmo://note/x"}), "halmo://note/x");
    EXPECT_EQ(links.intake({"halmo", "https://example.test/"}), std::nullopt);
    EXPECT_EQ(links.current(), std::vector<std::string>{"halmo://note/x"});
}

TEST(CreateWindow, RefusesALabelInUseUntilThatWindowIsGone) {
    shell::fake::FakeApp app;
    shell::WindowDesc desc;
    desc.label = "quick";
    desc.url = *web::parse_url("https://example.test/home");
    ASSERT_TRUE(app.create_window(desc).has_value());

    const auto again = app.create_window(desc);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, shell::Error::Kind::exists);
    EXPECT_NE(again.error().text.find("\"quick\""), std::string::npos) << again.error().text;
    EXPECT_EQ(app.window_count(), 1u);
    // The refusal happens before the backend is asked.
    EXPECT_EQ(app.take_log(), std::vector<std::string>{"create quick"});

    ASSERT_TRUE(app.request_close("quick"));
    EXPECT_TRUE(app.create_window(desc).has_value());
}

}  // namespace

TEST(TriggerText, WritesModifiersAndKeysymNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CommandOrControl+Shift+Space", "CTRL+SHIFT+space"},
        {"Ctrl+Alt+a", "CTRL+ALT+a"},
        {"Super+F12", "LOGO+F12"},
        {"Shift+Return", "SHIFT+Return"},
        {"Ctrl+PageDown", "CTRL+Page_Down"},
        {"Alt+7", "ALT+7"},
    };
    for (const auto& [text, trigger] : cases) {
        const auto shortcut = shell::parse_shortcut(text);
        ASSERT_TRUE(shortcut) << text;
        EXPECT_EQ(shell::trigger_text(*shortcut), trigger) << text;
    }
}

namespace navigation {

using shell::NavigationRequest;
using shell::NavigationStep;
using Kind = NavigationRequest::Kind;
using Frame = NavigationRequest::Frame;
using Action = NavigationStep::Action;

// A hook of the shape the program installs: the service stays, its sign-in is rewritten, other
// web pages, mail and telephone addresses go out, everything else is refused silently.
shell::NavigationVerdict service_hook(const web::Url& target) {
    if (target.scheme == "https" && target.host == "service.test") {
        if (target.pathname() == "/signin") {
            return {.proceed = false, .open = "https://service.test/desktop-start"};
        }
        return {.proceed = true, .open = std::nullopt};
    }
    if (target.scheme == "about" || target.scheme == "data") {
        return {.proceed = true, .open = std::nullopt};
    }
    if (target.scheme == "http" || target.scheme == "https" || target.scheme == "mailto") {
        return {.proceed = false, .open = target.href()};
    }
    return {.proceed = false, .open = std::nullopt};
}

struct StepCase {
    const char* url;
    Kind kind;
    Frame frame;
    bool gesture;
    NavigationStep step;
};

// Every kind of request against that hook. The window's own page follows the hook; a frame
// inside it loads web pages and documents in place and never opens anything. When the engine does
// not say which frame asks, a gesture or a rewritten address shows it is the window's, what the
// hook keeps goes on to be decided on its response, and what the hook would hand out unchanged
// may load only into a frame, never be fetched for the page. A new window opens outside only on
// the user's gesture.
TEST(DecideNavigation, FollowsTheHookForThePageAndKeepsFramesAndPopUpsInside) {
    const auto load = NavigationStep{Action::load, std::nullopt};
    const auto cancel = NavigationStep{Action::cancel, std::nullopt};
    const auto later = NavigationStep{Action::decide_on_response, std::nullopt};
    const auto in_frame = NavigationStep{Action::load_in_frame, std::nullopt};
    const auto open = [](const char* url) { return NavigationStep{Action::cancel, url}; };
    const std::vector<StepCase> cases = {
        // The window's own page, once the engine says so.
        {"https://service.test/home", Kind::navigation, Frame::main, false, load},
        {"https://other.test/x", Kind::navigation, Frame::main, false,
         open("https://other.test/x")},
        {"https://service.test/signin", Kind::navigation, Frame::main, false,
         open("https://service.test/desktop-start")},
        {"file:///etc/passwd", Kind::navigation, Frame::main, false, cancel},
        // A frame inside the page.
        {"https://other.test/video", Kind::navigation, Frame::sub, false, load},
        {"http://other.test/captcha", Kind::navigation, Frame::sub, true, load},
        {"about:blank", Kind::navigation, Frame::sub, false, load},
        {"data:text/html,x", Kind::navigation, Frame::sub, false, load},
        {"blob:https://other.test/1", Kind::navigation, Frame::sub, false, load},
        {"mailto:a@b.test", Kind::navigation, Frame::sub, false, cancel},
        {"file:///etc/passwd", Kind::navigation, Frame::sub, false, cancel},
        {"halmo-asset://localhost/index.html", Kind::navigation, Frame::sub, false, cancel},
        // Before the request, when the engine does not say which frame asks.
        {"https://service.test/home", Kind::navigation, Frame::unknown, false, later},
        {"https://other.test/x", Kind::navigation, Frame::unknown, false, in_frame},
        {"mailto:a@b.test", Kind::navigation, Frame::unknown, false, in_frame},
        {"https://other.test/x", Kind::navigation, Frame::unknown, true,
         open("https://other.test/x")},
        {"mailto:a@b.test", Kind::navigation, Frame::unknown, true, open("mailto:a@b.test")},
        {"https://service.test/signin", Kind::navigation, Frame::unknown, false,
         open("https://service.test/desktop-start")},
        {"file:///etc/passwd", Kind::navigation, Frame::unknown, true, cancel},
        // New windows.
        {"https://other.test/popup", Kind::new_window, Frame::unknown, false, cancel},
        {"https://other.test/popup", Kind::new_window, Frame::unknown, true,
         open("https://other.test/popup")},
        {"https://service.test/home", Kind::new_window, Frame::unknown, true,
         open("https://service.test/home")},
        {"https://service.test/signin", Kind::new_window, Frame::unknown, true,
         open("https://service.test/desktop-start")},
        {"https://service.test/signin", Kind::new_window, Frame::unknown, false, cancel},
        {"data:text/html,x", Kind::new_window, Frame::unknown, true, cancel},
        {"file:///etc/passwd", Kind::new_window, Frame::unknown, true, cancel},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " kind " + std::to_string(static_cast<int>(c.kind)) +
                     " frame " + std::to_string(static_cast<int>(c.frame)) + " gesture " +
                     std::to_string(c.gesture));
        const auto target = web::parse_url(c.url);
        ASSERT_TRUE(target);
        const NavigationStep step = shell::decide_navigation(
            {.target = *target, .kind = c.kind, .frame = c.frame, .user_gesture = c.gesture},
            &service_hook);
        EXPECT_EQ(step.action, c.step.action);
        EXPECT_EQ(step.open, c.step.open);
    }
}

}  // namespace navigation

namespace {

// A page whose process keeps ending: reloads at once, then after growing pauses, and gives up at
// the fourth end within a minute; ends further apart than that never pile up, and after giving
// up (the user tries again from the offline page) the count starts afresh.
TEST(PageRecovery, BacksOffAndGivesUpWhenThePageKeepsEnding) {
    using shell::RecoveryStep;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const auto reload = [](int ms) {
        return RecoveryStep{RecoveryStep::Action::reload, milliseconds(ms)};
    };
    const auto give_up = RecoveryStep{RecoveryStep::Action::give_up, milliseconds(0)};
    const struct {
        int at_seconds;
        RecoveryStep step;
    } ends[] = {
        {0, reload(0)},      {2, reload(1000)},   {8, reload(4000)},   {20, give_up},
        {21, reload(0)},     {22, reload(1000)},  {100, reload(0)},    {200, reload(0)},
        {259, reload(1000)}, {260, reload(1000)}, {261, reload(4000)}, {262, give_up},
    };
    shell::PageRecovery recovery;
    const auto start = shell::PageRecovery::Clock::time_point{} + std::chrono::hours(1);
    for (const auto& end : ends) {
        SCOPED_TRACE(end.at_seconds);
        EXPECT_EQ(recovery.ended(start + seconds(end.at_seconds)), end.step);
    }
}

// The events for the pages: a frame hears only what the access policy lets it, misses nothing
// between two requests, and hears once that it fell behind when it did.
class PageEventHubTest : public ::testing::Test {
protected:
    struct Answers {
        std::vector<shell::result<std::string>> got;
        shell::Reply reply() {
            return [this](shell::result<std::string> answer) { got.push_back(std::move(answer)); };
        }
    };

    static shell::CommandCall frame(std::string origin, std::string body) {
        return {.command = std::string(shell::events_command),
                .args_json = std::move(body),
                .window_label = "main",
                .origin = std::move(origin)};
    }

    // Only the service's origin may list, and so hear "change"; "other" has no gate at all.
    shell::PageEventHub hub{{{"change", "list", R"({"missed":true})"}, {"other", "", ""}},
                            [](const shell::CommandCall& call) {
                                return call.origin == "https://svc" && call.command == "list";
                            },
                            /*kept=*/3};
};

TEST_F(PageEventHubTest, OnlyAdmittedFramesHearAndTheyMissNothing) {
    Answers refused;
    hub.poll(frame("https://evil", R"({"after":null,"names":["change"]})"), refused.reply());
    hub.poll(frame("https://svc", R"({"after":null,"names":["other","unknown"]})"),
             refused.reply());
    hub.poll(frame("https://svc", "not json"), refused.reply());
    ASSERT_EQ(refused.got.size(), 3u);
    for (const auto& answer : refused.got) {
        EXPECT_EQ(answer, shell::result<std::string>(std::unexpected("not allowed")));
    }

    // Nothing yet: answered at once, empty, with the position to ask after.
    Answers first;
    hub.poll(frame("https://svc", R"({"after":null,"names":["change","other"]})"), first.reply());
    ASSERT_EQ(first.got.size(), 1u);
    EXPECT_EQ(first.got[0], R"({"next":0,"events":[]})");

    // What came after that position, of the names the frame may hear ("other" has no gate).
    hub.emit("other", "1");
    hub.emit("change", R"({"n":1})");
    Answers second;
    hub.poll(frame("https://svc", R"({"after":0,"names":["change","other"]})"), second.reply());
    ASSERT_EQ(second.got.size(), 1u);
    EXPECT_EQ(second.got[0], R"({"next":2,"events":[{"name":"change","detail":{"n":1}}]})");

    // The next request gets only what is newer, and a frame asking with null starts from now.
    hub.emit("change", R"({"n":2})");
    Answers third;
    hub.poll(frame("https://svc", R"({"after":2,"names":["change"]})"), third.reply());
    hub.poll(frame("https://svc", R"({"after":null,"names":["change"]})"), third.reply());
    ASSERT_EQ(third.got.size(), 2u);
    EXPECT_EQ(third.got[0], R"({"next":3,"events":[{"name":"change","detail":{"n":2}}]})");
    EXPECT_EQ(third.got[1], R"({"next":3,"events":[]})");
}

TEST_F(PageEventHubTest, AFrameFarBehindHearsOnceThatItMissedEvents) {
    for (int i = 1; i <= 5; ++i) hub.emit("change", std::to_string(i));
    Answers behind;
    hub.poll(frame("https://svc", R"({"after":1,"names":["change"]})"), behind.reply());
    ASSERT_EQ(behind.got.size(), 1u);
    EXPECT_EQ(behind.got[0], R"({"next":5,"events":[{"name":"change","detail":{"missed":true}}]})");
}

}  // namespace

// The portable parts of the shell: shortcut texts, the deep-link intake, unique window labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/fake/fake.hpp"
#include "shell/shell.hpp"
#include "shell/shortcut.hpp"

namespace {

using shell::Shortcut;

// One accepted text and what it must parse to: modifiers is the OR of the mod_ bits, 0 for a key
// on its own, and key is the canonical spelling, not the one typed.
struct ShortcutCase {
    std::string text;
    std::uint8_t modifiers;
    std::string key;
};

// Several names may stand for one bit or one key: Super and Meta both give mod_super, and Return
// comes back as Enter. Modifiers are a set, so "Ctrl+Ctrl+Space" equals "Ctrl+Space", and a bare
// "Z" is accepted with no modifier at all.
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
        // The value is dereferenced below, which is undefined for an expected that holds an error,
        // so a failure here ends the test and the remaining cases do not run.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, (Shortcut{c.modifiers, c.key}));
    }
}

// The second text of a pair is a fragment the error must contain, not the whole message. The cases
// fix which complaint wins: "Ctrl+Shift+" has an empty part, while "Ctrl+Shift" has no key. Spaces
// are not trimmed, and function keys run from F1 to F24 without leading zeros.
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

// One deep-link facility for the scheme halmo, with a listener that records announcements.
class DeepLinkIntake : public ::testing::Test {
protected:
    shell::DeepLinks links{{"halmo"}};
    std::vector<std::vector<std::string>> announced;

    void SetUp() override {
        // The list arrives by reference, so it is copied; announced then gets one entry per
        // announcement.
        links.subscribe([this](const std::vector<std::string>& l) { announced.push_back(l); });
    }
};

// A link is taken only from exactly two arguments, the program and the link. The scheme matches in
// any case and needs no slashes after its colon, but must match whole: "halmo-asset" is another
// scheme.
TEST_F(DeepLinkIntake, TakesOnlyOneLinkOfAConfiguredScheme) {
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
        // Calling back() on an empty vector is undefined, so the case without arguments gets a
        // label of its own.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
        // A new facility for each case keeps a link taken earlier from showing up in current()
        // when a later, refused case expects no value.
        shell::DeepLinks fresh{{"halmo"}};
        int calls = 0;
        fresh.subscribe([&](const std::vector<std::string>& l) {
            ++calls;
            EXPECT_EQ(l, std::vector<std::string>{c.args.at(1)});
        });
        EXPECT_EQ(fresh.intake(c.args), c.taken);
        EXPECT_EQ(calls, c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(fresh.current(), std::vector<std::string>{c.args[1]});
        } else {
            EXPECT_FALSE(fresh.current().has_value());
        }
    }
}

TEST_F(DeepLinkIntake, ALaterLinkReplacesTheCurrentOneAndRefusedOnesLeaveIt) {
    // With announce off the link is taken but listeners hear nothing, which is why announced ends
    // with one entry although two links were accepted.
    ASSERT_TRUE(links.intake({"halmo", "halmo://new"}, /*announce=*/false));
    EXPECT_TRUE(announced.empty());
    ASSERT_TRUE(links.intake({"halmo", "halmo://note/x"}));
    EXPECT_FALSE(links.intake({"halmo", "https://example.test/"}));
    EXPECT_EQ(links.current(), std::vector<std::string>{"halmo://note/x"});
    EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{"halmo://note/x"}}));
}

TEST_F(DeepLinkIntake, AListenerSubscribedDuringAnAnnouncementHearsTheNextOne) {
    int late_calls = 0;
    links.subscribe([&](const std::vector<std::string>&) {
        // This adds to the listeners while they are being called, so intake has to tolerate its
        // list changing under it. The outer listener runs on both intakes and adds another one
        // each time.
        links.subscribe([&](const std::vector<std::string>&) { ++late_calls; });
    });
    ASSERT_TRUE(links.intake({"halmo", "halmo://new"}));
    EXPECT_EQ(announced.size(), 1u);
    ASSERT_TRUE(links.intake({"halmo", "halmo://new"}));
    // The listener added during the first intake must hear the second, giving at least 1. The
    // lower bound leaves open whether a new listener is also called in the announcement that added
    // it.
    EXPECT_GE(late_calls, 1);
}

TEST(CreateWindow, RefusesALabelInUseUntilThatWindowIsGone) {
    shell::fake::FakeApp app;
    shell::WindowDesc desc;
    desc.label = "quick";
    desc.url = *web::parse_url("https://example.test/home");
    ASSERT_TRUE(app.create_window(desc).has_value());

    const auto again = app.create_window(desc);
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().find("\"quick\""), std::string::npos) << again.error();
    EXPECT_EQ(app.window_count(), 1u);
    // The refusal happens before the backend is asked.
    EXPECT_EQ(app.take_log(), std::vector<std::string>{"create quick"});

    // The same description is refused above and accepted below; only the closing in between frees
    // the label.
    ASSERT_TRUE(app.request_close("quick"));
    EXPECT_TRUE(app.create_window(desc).has_value());
}

}  // namespace

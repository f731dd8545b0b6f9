// The settings file's forms, from bytes to the settings or to the problems the user is told.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/settings.hpp"

namespace {

using halmo::parse_settings;
using halmo::Settings;
using shell::Shortcut;

// Builds the whole expected value, so a row has to state both members. An empty `shortcut` means
// no combination at all, while an empty `login` means the file leaves that choice open. Neither
// stands for "not checked", since the result is compared with `==` on the complete `Settings`.
Settings with(std::optional<Shortcut> shortcut, std::optional<bool> login) {
    return Settings{.quick_memo_shortcut = std::move(shortcut), .start_at_login = login};
}

// The combination expected whenever a file doesn't mention `quick_memo_shortcut`. A member that is
// present but null gives an empty optional instead, so absent and null must stay distinct for the
// shortcut, although they give the same result for `start_at_login`.
const Shortcut ctrl_shift_space{shell::mod_control | shell::mod_shift, "Space"};

// Files that are taken: each member alone, both, neither, null where it is allowed, the names
// of keys in any case, a byte-order mark, and the file that `halmo --settings` writes.
TEST(ParseSettings, TakesTheGoodForms) {
    // `name` only labels a failure. `bytes` is the raw file content, before any decoding, which
    // lets a row carry a byte-order mark.
    struct Case {
        std::string name;
        std::string bytes;
        Settings expected;
    };
    // Modifiers are a set of bits and the key is a name in one fixed spelling: "ctrl+shift+space"
    // must give `mod_control | mod_shift` with "Space", the same value as the capitalised form.
    // Function keys are taken with no modifier, so "F9" gives modifiers 0. The last row ties the
    // default text to the default values: changing one without the other fails here.
    const std::vector<Case> cases = {
        {"empty object", "{}", with(ctrl_shift_space, std::nullopt)},
        {"combination", R"({"quick_memo_shortcut": "Ctrl+Alt+M"})",
         with(Shortcut{shell::mod_control | shell::mod_alt, "M"}, std::nullopt)},
        {"logo key", R"({"quick_memo_shortcut": "Super+N"})",
         with(Shortcut{shell::mod_super, "N"}, std::nullopt)},
        {"Windows' name of it", R"({"quick_memo_shortcut": "Win+N"})",
         with(Shortcut{shell::mod_super, "N"}, std::nullopt)},
        {"lower case", R"({"quick_memo_shortcut": "ctrl+shift+space"})",
         with(ctrl_shift_space, std::nullopt)},
        {"digit", R"({"quick_memo_shortcut": "Ctrl+Alt+7"})",
         with(Shortcut{shell::mod_control | shell::mod_alt, "7"}, std::nullopt)},
        {"function key alone", R"({"quick_memo_shortcut": "F9"})",
         with(Shortcut{0, "F9"}, std::nullopt)},
        {"no shortcut", R"({"quick_memo_shortcut": null})", with(std::nullopt, std::nullopt)},
        {"login on", R"({"start_at_login": true})", with(ctrl_shift_space, true)},
        {"login off", R"({"start_at_login": false})", with(ctrl_shift_space, false)},
        {"login left alone", R"({"start_at_login": null})", with(ctrl_shift_space, std::nullopt)},
        {"both, over lines",
         "{\n  \"start_at_login\": true,\n  \"quick_memo_shortcut\": \"F12\"\n}\n",
         with(Shortcut{0, "F12"}, true)},
        {"byte-order mark", "\xEF\xBB\xBF{\"start_at_login\": false}",
         with(ctrl_shift_space, false)},
        {"the written defaults", halmo::default_settings_text(), halmo::default_settings()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_settings(c.bytes);
        // Has to stop the test on failure, because the next line dereferences `parsed`, which is
        // undefined when it holds an error. The message is evaluated only on failure and reads the
        // first problem, so it relies on a refusal carrying at least one.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().front().text;
        EXPECT_EQ(*parsed, c.expected);
    }
    // Pins the defaults to literal values. The last row above only shows that the text and the
    // struct agree, and would still pass if both changed together.
    EXPECT_EQ(halmo::default_settings(), with(ctrl_shift_space, std::nullopt));
}

// Files that are refused: each gives its problems in order, each naming the member (none for
// the file as a whole) and saying what is wrong in words that carry the part at fault.
TEST(ParseSettings, RefusesTheBadFormsSayingWhereAndWhat) {
    // `member` is compared exactly and is empty when the fault lies with the file as a whole.
    // `fragment` need only occur somewhere in the message, so the wording around it may change.
    struct Expected {
        std::string member;
        std::string fragment;  // a piece of the text that names the fault
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<Expected> problems;
    };
    // Two bytes over the limit, yet otherwise an empty object padded with white space, so size is
    // the only ground for refusing it.
    const std::string huge = "{" + std::string(halmo::settings_size_limit, ' ') + "}";
    // The NUL rows pass an explicit length of 25, since a string built from the bare literal would
    // end at the NUL and lose what is being tested. In the first, the object takes 24 bytes and
    // the NUL is the 25th. The last row shows that parsing doesn't stop at the first bad member:
    // three faults give three problems, in the order they are written.
    const std::vector<Case> cases = {
        {"empty file", "", {{"", "비어"}}},
        {"white space only", " \n\t\r\n", {{"", "비어"}}},
        {"not JSON", "quick_memo_shortcut = Ctrl+M", {{"", "JSON"}}},
        {"a trailing comma, on line 3", "{\n  \"start_at_login\": true,\n}\n", {{"", "3번째 줄"}}},
        {"text after the object", R"({"start_at_login": true} x)", {{"", "JSON"}}},
        {"two objects", R"({} {})", {{"", "JSON"}}},
        {"an array", R"(["Ctrl+M"])", {{"", "객체"}}},
        {"a string", R"("Ctrl+M")", {{"", "객체"}}},
        {"null", "null", {{"", "객체"}}},
        {"a NUL", std::string("{\"start_at_login\": true}\0", 25), {{"", "NUL"}}},
        {"a NUL inside", std::string("{\"start_at_login\":\0 true}", 25), {{"", "NUL"}}},
        {"not UTF-8", "{\"quick_memo_shortcut\": \"Ctrl+\xFF\"}", {{"", "UTF-8"}}},
        {"huge", huge, {{"", "64 KiB"}}},
        {"comment", "{ // mine\n \"start_at_login\": true }", {{"", "JSON"}}},
        {"shortcut a number", R"({"quick_memo_shortcut": 5})", {{"quick_memo_shortcut", "null"}}},
        {"shortcut true", R"({"quick_memo_shortcut": true})", {{"quick_memo_shortcut", "문자열"}}},
        {"shortcut a list",
         R"({"quick_memo_shortcut": ["Ctrl", "M"]})",
         {{"quick_memo_shortcut", "문자열"}}},
        {"shortcut an object",
         R"({"quick_memo_shortcut": {"key": "M"}})",
         {{"quick_memo_shortcut", "문자열"}}},
        {"login a string", R"({"start_at_login": "yes"})", {{"start_at_login", "true나 false"}}},
        {"login a number", R"({"start_at_login": 1})", {{"start_at_login", "true나 false"}}},
        {"login a list", R"({"start_at_login": [true]})", {{"start_at_login", "true나 false"}}},
        {"unknown member",
         R"({"quick_memo_shorcut": "Ctrl+M"})",
         {{"quick_memo_shorcut", "알 수 없는 항목"}}},
        {"twice",
         R"({"start_at_login": true, "start_at_login": false})",
         {{"start_at_login", "두 번"}}},
        {"a misspelt key",
         R"({"quick_memo_shortcut": "Ctrl+Spcae"})",
         {{"quick_memo_shortcut", "\"Spcae\""}}},
        {"an unknown modifier",
         R"({"quick_memo_shortcut": "Hyper+M"})",
         {{"quick_memo_shortcut", "\"Hyper\""}}},
        {"nothing after +",
         R"({"quick_memo_shortcut": "Ctrl+"})",
         {{"quick_memo_shortcut", "\"Ctrl+\""}}},
        {"empty combination", R"({"quick_memo_shortcut": ""})", {{"quick_memo_shortcut", "null"}}},
        {"modifiers alone",
         R"({"quick_memo_shortcut": "Ctrl+Shift"})",
         {{"quick_memo_shortcut", "\"Ctrl+Shift\""}}},
        {"two keys",
         R"({"quick_memo_shortcut": "Ctrl+A+B"})",
         {{"quick_memo_shortcut", "\"Ctrl+A+B\""}}},
        {"a letter alone", R"({"quick_memo_shortcut": "M"})", {{"quick_memo_shortcut", "F1–F24"}}},
        {"Shift and a letter",
         R"({"quick_memo_shortcut": "Shift+M"})",
         {{"quick_memo_shortcut", "\"Shift+M\""}}},
        {"Space alone",
         R"({"quick_memo_shortcut": "Space"})",
         {{"quick_memo_shortcut", "\"Space\""}}},
        {"every problem, in order",
         R"({"colour": "blue", "quick_memo_shortcut": 1, "start_at_login": "no"})",
         {{"colour", "알 수 없는 항목"},
          {"quick_memo_shortcut", "문자열"},
          {"start_at_login", "true나 false"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_settings(c.bytes);
        ASSERT_FALSE(parsed.has_value());
        const auto& problems = parsed.error();
        // Checked before the loop because both lists are indexed together, and a longer result
        // would read past the expected ones. It also catches extra problems reported for a single
        // fault.
        ASSERT_EQ(problems.size(), c.problems.size());
        for (std::size_t i = 0; i < problems.size(); ++i) {
            EXPECT_EQ(problems[i].member, c.problems[i].member);
            EXPECT_NE(problems[i].text.find(c.problems[i].fragment), std::string::npos)
                << problems[i].text;
        }
    }
}

// A file one byte under the limit is still read; the limit is on the file, not its content.
TEST(ParseSettings, ReadsAFileUpToTheLimit) {
    const std::string body = R"({"start_at_login": true})";
    // Newlines after the object are JSON white space, so the padding changes the size and nothing
    // else. The 24-byte body gets the limit less 24 of them.
    const std::string padded = body + std::string(halmo::settings_size_limit - body.size(), '\n');
    ASSERT_EQ(padded.size(), halmo::settings_size_limit);
    const auto parsed = parse_settings(padded);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().front().text;
    // An empty optional never equals `true`, so this also fails if the member was not read.
    EXPECT_EQ(parsed->start_at_login, true);
    // One more newline is still valid JSON but takes the text past the limit: exactly the limit is
    // accepted, one byte more is refused.
    EXPECT_FALSE(parse_settings(padded + "\n").has_value());
}

// The tray's label names the combination in force, as a user reads it, or none.
TEST(QuickMemoLabel, NamesTheCombinationInForce) {
    EXPECT_EQ(halmo::quick_memo_label(ctrl_shift_space), "빠른 메모 (Ctrl+Shift+Space)");
    EXPECT_EQ(halmo::quick_memo_label(Shortcut{shell::mod_control | shell::mod_alt, "M"}),
              "빠른 메모 (Ctrl+Alt+M)");
    // With no combination the parentheses go too, leaving the bare name.
    EXPECT_EQ(halmo::quick_memo_label(std::nullopt), "빠른 메모");
}

}  // namespace

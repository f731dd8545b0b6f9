/*
 * Checks how manifest text becomes a `Manifest` and how that value then decides which commands a
 * page may call and which origins are admitted. The policy tests mostly share one parsed copy of
 * the embedded manifest, while small manifests written inline isolate rules that the embedded one
 * does not show by itself. Access decisions are tables or loops of window, origin and local flag
 * run through `allow_command`, so a policy change in the embedded manifest has to be matched by
 * rows here. Parsing is tested from both sides, with the embedded text accepted and a list of
 * damaged texts refused.
 */
#include "lib/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses on the first call and hands out the same object afterwards, so the returned reference
// stays valid for the rest of the run. A parse error is recorded as a failure in whichever test
// calls first; later callers just get the empty manifest, and their expectations of allowed calls
// then fail.
const halmo::Manifest& embedded() {
    static const halmo::Manifest manifest = [] {
        auto parsed = halmo::parse_manifest(halmo::embedded_manifest());
        if (!parsed) {
            ADD_FAILURE() << parsed.error();
            return halmo::Manifest{};
        }
        return *parsed;
    }();
    return manifest;
}

// The manifest compiled into the program is configured for this build and parses.
TEST(Manifest, EmbeddedManifestParses) {
    // The raw text is searched because a leftover marker inside a JSON string would still be valid
    // JSON, so parsing alone need not catch it.
    EXPECT_EQ(halmo::embedded_manifest().find("@HALMO_"), std::string_view::npos)
        << "not configured";
    // Parsed afresh rather than through `embedded()`, so a parse error is reported by this test
    // whatever order the tests run in.
    const auto parsed = halmo::parse_manifest(halmo::embedded_manifest());
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->desktop_schemes, std::vector<std::string>{"halmo"});
    EXPECT_EQ(parsed->permissions.size(), 24U);
    // This has to be an assertion: with fewer than two grants, the index below would read past the
    // end. The index also ties the test to the order of the grants in the manifest.
    ASSERT_EQ(parsed->grants.size(), 3U);
    EXPECT_EQ(parsed->grants[1].remote_pattern, "https://halmo.app/*");
}

// One row of a policy table. Rows are filled by position and the last two fields are both `bool`,
// so swapping them compiles and silently changes what the row tests.
struct Call {
    const char* command;
    const char* window;
    // The text "null" is how an opaque origin is serialized, not a null pointer.
    const char* origin;
    // Decides between rows with the same origin text: "null" from `main` is refused when this is
    // false, yet `vault_read_text` with "null" from `main` is allowed when it is true.
    bool local;
    bool allowed;
};

// The embedded policy (built-in service https://halmo.app): who may call what.
TEST(AllowCommand, FollowsTheEmbeddedPolicy) {
    const Call calls[] = {
        // the service's pages in either window
        {"vault_list", "main", "https://halmo.app", false, true},
        {"vault_write_bytes", "quick", "https://halmo.app", false, true},
        // other windows, exactly matched labels only
        {"vault_list", "", "https://halmo.app", false, false},
        {"vault_list", "Main", "https://halmo.app", false, false},
        {"vault_list", "settings", "https://halmo.app", false, false},
        {"vault_list", "main ", "https://halmo.app", false, false},
        // other origins
        {"vault_list", "main", "http://halmo.app", false, false},
        {"vault_list", "main", "https://halmo.app:8443", false, false},
        {"vault_list", "main", "https://www.halmo.app", false, false},
        {"vault_list", "main", "https://evil.test", false, false},
        {"vault_list", "main", "null", false, false},
        {"vault_list", "main", "", false, false},
        // the offline page, whose origin is opaque
        {"vault_read_text", "main", "null", true, true},
        {"vault_pick", "quick", "null", true, true},
        {"vault_read_text", "other", "null", true, false},
        // names are exact; nothing else is granted, not even to local pages
        {"Vault_List", "main", "https://halmo.app", false, false},
        {"vault_lists", "main", "https://halmo.app", false, false},
        {"plugin:dialog|message", "main", "https://halmo.app", false, false},
        {"plugin:dialog|message", "main", "null", true, false},
        {"", "main", "null", true, false},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(halmo::allow_command(embedded(), c.command, c.window, c.origin, c.local),
                  c.allowed)
            << c.command << " from window '" << c.window << "', origin " << c.origin
            << (c.local ? " (local)" : "");
    }
    // The table samples only some command names; this loop takes each vault command through one
    // remote call from `main` and one local call from `quick`, so dropping a name from either
    // permission shows up.
    for (const char* command : {"vault_current", "vault_forget", "vault_list", "vault_pick",
                                "vault_read_bytes", "vault_read_text", "vault_remove", "vault_stat",
                                "vault_write_bytes", "vault_write_text"}) {
        EXPECT_TRUE(halmo::allow_command(embedded(), command, "main", "https://halmo.app", false))
            << command;
        EXPECT_TRUE(halmo::allow_command(embedded(), command, "quick", "null", true)) << command;
    }
}

// The quick memo's pad alone may keep its memo: the program's own page in the quick memo, not
// the offline page of the main window and not the service's pages.
TEST(AllowCommand, OnlyThePadOfTheQuickMemoMayKeepItsMemo) {
    const Call calls[] = {
        {"quick_memo_open", "quick", "null", true, true},
        {"quick_memo_save", "quick", "null", true, true},
        {"quick_memo_open", "main", "null", true, false},
        {"quick_memo_save", "main", "null", true, false},
        {"quick_memo_save", "quick", "https://halmo.app", false, false},
        {"quick_memo_save", "main", "https://halmo.app", false, false},
        {"quick_memo_save", "other", "null", true, false},
        {"Quick_Memo_Save", "quick", "null", true, false},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(halmo::allow_command(embedded(), c.command, c.window, c.origin, c.local),
                  c.allowed)
            << c.command << " from window '" << c.window << "', origin " << c.origin
            << (c.local ? " (local)" : "");
    }
}

// A deny in a covering grant wins over an allow anywhere; a deny in a grant that does not cover
// the call changes nothing.
TEST(AllowCommand, DenyInACoveringGrantWins) {
    // The allow and the deny for "a" sit in separate grants with the same window and pages, so the
    // result depends on combining grants, not on reading one of them. The deny for "b" is bound to
    // another window.
    const auto manifest = halmo::parse_manifest(R"({
        "product": "p", "version": "1", "identifier": "x.y", "executable": "p",
        "localPages": "../www", "icons": [], "links": {"desktop": {"schemes": ["p"]}},
        "permissions": {
            "allow-a": {"allow": ["a"]}, "deny-a": {"deny": ["a"]},
            "allow-b": {"allow": ["b"]}, "deny-b": {"deny": ["b"]}
        },
        "grants": [
            {"windows": ["main"], "pages": {"remote": "http://127.0.0.1:9/*"},
             "permissions": ["allow-a", "allow-b"]},
            {"windows": ["main"], "pages": {"remote": "http://127.0.0.1:9/*"},
             "permissions": ["deny-a"]},
            {"windows": ["other"], "pages": {"remote": "http://127.0.0.1:9/*"},
             "permissions": ["deny-b"]}
        ]
    })");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_FALSE(halmo::allow_command(*manifest, "a", "main", "http://127.0.0.1:9", false));
    // Only the first two grants cover `main`, and neither denies "b", so the `deny-b` of the third
    // has no effect.
    EXPECT_TRUE(halmo::allow_command(*manifest, "b", "main", "http://127.0.0.1:9", false));
    EXPECT_FALSE(halmo::allow_command(*manifest, "b", "other", "http://127.0.0.1:9", false));
    // The origin text matches the remote pattern, but the call is marked local, and a remote grant
    // does not cover a local page.
    EXPECT_FALSE(halmo::allow_command(*manifest, "b", "main", "http://127.0.0.1:9", true));
}

// The origins of the remote grants, each once, and no local page: who may notify.
TEST(AdmittedOrigins, AreTheRemoteGrantsOrigins) {
    EXPECT_EQ(halmo::admitted_origins(embedded()), std::vector<std::string>{"https://halmo.app"});
    const auto manifest = halmo::parse_manifest(R"({
        "product": "p", "version": "1", "identifier": "x.y", "executable": "p",
        "localPages": "../www", "icons": [], "links": {"desktop": {"schemes": ["p"]}},
        "permissions": {"allow-a": {"allow": ["a"]}},
        "grants": [
            {"windows": ["main"], "pages": {"remote": "http://127.0.0.1:9/*"},
             "permissions": ["allow-a"]},
            {"windows": ["main"], "pages": "local", "permissions": ["allow-a"]},
            {"windows": ["quick"], "pages": {"remote": "https://b.example:443/*"},
             "permissions": ["allow-a"]},
            {"windows": ["quick"], "pages": {"remote": "http://127.0.0.1:9/*"},
             "permissions": ["allow-a"]}
        ]
    })");
    ASSERT_TRUE(manifest) << manifest.error();
    // Four grants give two origins: the repeated port 9 pattern counts once, the local grant adds
    // nothing, and ":443" disappears because it is the default port for https. The comparison is
    // sensitive to order.
    EXPECT_EQ(halmo::admitted_origins(*manifest),
              (std::vector<std::string>{"http://127.0.0.1:9", "https://b.example"}));
}

// A manifest that cannot be used is refused with one line saying what is wrong.
TEST(Manifest, BrokenTextsGiveOneLineErrors) {
    // Ends after a comma with the object still open, so each case appends its own `grants` and the
    // closing brace. The fault then lies in the appended part alone.
    const std::string good_head = R"({"product": "p", "version": "1", "identifier": "x.y",
        "executable": "p", "localPages": "../www", "icons": [],
        "links": {"desktop": {"schemes": ["p"]}},
        "permissions": {"allow-a": {"allow": ["a"]}}, )";
    const std::string broken[] = {
        "",
        "{\"product\": ",
        "[]",
        R"({"version": "1"})",
        good_head + R"("grants": {}})",
        good_head +
            R"("grants": [{"windows": ["main"], "pages": "local", "permissions": ["allow-b"]}]})",
        good_head + R"("grants": [{"windows": ["main"], "pages": "remote", "permissions": []}]})",
        good_head +
            R"("grants": [{"windows": ["main"], "pages": {"remote": "https://a.test"}, "permissions": []}]})",
        good_head +
            R"("grants": [{"windows": ["main"], "pages": {"remote": "nope/*"}, "permissions": []}]})",
        good_head + R"("grants": [{"windows": "main", "pages": "local", "permissions": []}]})",
        R"({"product": "p", "version": "1", "identifier": "x.y", "executable": "p",
            "localPages": "../www", "icons": [], "links": {"desktop": {"schemes": ["p"]}},
            "permissions": {"allow-a": {"allow": "a"}}, "grants": []})",
    };
    for (const auto& text : broken) {
        const auto parsed = halmo::parse_manifest(text);
        // Stops the test at the first text that parses, since there is no error to inspect in that
        // case.
        ASSERT_FALSE(parsed) << text;
        EXPECT_FALSE(parsed.error().empty());
        EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << parsed.error();
    }
    // The control case: the same head with an empty grant list parses, which shows that the
    // refusals above do not come from the head.
    EXPECT_TRUE(halmo::parse_manifest(good_head + R"("grants": []})"));
}

}  // namespace

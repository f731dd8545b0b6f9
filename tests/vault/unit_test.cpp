// Pure parts of the vault: the path grammar, containment, the read and written forms of
// vault.json, UTF-8 handling, the Markdown name test, times and the system error text.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vault/confine.hpp"
#include "vault/errors.hpp"
#include "vault/files.hpp"
#include "vault/fresh_times.hpp"
#include "vault/store.hpp"
#include "vault/texts.hpp"
#include "vault/watch.hpp"
#include "web/utf8.hpp"

namespace halmo::vault {
namespace {

using Names = std::vector<std::string>;

// Each relative path text gives its plain names or is refused, before the disk is looked at.
TEST(SplitRelativePath, AcceptsPlainNamesAndRefusesEverythingElse) {
    struct Case {
        std::string text;
        std::optional<Names> names;  // nullopt: refused as ErrorKind::not_allowed
    };
    const Case cases[] = {
        {"note.md", Names{"note.md"}},
        {"folder/note.md", Names{"folder", "note.md"}},
        {"a/b/c/d.md", Names{"a", "b", "c", "d.md"}},
        {"a//b.md", Names{"a", "b.md"}},
        {"a/./b.md", Names{"a", "b.md"}},
        {"a/b.md/", Names{"a", "b.md"}},
        {"a/b.md/.", Names{"a", "b.md"}},
        {".hidden.md", Names{".hidden.md"}},
        {".note.md.halmo-tmp", Names{".note.md.halmo-tmp"}},
        {"...", Names{"..."}},
        {"name.", Names{"name."}},
        {" space", Names{" space"}},
        {"메모/노트.md", Names{"메모", "노트.md"}},
        {"", std::nullopt},
        {"/note.md", std::nullopt},
        {"./note.md", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
        {"..", std::nullopt},
        {"a/../b.md", std::nullopt},
        {"a/..", std::nullopt},
        {"//server/share/x.md", std::nullopt},
        {"//", std::nullopt},
        {"a\\b.md", std::nullopt},
        {"C:/x.md", std::nullopt},
        {"note.md:stream", std::nullopt},
        {std::string("a\0b.md", 6), std::nullopt},
        {std::string("\0", 1), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = split_relative_path(c.text);
        if (c.names) {
            ASSERT_TRUE(got) << "'" << c.text << "': " << to_text(got.error());
            EXPECT_EQ(*got, *c.names) << "'" << c.text << "'";
        } else {
            ASSERT_FALSE(got) << "'" << c.text << "' was accepted";
            EXPECT_EQ(got.error().kind, ErrorKind::not_allowed) << "'" << c.text << "'";
        }
    }
}

// Containment compares names, so a sibling whose name begins with the root's is outside.
TEST(IsWithin, ComparesWholeNames) {
    struct Case {
        const char* path;
        const char* root;
        bool within;
    };
    const Case cases[] = {
        {"/home/u/memos", "/home/u/memos", true},
        {"/home/u/memos/a/b.md", "/home/u/memos", true},
        {"/home/u/memos2", "/home/u/memos", false},
        {"/home/u/memos2/x.md", "/home/u/memos", false},
        {"/home/u", "/home/u/memos", false},
        {"/", "/home/u/memos", false},
        {"/home/u/memo", "/home/u/memos", false},
        {"/anything", "/", true},
        {"/", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
    }
}

// vault.json counts only in its exact read form; anything else means no folder.
TEST(VaultConfig, ReadFormTable) {
    struct Case {
        std::string bytes;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {R"({"path":"/home/u/memos"})", "/home/u/memos"},
        {" \t\r\n{ \"path\" : \"/m\" }\n\r\t ", "/m"},
        {R"({"path":"/home/u/메모"})", "/home/u/메모"},
        {R"({"path":"C:\\memos"})", "C:\\memos"},
        {R"({"path":"\ub0b4 \"q\""})", "내 \"q\""},
        {R"({"other":1,"path":"/m","more":{"path":5,"x":[{"path":[]}]}})", "/m"},
        {R"({"list":[1,2],"path":"/m"})", "/m"},
        {R"({"path":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {R"({"path":"/m","path":"/m"})", std::nullopt},
        {R"({"path":"/m","p\u0061th":"/n"})", std::nullopt},
        {R"({"path":null,"path":"/m"})", std::nullopt},
        {R"({"path":5})", std::nullopt},
        {R"({"path":true})", std::nullopt},
        {R"({"path":["/m"]})", std::nullopt},
        {R"({"path":{"p":"/m"}})", std::nullopt},
        {R"({"path":"/m"}x)", std::nullopt},
        {R"({"path":"/m"}{})", std::nullopt},
        // The reader takes a NUL for the end of its input; the file goes on after it.
        {std::string("{\"path\":\"/m\"}\0", 14), std::nullopt},
        {std::string("{\"path\":\"/m\"}\t\0\0junk", 20), std::nullopt},
        {std::string("{\"path\":\"/m\0\"}", 14), std::nullopt},
        {R"({"path":"/m"} // comment)", std::nullopt},
        {"\xEF\xBB\xBF{\"path\":\"/m\"}", std::nullopt},
        {"{\"path\":\"/m\xFF\"}", std::nullopt},
        {"{\"x\":\"\xC0\xAF\",\"path\":\"/m\"}", std::nullopt},
        {"\f{\"path\":\"/m\"}", std::nullopt},
        {R"(["/m"])", std::nullopt},
        {R"("/m")", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {R"({"path":"/m")", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_vault_config(c.bytes), c.folder) << c.bytes;
    }
}

// The written form is compact, escapes only what JSON requires and reads back to the same text.
TEST(VaultConfig, WrittenFormIsCompactAndReadsBack) {
    EXPECT_EQ(vault_config_text("/home/u/메모"), "{\"path\":\"/home/u/메모\"}");
    EXPECT_EQ(vault_config_text("C:\\m \"q\"\n\x01"), R"({"path":"C:\\m \"q\"\n\u0001"})");
    for (const std::string folder : {"/a/b", "/x/\"y\"\\z", "/t\tab/\x1f/😀", ""}) {
        EXPECT_EQ(parse_vault_config(vault_config_text(folder)), folder);
    }
}

TEST(Utf8, ValidityAndLossyConversion) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", true, "plain"},
        {"한글 😀", true, "한글 😀"},
        {"a\xFF"
         "b",
         false, "a" + fffd + "b"},
        {"\xC3", false, fffd},  // truncated at the end
        {"\xE2\x82"
         "x",
         false, fffd + "x"},                                     // one maximal subpart, one U+FFFD
        {"\xC0\xAF", false, fffd + fffd},                        // overlong: each byte on its own
        {"\xED\xA0\x80", false, fffd + fffd + fffd},             // a surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xF0\x9F\x98", false, fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(web::to_utf8_lossy(c.bytes), c.lossy) << ::testing::PrintToString(c.bytes);
    }
}

TEST(MarkdownName, EndsInDotMdInAnyCase) {
    for (const char* name : {"a.md", "B.MD", "x.Md", "한글노트.MD", "İ.md", "a.b.mD"}) {
        EXPECT_TRUE(is_markdown_name(name)) << name;
    }
    for (const char* name :
         {"c.txt", "README.markdown", "md", "a.md.txt", "a.mdx", "a_md", "a.ｍｄ", "a.m"}) {
        EXPECT_FALSE(is_markdown_name(name)) << name;
    }
}

TEST(UnixMillis, TruncatesToWholeMillisecondsAndClampsBefore1970) {
    EXPECT_EQ(unix_millis({0, 0}), 0U);
    EXPECT_EQ(unix_millis({1, 999'999'999}), 1999U);
    EXPECT_EQ(unix_millis({1'700'000'000, 123'456'789}), 1'700'000'000'123U);
    EXPECT_EQ(unix_millis({-1, 999'000'000}), 0U);
    EXPECT_EQ(unix_millis({-86'400, 0}), 0U);
}

// A step of the file system's clock, at least the page's millisecond, plus the kernel's tick; a
// time stays open to further writes until its step has passed.
TEST(TimeStep, OpenUntilTheStepHasPassed) {
    using namespace std::chrono_literals;
    EXPECT_EQ(time_step(2s, 4ms), 2004ms);
    EXPECT_EQ(time_step(0ns, 4ms), 5ms);
    EXPECT_EQ(time_step(0ns, 0ns), 1ms);
    const std::uint64_t mtime = 1'700'000'000'000;  // a time in whole seconds, as on FAT
    EXPECT_TRUE(step_open(mtime, 1'700'000'000'000ms, 2s));
    EXPECT_TRUE(step_open(mtime, 1'700'000'001'999ms, 2s));
    EXPECT_FALSE(step_open(mtime, 1'700'000'002'000ms, 2s));
    EXPECT_FALSE(step_open(mtime, 1'700'000'000'001ms, 1ms));
    EXPECT_TRUE(step_open(mtime, 1'699'999'999'000ms, 1ms));  // a clock set back
}

// What a write that expects a time decides, given what was handed out under that time, while its
// step is open and after; the note's current content is read only where it decides.
TEST(FreshTimes, WriteReplacesOnlyWhatThePageCanHaveSeen) {
    const std::string key = "/v/n.md";
    const std::uint64_t mtime = 1000;
    struct Case {
        const char* name;
        std::function<void(FreshTimes&)> before;
        bool open;            // the note's step, as the write finds it
        const char* current;  // the note's content then
        bool replaces;
        bool reads;
    };
    const auto ours = [&](FreshTimes& t) { t.content(key, mtime, true, "ours"); };
    const auto stat_in_step = [&](FreshTimes& t) { t.answered(key, mtime, true); };
    const Case cases[] = {
        {"nothing handed out, step closed", [](auto&) {}, false, "x", true, false},
        {"nothing handed out, step open", [](auto&) {}, true, "x", false, false},
        {"own write, unchanged", ours, false, "ours", true, true},
        {"own write, unchanged, step open", ours, true, "ours", true, true},
        {"own write, then another in the same step", ours, false, "theirs", false, true},
        {"own write, then its time handed out again", [&](auto& t) { ours(t), stat_in_step(t); },
         false, "theirs", false, true},
        {"stat within the step", stat_in_step, false, "x", false, false},
        {"stat within the step, then a read",
         [&](auto& t) { stat_in_step(t), t.content(key, mtime, false, "read"); }, false, "read",
         true, true},
        {"stat within the step, then again after it",
         [&](auto& t) { stat_in_step(t), t.answered(key, mtime, false); }, false, "x", true, false},
        {"read within the step, then another write in it",
         [&](auto& t) { t.content(key, mtime, true, "read"); }, false, "theirs", false, true},
        {"another time handed out within its step",
         [&](auto& t) { t.content(key, mtime + 1, true, "x"); }, false, "x", true, false},
        {"another note's write", [&](auto& t) { t.content("/v/other.md", mtime, true, "o"); }, true,
         "o", false, false},
    };
    for (const auto& c : cases) {
        FreshTimes times;
        c.before(times);
        int reads = 0;
        const bool replaces = times.may_replace(key, mtime, c.open, [&] {
            ++reads;
            return std::optional<std::string>(c.current);
        });
        EXPECT_EQ(replaces, c.replaces) << c.name;
        EXPECT_EQ(reads > 0, c.reads) << c.name;
    }
}

// Only so many notes are remembered: the oldest goes first, and a note that cannot be judged
// any more is refused while its step is open, as if nothing had been handed out.
TEST(FreshTimes, ForgetsTheOldestBeyondItsCapacity) {
    FreshTimes times;
    for (std::size_t i = 0; i <= FreshTimes::capacity; ++i) {
        times.content("/v/" + std::to_string(i), 1, true, "c");
    }
    const auto read = [] { return std::optional<std::string>("c"); };
    EXPECT_FALSE(times.may_replace("/v/0", 1, true, read));
    EXPECT_TRUE(times.may_replace("/v/1", 1, true, read));
}

TEST(SystemErrorText, MessageThenCode) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(EISDIR), "Is a directory (os error 21)");
}

// Each kind of error becomes its text only here, at the edge; values with braces or backquotes
// pass through untouched.
TEST(ToText, EachKindGivesItsText) {
    const std::pair<Error, std::string> cases[] = {
        {fail(ErrorKind::no_folder).error(), std::string(texts::no_folder)},
        {fail(ErrorKind::folder_missing).error(), std::string(texts::folder_missing)},
        {fail(ErrorKind::not_allowed).error(), std::string(texts::not_allowed)},
        {fail(ErrorKind::outside).error(), std::string(texts::outside)},
        {fail(ErrorKind::invalid_utf8).error(), "stream did not contain valid UTF-8"},
        {argument_error(ErrorKind::missing_argument, "vault_stat", "path"),
         "invalid args `path` for command `vault_stat`: command vault_stat missing required key "
         "path"},
        {argument_error(ErrorKind::wrong_argument_type, "vault_write_text", "text", "map"),
         "invalid args `text` for command `vault_write_text`: invalid type: map, expected a "
         "string"},
        {argument_error(ErrorKind::unreadable_arguments, "vault_stat", "path", "bad {key} `x`"),
         "invalid args `path` for command `vault_stat`: bad {key} `x`"},
        {Error{.kind = ErrorKind::unknown_command, .command = "Vault_{List}"},
         "unknown vault command `Vault_{List}`"},
        {fail(ErrorKind::base64, "Invalid padding").error(), "Invalid padding"},
        {fail(ErrorKind::facility, "휴지통이 없어요 (os error 5)").error(),
         "휴지통이 없어요 (os error 5)"},
        {os_error(ENOSPC), "No space left on device (os error 28)"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(to_text(error), text);
}

// The watch names what the listing would list: Markdown files and the folders they may be in,
// never dot names or names with ':'.
TEST(WatchNames, FollowTheListingsRules) {
    struct Case {
        const char* name;
        bool folder;
        bool taken;
    };
    const Case cases[] = {
        {"a.md", false, true},
        {"B.MD", false, true},
        {"노트.Md", false, true},
        {".md", false, false},
        {".a.md.halmo-tmp", false, false},
        {"a.md.halmo-tmp", false, false},
        {"c.txt", false, false},
        {"README.markdown", false, false},
        {"a:b.md", false, false},
        {"sub", true, true},
        {".git", true, false},
        {"x:y", true, false},
        {"sub.md", true, true},
        {"", true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_vault_name(c.name, c.folder), c.taken) << c.name;
}

// A burst is judged by the note before and after it: a note that came and went is no change.
TEST(WatchJudge, ComparesTheStartAndTheEndOfAPeriod) {
    EXPECT_EQ(judge({.before = false, .after = true}), Change::Kind::created);
    EXPECT_EQ(judge({.before = true, .after = true}), Change::Kind::changed);
    EXPECT_EQ(judge({.before = true, .after = false}), Change::Kind::removed);
    EXPECT_EQ(judge({.before = false, .after = false}), std::nullopt);
}

// The event's detail as the pages receive it: "from" with renames only, overflow only when set.
TEST(WatchJson, TheBatchAsThePagesReadIt) {
    EXPECT_EQ(change_batch_json({.changes = {}, .overflow = true}),
              R"({"changes":[],"overflow":true})");
    EXPECT_EQ(change_batch_json({.changes = {{Change::Kind::created, "a \"q\".md", ""},
                                             {Change::Kind::renamed, "d/new.md", "old.md"},
                                             {Change::Kind::removed, "한.md", ""}}}),
              R"({"changes":[{"path":"a \"q\".md","kind":"created"},)"
              R"({"path":"d/new.md","kind":"renamed","from":"old.md"},)"
              R"({"path":"한.md","kind":"removed"}]})");
}

}  // namespace
}  // namespace halmo::vault

// The dispatcher's contract seen from the page: argument errors, result shapes, Base64 and the
// order of the steps.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "fixture.hpp"
#include "vault/texts.hpp"

namespace halmo::vault::testing {
namespace {

using ::testing::MatchesRegex;

using CommandsTest = VaultTest;

Answer error(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Arguments are read before anything else, by key, with wrong types described; no folder is
// chosen here, so any other error would show the missing folder instead.
TEST_F(CommandsTest, ArgumentErrors) {
    struct Case {
        const char* command;
        const char* args;
        const char* text;
    };
    const Case cases[] = {
        {"vault_read_text", "{}",
         "invalid args `path` for command `vault_read_text`: command vault_read_text missing "
         "required key path"},
        {"vault_stat", R"(["path"])",
         "invalid args `path` for command `vault_stat`: command vault_stat missing required key "
         "path"},
        {"vault_read_bytes", R"({"path":5})",
         "invalid args `path` for command `vault_read_bytes`: invalid type: integer `5`, "
         "expected a string"},
        {"vault_remove", R"({"path":null})",
         "invalid args `path` for command `vault_remove`: invalid type: null, expected a string"},
        {"vault_stat", R"({"path":["a.md"]})",
         "invalid args `path` for command `vault_stat`: invalid type: sequence, expected a "
         "string"},
        {"vault_stat", R"({"path":{"a":1}})",
         "invalid args `path` for command `vault_stat`: invalid type: map, expected a string"},
        {"vault_stat", R"({"path":true})",
         "invalid args `path` for command `vault_stat`: invalid type: boolean `true`, expected "
         "a string"},
        {"vault_stat", R"({"path":1.5})",
         "invalid args `path` for command `vault_stat`: invalid type: floating point `1.5`, "
         "expected a string"},
        {"vault_write_text", R"({"path":"a.md"})",
         "invalid args `text` for command `vault_write_text`: command vault_write_text missing "
         "required key text"},
        {"vault_write_text", R"({"text":"t"})",
         "invalid args `path` for command `vault_write_text`: command vault_write_text missing "
         "required key path"},
        {"vault_write_bytes", R"({"path":"a.md","data":-1})",
         "invalid args `data` for command `vault_write_bytes`: invalid type: integer `-1`, "
         "expected a string"},
        {"vault_write_bytes", R"({"data":"QQ=="})",
         "invalid args `path` for command `vault_write_bytes`: command vault_write_bytes missing "
         "required key path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args), error(c.text)) << c.command << " " << c.args;
    }
}

// A body that the JSON reader rejects names the argument it stopped in, with the reader's
// reason; a body that is no JSON at all names the command's first argument, as none of them
// can be read. Nothing is written, and a valid call around the same characters still works.
TEST_F(CommandsTest, UnreadableBodiesNameTheArgumentAndTheReason) {
    choose(vault);
    struct Case {
        const char* command;
        const char* args;
        const char* key;
        const char* reason;  // a part of the reader's reason
    };
    const Case cases[] = {
        {"vault_write_text", R"({"path":"a.md","text":"\ud800"})", "text", "surrogate"},
        {"vault_write_text", R"({"path":"a.md","text":"\udc00"})", "text", "surrogate"},
        {"vault_write_text", R"({"text":"\ud800","path":"a.md"})", "text", "surrogate"},
        {"vault_write_text", R"({"path":"\ud800","text":"x"})", "path", "surrogate"},
        {"vault_read_text", R"({"path":"\udc00"})", "path", "surrogate"},
        {"vault_write_bytes", R"({"path":"a.md","data":"\ud800"})", "data", "surrogate"},
        {"vault_read_text", "not json", "path", "syntax error"},
        {"vault_write_text", R"({"path":"a.md","text":"x")", "path", "syntax error"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.args;
        const std::string head =
            std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
        EXPECT_THAT(answer.error(), ::testing::StartsWith(head)) << c.args;
        EXPECT_THAT(answer.error(), ::testing::HasSubstr(c.reason)) << c.args;
        EXPECT_THAT(answer.error(), ::testing::Not(::testing::HasSubstr("missing"))) << c.args;
    }
    EXPECT_TRUE(fs::is_empty(vault));
    EXPECT_TRUE(call("vault_write_text", R"({"path":"a.md","text":"\ud55c\ud83d\ude00"})"));
    EXPECT_EQ(read_file(vault / "a.md"), "한😀");
}

TEST_F(CommandsTest, MissingArgumentWritesNothing) {
    choose(vault);
    EXPECT_FALSE(call("vault_write_text", R"({"path":"a.md","data":"x"})"));
    EXPECT_TRUE(fs::is_empty(vault));
}

// The data is decoded before the path is resolved, so its error wins even without a vault.
TEST_F(CommandsTest, Base64ErrorsComeBeforeThePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"QQ", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QQ=", "Invalid padding"},
        {"Q Q=", "Invalid symbol 32, offset 1."},
    };
    for (const auto& [data, text] : cases) {
        for (const char* path : {"a.md", "../refused.md"}) {
            const std::string args =
                std::string("{\"path\":\"") + path + "\",\"data\":\"" + data + "\"}";
            EXPECT_EQ(call("vault_write_bytes", args), error(text)) << args;
        }
    }
    choose(vault);
    EXPECT_EQ(call("vault_write_bytes", R"({"path":"a.md","data":"QR=="})"),
              error("Invalid last symbol 82, offset 1."));
    EXPECT_FALSE(fs::exists(vault / "a.md"));
}

TEST_F(CommandsTest, WriteBytesDecodesAndAnswersNull) {
    choose(vault);
    EXPECT_EQ(call("vault_write_bytes", R"({"path":"a.bin","data":"QQ=="})"), Answer("null"));
    EXPECT_EQ(read_file(vault / "a.bin"), "A");
    EXPECT_EQ(call("vault_write_bytes", R"({"path":"empty.bin","data":""})"), Answer("null"));
    EXPECT_EQ(read_file(vault / "empty.bin"), "");
    EXPECT_EQ(call("vault_read_bytes", R"({"path":"a.bin"})"), Answer("\"QQ==\""));
}

// A write that names the file it replaces: a stale time or null over an existing note, and
// either over a folder, is refused with the same text on every system and leaves the newer note
// byte for byte, with no temporary behind; the right time,
// null for a new note and no expectation at all write. Both write commands take it.
TEST_F(CommandsTest, ExpectedMtimeGuardsTheNoteItReplaces) {
    choose(vault);
    const std::string newer = "newer \xF0\x9F\x98\x80 from elsewhere\n";
    write_file(vault / "n.md", newer);
    // Written a while ago: a time whose step of the clock is still open is a case of its own.
    fs::last_write_time(vault / "n.md", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    const auto stat = call("vault_stat", R"({"path":"n.md"})");
    ASSERT_TRUE(stat);
    const auto mtime = nlohmann::json::parse(*stat)["mtime"].get<std::uint64_t>();
    const std::string stale = std::to_string(mtime - 1);
    const std::string current = std::to_string(mtime);
    fs::create_directory(vault / "sub.md");

    const std::pair<const char*, std::string> refused[] = {
        {"vault_write_text", R"({"path":"n.md","text":"old","expected_mtime":)" + stale + "}"},
        {"vault_write_text", R"({"path":"n.md","text":"old","expected_mtime":null})"},
        {"vault_write_bytes", R"({"path":"n.md","data":"QQ==","expected_mtime":)" + stale + "}"},
        {"vault_write_bytes", R"({"path":"n.md","data":"QQ==","expected_mtime":null})"},
        {"vault_write_text", R"({"path":"gone.md","text":"x","expected_mtime":)" + current + "}"},
        // A folder under the name is no note of any time, and is something where nothing was
        // expected.
        {"vault_write_text", R"({"path":"sub.md","text":"x","expected_mtime":)" + current + "}"},
        {"vault_write_text", R"({"path":"sub.md","text":"x","expected_mtime":null})"},
    };
    for (const auto& [command, args] : refused) {
        EXPECT_EQ(call(command, args), error(texts::changed_elsewhere)) << args;
        EXPECT_EQ(read_file(vault / "n.md"), newer) << args;
    }
    EXPECT_EQ(call("vault_list"), Answer(R"([{"path":"n.md","mtime":)" + current + R"(,"size":)" +
                                         std::to_string(newer.size()) + "}]"));

    EXPECT_TRUE(call("vault_write_text",
                     R"({"path":"n.md","text":"mine","expected_mtime":)" + current + "}"));
    EXPECT_EQ(read_file(vault / "n.md"), "mine");
    EXPECT_EQ(call("vault_write_bytes", R"({"path":"new.md","data":"QQ==","expected_mtime":null})"),
              Answer("null"));
    EXPECT_EQ(read_file(vault / "new.md"), "A");
    EXPECT_TRUE(call("vault_write_text", R"({"path":"new.md","text":"as today"})"));
    EXPECT_EQ(read_file(vault / "new.md"), "as today");
}

// Anything but null or a whole non-negative number is the invalid-arguments text, before the
// vault is even looked at.
TEST_F(CommandsTest, ExpectedMtimeOfAWrongType) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("5")", "string \"5\""}, {"-1", "integer `-1`"}, {"1.5", "floating point `1.5`"},
        {"true", "boolean `true`"}, {"[5]", "sequence"},
    };
    for (const auto& [value, found] : cases) {
        for (const char* command : {"vault_write_text", "vault_write_bytes"}) {
            const std::string args =
                std::string(R"({"path":"a.md","text":"t","data":"","expected_mtime":)") + value +
                "}";
            EXPECT_EQ(
                call(command, args),
                error(std::string("invalid args `expected_mtime` for command `") + command +
                      "`: invalid type: " + found + ", expected a time in milliseconds or null"))
                << args;
        }
    }
}

// Each command with no folder chosen: the file commands report it, the folder commands do not.
TEST_F(CommandsTest, NoFolderChosen) {
    for (const auto& [command, args] : std::initializer_list<std::pair<const char*, const char*>>{
             {"vault_list", "{}"},
             {"vault_stat", R"({"path":"a.md"})"},
             {"vault_read_text", R"({"path":"a.md"})"},
             {"vault_read_bytes", R"({"path":"a.md"})"},
             {"vault_write_text", R"({"path":"a.md","text":""})"},
             {"vault_write_bytes", R"({"path":"a.md","data":""})"},
             {"vault_remove", R"({"path":"a.md"})"},
         }) {
        EXPECT_EQ(call(command, args), error(texts::no_folder)) << command;
    }
    EXPECT_EQ(call("vault_current"), Answer("null"));
    EXPECT_EQ(call("vault_forget"), Answer("null"));
}

// Results are JSON with their members in the documented order; extra keys are ignored.
TEST_F(CommandsTest, ResultShapes) {
    choose(vault);
    EXPECT_EQ(call("vault_list"), Answer("[]"));
    const auto written =
        call("vault_write_text", R"({"path":"d/\"q\".md","text":"hello","extra":[1]})");
    ASSERT_TRUE(written) << written.error();
    EXPECT_THAT(*written, MatchesRegex(R"(\{"mtime":[0-9]+,"size":5\})"));
    EXPECT_EQ(call("vault_stat", R"({"path":"d/\"q\".md","text":"ignored"})"), *written);
    const auto listed = call("vault_list", "ignored");
    ASSERT_TRUE(listed);
    const auto mtime = nlohmann::json::parse(*written)["mtime"].get<std::uint64_t>();
    EXPECT_EQ(*listed,
              R"([{"path":"d/\"q\".md","mtime":)" + std::to_string(mtime) + R"(,"size":5}])");
    EXPECT_EQ(call("vault_read_text", R"({"path":"d/\"q\".md"})"), Answer("\"hello\""));
    EXPECT_EQ(call("vault_read_bytes", R"({"path":"d/\"q\".md"})"), Answer("\"aGVsbG8=\""));
    EXPECT_EQ(call("vault_stat", R"({"path":"d"})"), Answer("null"));
    EXPECT_EQ(call("vault_read_text", R"({"path":"d"})"), error(system_error_text(EISDIR)));
}

// Text is written as its UTF-8 bytes, unchanged, and read back the same.
TEST_F(CommandsTest, TextRoundTrip) {
    choose(vault);
    const std::string text = "\xEF\xBB\xBF# 제목\r\n\t\"따옴표\" \\ 😀\n";
    ASSERT_TRUE(
        call("vault_write_text", "{\"path\":\"노트.md\",\"text\":" + json_string(text) + "}"));
    EXPECT_EQ(read_file(vault / fs::path(u8"노트.md")), text);
    EXPECT_EQ(call("vault_read_text", R"({"path":"노트.md"})"), Answer(json_string(text)));
}

TEST_F(CommandsTest, OnlyTheTenExactNamesAreVaultCommands) {
    for (const auto name : command_names()) EXPECT_TRUE(is_vault_command(name)) << name;
    for (const char* name : {"Vault_List", "vault_list ", "vault", "", "vault_delete"}) {
        EXPECT_FALSE(is_vault_command(name)) << name;
        EXPECT_FALSE(call(name)) << name;
    }
}

// The pick answers through the picker's callback, which may come after dispatch returned.
TEST_F(CommandsTest, PickAnswersWhenThePickerCloses) {
    std::function<void(std::expected<std::optional<std::string>, std::string>)> pending;
    std::optional<Answer> got;
    {
        // The host goes away before the picker answers, as a window's host may.
        const Host deferred{host.config_dir,
                            [&pending](std::string_view, auto done) { pending = std::move(done); }};
        // The vault goes too: it is a temporary of this statement.
        Vault(deferred).dispatch("vault_pick", "{}",
                                 [&](Outcome outcome) { got = std::move(outcome.answer); });
    }
    EXPECT_FALSE(got);
    ASSERT_TRUE(pending);
    pending(vault.string());
    EXPECT_EQ(got, Answer(json_string(vault.string())));
    EXPECT_EQ(read_file(config_file()), "{\"path\":" + json_string(vault.string()) + "}");
}

}  // namespace
}  // namespace halmo::vault::testing

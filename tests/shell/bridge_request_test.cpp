/*
 * Checks the two conversions at the ends of a bridge call: a request's path, Origin header and
 * body going into a CommandCall, and an error text coming back as a JSON string. The tests call
 * make_command_call and json_string directly with literal inputs, so they need no engine, window
 * or shared state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/page_script.hpp"

namespace shell {
namespace {

// How a request's path and the engine's Origin header become the call the access policy sees.
TEST(BridgeRequest, NamesTheCommandAndTheCallingOrigin) {
    struct Case {
        std::string path;
        std::optional<std::string> origin;
        std::string command;
        std::string call_origin;
        bool local;
    };
    // A missing, empty or literal "null" origin all give "null". The call is local only when the
    // origin equals the last argument passed below, so an added port or another host makes it
    // false. A malformed escape or an encoded NUL empties the whole command but leaves the origin
    // as it was.
    const std::vector<Case> cases = {
        {"/vault_list", "https://halmo.app", "vault_list", "https://halmo.app", false},
        {"/vault%5Flist", "halmo-asset://localhost", "vault_list", "halmo-asset://localhost", true},
        {"/vault_list", std::nullopt, "vault_list", "null", false},
        {"/vault_list", "", "vault_list", "null", false},
        {"/vault_list", "null", "vault_list", "null", false},
        {"/vault_list", "halmo-asset://localhost:8080", "vault_list",
         "halmo-asset://localhost:8080", false},
        {"/vault_list", "http://localhost", "vault_list", "http://localhost", false},
        {"/vault_list", "halmo-asset://evil.test", "vault_list", "halmo-asset://evil.test", false},
        {"/", "https://halmo.app", "", "https://halmo.app", false},
        {"/bad%ZZ", "https://halmo.app", "", "https://halmo.app", false},
        {"/vault%00list", "https://halmo.app", "", "https://halmo.app", false},
        {"/%ED%95%A0", "https://halmo.app", "할", "https://halmo.app", false},
    };
    for (const auto& c : cases) {
        // Keeps an absent header distinct from an empty one; the view borrows the case's string,
        // which outlives the call.
        const std::optional<std::string_view> header =
            c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
        const CommandCall call =
            make_command_call(c.path, header, "{}", "main", "halmo-asset://localhost");
        EXPECT_EQ(call.command, c.command) << c.path;
        EXPECT_EQ(call.origin, c.call_origin) << c.path;
        EXPECT_EQ(call.local, c.local) << c.path << " " << c.call_origin;
        EXPECT_EQ(call.window_label, "main");
    }
}

// Only an empty body is replaced by "{}"; a body with content comes through character for
// character.
TEST(BridgeRequest, AMissingBodyIsAnEmptyArgumentObject) {
    EXPECT_EQ(
        make_command_call("/x", std::nullopt, "", "main", "halmo-asset://localhost").args_json,
        "{}");
    EXPECT_EQ(make_command_call("/x", std::nullopt, R"({"path":"a.md"})", "main",
                                "halmo-asset://localhost")
                  .args_json,
              R"({"path":"a.md"})");
}

// Error texts reach the page as one JSON string; system texts may carry bytes that are not UTF-8,
// which must not make the answer itself fail.
TEST(BridgeAnswer, ErrorTextsBecomeJsonStrings) {
    // The bytes FF and FE can't occur in valid UTF-8, so the last text exercises the replacement.
    const std::vector<std::string> texts = {"not allowed", "보관함 폴더를 먼저 골라 주세요.",
                                            "a \"quoted\" \\ path\nnext",
                                            std::string("bad \xff\xfe byte")};
    for (const auto& text : texts) {
        std::string json;
        // By default nlohmann's dump throws on invalid UTF-8, so a plain dump would fail here.
        ASSERT_NO_THROW(json = json_string(text));
        const auto parsed = nlohmann::json::parse(json);
        ASSERT_TRUE(parsed.is_string());
        if (text.find('\xff') == std::string::npos) {
            EXPECT_EQ(parsed.get<std::string>(), text);
        } else {
            // Each bad byte becomes its own U+FFFD (EF BF BD), so two bytes give two marks.
            EXPECT_EQ(parsed.get<std::string>(), "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
        }
    }
}

}  // namespace
}  // namespace shell

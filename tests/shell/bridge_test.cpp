// The command bridge's admission, as every backend applies it: what a request to the bridge is
// and which of the four verdicts it gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/page_events.hpp"

namespace {

using shell::BridgeAdmission;
using Verdict = BridgeAdmission::Verdict;

// Options with a policy of the program's shape: the service's pages in the main window may call,
// and so may the shell's own pages; the command set has one command.
shell::Options bridge_options() {
    shell::Options options;
    options.names.asset_scheme = "app-asset";
    options.names.ipc_scheme = "app-ipc";
    options.commands = {"vault_list"};
    options.allowed = [](const shell::CommandCall& call) {
        return call.window_label == "main" && (call.origin == "https://service.test" || call.local);
    };
    options.invoke = [](shell::App&, const shell::CommandCall&, shell::Reply) {};
    return options;
}

struct AdmissionCase {
    const char* method;
    const char* address;
    const char* path;
    std::optional<const char*> origin;
    const char* window;
    Verdict verdict;
};

// Every step of the admission refuses on its own: the method first, then the bridge's exact
// address, then the policy on window and origin, then the command set. A request for page events
// is let through to the event hub, which asks the policy itself, but only on the bridge's address.
TEST(BridgeAdmission, RefusesAtEachStepAndLetsThroughOnlyAdmittedCommands) {
    const std::vector<AdmissionCase> cases = {
        {"POST", "app-ipc://localhost/vault_list", "/vault_list", "https://service.test", "main",
         Verdict::invoke},
        {"POST", "app-ipc://localhost/vault%5Flist", "/vault%5Flist", "https://service.test",
         "main", Verdict::invoke},
        {"POST", "app-ipc://localhost/vault_list", "/vault_list", "app-asset://localhost", "main",
         Verdict::invoke},
        {"GET", "app-ipc://localhost/vault_list", "/vault_list", "https://service.test", "main",
         Verdict::bad_method},
        {"", "app-ipc://localhost/vault_list", "/vault_list", "https://service.test", "main",
         Verdict::bad_method},
        {"GET", "app-ipc://localhost/!events", "/!events", "https://service.test", "main",
         Verdict::bad_method},
        {"POST", "app-ipc://localhost:1/vault_list", "/vault_list", "https://service.test", "main",
         Verdict::refused},
        {"POST", "app-ipc://evil.test/vault_list", "/vault_list", "https://service.test", "main",
         Verdict::refused},
        {"POST", "app-ipc://user@localhost/vault_list", "/vault_list", "https://service.test",
         "main", Verdict::refused},
        {"POST", "app-ipc://localhost/vault_list", "/vault_list", "https://other.test", "main",
         Verdict::refused},
        {"POST", "app-ipc://localhost/vault_list", "/vault_list", std::nullopt, "main",
         Verdict::refused},
        {"POST", "app-ipc://localhost/vault_list", "/vault_list", "https://service.test", "quick",
         Verdict::refused},
        {"POST", "app-ipc://localhost/vault_read", "/vault_read", "https://service.test", "main",
         Verdict::refused},
        {"POST", "app-ipc://localhost/vault%ZZlist", "/vault%ZZlist", "https://service.test",
         "main", Verdict::refused},
        {"POST", "app-ipc://localhost/!events", "/!events", "https://other.test", "quick",
         Verdict::events},
        {"POST", "app-ipc://localhost/%21events", "/%21events", std::nullopt, "main",
         Verdict::events},
        {"POST", "app-ipc://evil.test/!events", "/!events", "https://service.test", "main",
         Verdict::refused},
    };
    const shell::Options options = bridge_options();
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.address + " from " +
                     c.origin.value_or("(none)") + " in " + c.window);
        const BridgeAdmission admission = shell::admit_bridge_call(
            {.method = c.method,
             .address = c.address,
             .path = c.path,
             .origin = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt,
             .window_label = c.window,
             .body = ""},
            options);
        EXPECT_EQ(admission.verdict, c.verdict);
        EXPECT_EQ(admission.call.window_label, c.window);
        EXPECT_EQ(admission.call.args_json, "{}");
    }
}

// Without a policy or without a handler for the commands, nothing is let through.
TEST(BridgeAdmission, NoPolicyOrNoHandlerRefusesEveryCommand) {
    const shell::BridgeRequest request{.method = "POST",
                                       .address = "app-ipc://localhost/vault_list",
                                       .path = "/vault_list",
                                       .origin = "https://service.test",
                                       .window_label = "main",
                                       .body = R"({"a":1})"};
    shell::Options options = bridge_options();
    EXPECT_EQ(shell::admit_bridge_call(request, options).verdict, Verdict::invoke);
    EXPECT_EQ(shell::admit_bridge_call(request, options).call.args_json, R"({"a":1})");
    options.invoke = nullptr;
    EXPECT_EQ(shell::admit_bridge_call(request, options).verdict, Verdict::refused);
    options = bridge_options();
    options.allowed = nullptr;
    EXPECT_EQ(shell::admit_bridge_call(request, options).verdict, Verdict::refused);
}

// A command name decodes whole or not at all: an escape cut short or not hexadecimal, and a NUL
// written or escaped, leave no name for the policy to match.
TEST(BridgeAdmission, ACommandNameDecodesWholeOrNotAtAll) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/vault%5flist", "vault_list"},
        {"/%ED%95%A0", "\xED\x95\xA0"},
        {"/a%2Fb", "a/b"},
        {"/%25", "%"},
        {"/vault_list%", ""},
        {"/vault_list%5", ""},
        {"/vault%G0list", ""},
        {"/vault%0Glist", ""},
        {"/vault%00list", ""},
        {std::string("/vault\0list", 11), ""},
        {"vault_list", "vault_list"},
        {"//vault_list", "/vault_list"},
    };
    for (const auto& [path, command] : cases) {
        EXPECT_EQ(shell::make_command_call(path, std::nullopt, "", "main", "app-asset://localhost")
                      .command,
                  command)
            << path;
    }
}

}  // namespace

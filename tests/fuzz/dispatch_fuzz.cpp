// The command dispatcher on a real vault (see vault_sandbox.hpp), with up to eight calls per
// input, one a line: the first byte of a line picks the command (the ten vault commands, a name
// that differs in case, an unknown name), the rest is the argument object as JSON text. For
// vault_pick the length of that text picks the picker's answer. What must hold: no crash; every
// call gets exactly one answer, a JSON value of the command's shape or a UTF-8 error text; a
// missing "path" and a body the JSON reader rejects give the invalid-arguments text; the listing
// never shows a dot name (the temporary files of writes among them); and nothing outside the vault
// ever changes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "vault/vault.hpp"
#include "vault_sandbox.hpp"
#include "web/base64.hpp"
#include "web/utf8.hpp"

namespace {

using Json = nlohmann::json;
using halmo::vault::Answer;

bool is_stat(const Json& value) {
    return value.is_object() && value.size() == 2 && value.contains("mtime") &&
           value["mtime"].is_number_unsigned() && value.contains("size") &&
           value["size"].is_number_unsigned();
}

bool is_listing(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& entry : value) {
        if (!entry.is_object() || entry.size() != 3 || !entry.contains("path") ||
            !entry.contains("mtime") || !entry.contains("size") || !entry["path"].is_string() ||
            !entry["mtime"].is_number_unsigned() || !entry["size"].is_number_unsigned()) {
            return false;
        }
        const auto path = entry["path"].get<std::string>();
        // No name of the path begins with a dot, and the file name ends in .md.
        if (path.empty() || path.front() == '.' || path.find("/.") != std::string::npos) {
            return false;
        }
        std::string tail = path.size() < 3 ? path : path.substr(path.size() - 3);
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        if (tail != ".md") return false;
    }
    return true;
}

void check_success(std::string_view command, const std::string& value_text) {
    const Json value = Json::parse(value_text, nullptr, /*allow_exceptions=*/false);
    fuzz::check(!value.is_discarded(), "a success is one JSON value", value_text);
    const auto is = [&](std::string_view name) { return command == name; };
    if (is("vault_forget") || is("vault_write_bytes") || is("vault_remove")) {
        fuzz::check(value.is_null(), "the command answers null", value_text);
    } else if (is("vault_current") || is("vault_pick")) {
        fuzz::check(value.is_null() || value.is_string(), "a folder answer is text or null",
                    value_text);
    } else if (is("vault_list")) {
        fuzz::check(is_listing(value), "the listing holds entries of Markdown files only",
                    value_text);
    } else if (is("vault_stat")) {
        fuzz::check(value.is_null() || is_stat(value), "stat answers a stat object or null",
                    value_text);
    } else if (is("vault_write_text")) {
        fuzz::check(is_stat(value), "a text write answers a stat object", value_text);
    } else if (is("vault_read_text")) {
        fuzz::check(value.is_string(), "a read answers text", value_text);
    } else if (is("vault_read_bytes")) {
        fuzz::check(value.is_string() && web::base64_decode(value.get<std::string>()).has_value(),
                    "a byte read answers canonical Base64", value_text);
    } else {
        fuzz::fail("only vault commands succeed", command);
    }
}

std::expected<std::optional<std::string>, std::string> picker_answer(
    const fuzz::VaultSandbox& sandbox, std::size_t choice) {
    switch (choice % 5) {
        case 0:
            return std::optional<std::string>{};
        case 1:
            return std::unexpected(std::string("the picked entry is not a local path"));
        case 2:
            return std::optional<std::string>{sandbox.vault().string()};
        case 3:
            return std::optional<std::string>{(sandbox.vault() / "sub").string()};
        default:
            return std::optional<std::string>{(sandbox.vault() / "gone").string()};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view other_names[] = {"Vault_List", "vault_nothing"};
    // HALMO_FUZZ_TRACE=1 prints every call and its answer, for reading a corpus.
    static const bool trace = std::getenv("HALMO_FUZZ_TRACE") != nullptr;
    const fuzz::VaultSandbox sandbox;
    std::string_view input = fuzz::as_text(data, size);

    for (int call = 0; call < 8 && !input.empty(); ++call) {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (line.empty()) continue;

        const auto pick = static_cast<unsigned char>(line.front()) % 12;
        const std::string_view command =
            pick < 10 ? halmo::vault::command_names()[pick] : other_names[pick - 10];
        const std::string_view args = line.substr(1);
        const std::string detail = std::string(command) + " " + std::string(args);

        int answers = 0;
        std::optional<Answer> answer;
        // A vault of its own for each call, so that no call answers from another's memory.
        halmo::vault::Vault(sandbox.host(picker_answer(sandbox, args.size())))
            .dispatch(command, args, [&](halmo::vault::Outcome given) {
                ++answers;
                answer = std::move(given.answer);
            });
        fuzz::check(answers == 1, "every call gets exactly one answer", detail);
        if (trace) {
            std::fprintf(stderr, "%s -> %s %.200s\n", detail.c_str(), *answer ? "ok" : "error",
                         *answer ? (*answer)->c_str() : answer->error().c_str());
        }

        if (*answer) {
            check_success(command, **answer);
        } else {
            const std::string& error = answer->error();
            fuzz::check(!error.empty() && web::is_valid_utf8(error),
                        "an error is a non-empty UTF-8 text", error);
            if (pick >= 10) {
                fuzz::check(error.starts_with("unknown vault command "),
                            "a name that is no vault command is refused", error);
            }
            const Json parsed = Json::parse(args, nullptr, /*allow_exceptions=*/false);
            const bool takes_path = pick >= 4 && pick < 10;
            const std::string c(command);
            if (takes_path && parsed.is_discarded()) {
                // A body the reader rejects names an argument and the reader's reason: a syntax
                // error, or a number beyond what a double holds (1e999), which JSON's grammar
                // allows and the reader refuses.
                const std::string lead = "` for command `" + c + "`: ";
                fuzz::check(error.starts_with("invalid args `") &&
                                (error.find(lead + "parse error") != std::string::npos ||
                                 error.find(lead + "number overflow parsing") != std::string::npos),
                            "an unreadable body gives the invalid-arguments text", error);
            } else if (takes_path && (!parsed.is_object() || !parsed.contains("path"))) {
                // Any other value than an object reads as an object without keys.
                fuzz::check(error == "invalid args `path` for command `" + c + "`: command " + c +
                                         " missing required key path",
                            "a missing path gives the invalid-arguments text", error);
            }
        }
        sandbox.check_outside_untouched(detail);
    }
    return 0;
}

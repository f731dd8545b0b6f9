// Vault::saved_folder on any bytes in vault.json, then vault_current and Vault::root on what it
// gives. What must hold: no crash; a folder is given exactly when the file is one JSON object
// (UTF-8, no byte-order mark, no NUL, only JSON white space around it) with one member "path"
// holding a string, and the folder is that string; "path" null or absent gives none; vault_current
// answers null or that text as a JSON string.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "fuzz_check.hpp"
#include "vault/store.hpp"
#include "vault_sandbox.hpp"
#include "web/utf8.hpp"

namespace {

using Json = nlohmann::json;

// The read form of vault.json, read with the JSON library's tree parser and a count of the
// top-level "path" members (the tree keeps only the last of two).
std::optional<std::string> expected_folder(const std::string& bytes) {
    // The tree parser takes a NUL for the end of its input and does not look at UTF-8: a file
    // that is no JSON text for those reasons is refused here first.
    if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string::npos ||
        !web::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    int path_members = 0;
    const Json::parser_callback_t count = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed == "path") ++path_members;
        return true;
    };
    const Json value = Json::parse(bytes, count, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object() || path_members > 1) return std::nullopt;
    const auto path = value.find("path");
    if (path == value.end() || !path->is_string()) return std::nullopt;
    return path->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::as_text(data, size));
    const fuzz::VaultSandbox sandbox;
    sandbox.write_config(bytes);
    halmo::vault::Vault vault(sandbox.host());

    const auto folder = vault.saved_folder();
    const auto expected = expected_folder(bytes);
    fuzz::check(folder == halmo::vault::parse_vault_config(bytes),
                "saved_folder reads what the file holds", bytes);
    if (folder) {
        fuzz::check(expected.has_value(), "a folder comes only from a valid object", bytes);
        fuzz::check(*folder == *expected, "the folder is the \"path\" string", *folder);
    } else {
        fuzz::check(!expected.has_value(), "a valid object with a \"path\" string gives it", bytes);
    }

    const std::string current = halmo::vault::vault_current(vault);
    const bool exists = folder && halmo::vault::is_existing_folder(*folder);
    fuzz::check(current == (exists ? base::json_string(*folder) : "null"),
                "vault_current answers the stored text or null", current);
    const auto root = vault.root();
    fuzz::check(root.has_value() == exists, "root works exactly for an existing folder", bytes);
    return 0;
}

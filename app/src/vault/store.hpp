// The folder store: which folder is the vault, remembered in vault.json in the application's
// configuration folder and read afresh at every call (Vault::saved_folder and Vault::root, with
// what a Vault may remember between calls, are store.cpp's too).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vault/errors.hpp"
#include "vault/vault.hpp"

namespace halmo::vault {

// The location of vault.json; creates the configuration folder and its parents on the way.
[[nodiscard]] result<std::filesystem::path> vault_config_path(const Host& host);

// The folder text that vault.json holds in its read form, or nullopt for any content that is
// not exactly that form (see Vault::saved_folder).
[[nodiscard]] std::optional<std::string> parse_vault_config(std::string_view bytes);

// The compact written form: {"path":"..."}, no white space, no newline.
[[nodiscard]] std::string vault_config_text(std::string_view folder);

// Whether the text names an existing folder, links followed.
[[nodiscard]] bool is_existing_folder(const std::string& text);

// The three folder commands. Each answers a JSON value text or an error.
void vault_pick(const Host& host, std::function<void(result<std::string>)> answer);

// Writes vault.json's text in place, without a temporary: it is one small file, and a torn write
// costs only the choice, which the next pick repairs. One form for each system.
[[nodiscard]] result<> write_config_file(const std::filesystem::path& path, std::string_view text);
[[nodiscard]] std::string vault_current(Vault& vault);
[[nodiscard]] result<std::string> vault_forget(const Host& host);

}  // namespace halmo::vault

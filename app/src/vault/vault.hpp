// The vault's command surface: ten commands over a folder of Markdown files.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halmo::vault {

inline constexpr std::array<std::string_view, 10> command_names = {
    "vault_current",    "vault_forget",    "vault_list",       "vault_pick",
    "vault_read_bytes", "vault_read_text", "vault_remove",     "vault_stat",
    "vault_write_bytes", "vault_write_text",
};

// What the vault needs of the shell.
struct Host {
    // The application configuration folder (not necessarily existing yet), or the shell's text.
    std::function<std::expected<std::filesystem::path, std::string>()> config_dir;
    // The folder picker: done gets a local path, nullopt when cancelled, or the shell's text.
    std::function<void(std::string_view title,
                       std::function<void(std::expected<std::optional<std::string>, std::string>)>
                           done)>
        pick_folder;
};

// The answer of a command: a JSON value, or the error text (the page receives it as a JSON string).
using Answer = std::expected<std::string, std::string>;

[[nodiscard]] bool is_vault_command(std::string_view name);

// Runs one vault command with its argument object (JSON text). Synchronous commands answer
// before dispatch returns; vault_pick answers when the picker closes.
void dispatch(const Host& host, std::string_view command, std::string_view args_json,
              std::function<void(Answer)> answer);

}  // namespace halmo::vault

// The vault's command surface: ten commands over a folder of Markdown files, run by a Vault that
// keeps what it may remember between them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/errors.hpp"
#include "vault/files.hpp"

namespace halmo::vault {

// The ten commands' names, in the order of the vault's one table of commands (commands.cpp).
[[nodiscard]] std::span<const std::string_view> command_names();

// What the vault needs of the shell.
struct Host {
    // The application configuration folder (not necessarily existing yet), or the shell's text.
    std::function<std::expected<std::filesystem::path, std::string>()> config_dir;
    // The folder picker: done gets a local path, nullopt when cancelled, or the shell's text.
    std::function<void(
        std::string_view title,
        std::function<void(std::expected<std::optional<std::string>, std::string>)> done)>
        pick_folder;
};

// The answer of a command: a JSON value, or the error text (the page receives it as a JSON string).
using Answer = std::expected<std::string, std::string>;

// What a look at the choice found: the folder text vault.json named and which folder that text
// led to. Where the system gives folders no such identity (Windows), dev and ino stay 0.
struct RootCheck {
    bool found = false;  // the text named an existing folder
    std::string folder;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;

    bool operator==(const RootCheck&) const = default;
};

// A command's answer, with the look at the choice it took on its way, if it took one (the file
// commands and vault_list do). Whoever follows the chosen folder can reuse that look instead of
// making its own.
struct Outcome {
    Answer answer;
    std::optional<RootCheck> root;
};

[[nodiscard]] bool is_vault_command(std::string_view name);

// One vault, over the folder that vault.json in the host's configuration folder names. It keeps
// what spares work between commands: the last read of vault.json and the canonical form of the
// folder it named, and the note times it handed out while a later write could still give a note
// the same time (fresh_times.hpp). Each Vault keeps its own; two never answer from each other's.
// Its calls come from one thread (the program's event loop).
class Vault {
public:
    explicit Vault(Host host);
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    [[nodiscard]] const Host& host() const { return m_host; }

    // Runs one command with its argument object (JSON text). Synchronous commands answer before
    // dispatch returns; vault_pick answers when the picker closes (the Vault need not live that
    // long).
    void dispatch(std::string_view command, std::string_view args_json,
                  std::function<void(Outcome)> done);

    // The stored folder text, or nullopt when none is chosen or vault.json cannot be read or is
    // invalid. Never fails and never touches the file.
    [[nodiscard]] std::optional<std::string> saved_folder();

    // The canonical vault root: every link resolved. seen, when given, gets what the look found.
    [[nodiscard]] result<std::string> root(RootCheck* seen = nullptr);

    // The root and the path text's plain names (split_relative_path), for the confinement gate
    // (open_confined), which checks what the names lead to when the operation opens them.
    [[nodiscard]] result<ResolvedPath> resolve(std::string_view text, RootCheck* seen = nullptr);

    // The Markdown files of the vault at root, as collect_markdown lists them, walked at every
    // call: a listing kept between calls saved a few microseconds on a small vault and nothing on
    // a large one, for a second watch over the whole tree.
    void list(const std::string& root, std::vector<VaultEntry>& out);

    // The note times this vault handed out (fresh_times.hpp), for the file operations.
    [[nodiscard]] FreshTimes& handed_out();

    // What the vault remembers, in the system's form: the business of the vault's own files
    // (memory.hpp), named here only so that they can reach it.
    struct Memory;

private:
    // The root as root() finds it, with no names yet; where the system gives folders descriptors,
    // the folder is open in it, for the gate to start from.
    [[nodiscard]] result<ResolvedPath> open_root(RootCheck* seen);

    Host m_host;
    std::unique_ptr<Memory> m_memory;
};

}  // namespace halmo::vault

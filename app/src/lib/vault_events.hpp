// The pages hear of every change in the vault folder: this keeps the vault's watch on the folder
// that vault.json names, and hands its batches to the pages as "vault-change" events.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.hpp"
#include "vault/vault.hpp"
#include "vault/watch.hpp"

namespace halmo {

inline constexpr std::string_view vault_change_event = "vault-change";

// The page event: heard by the pages that may list the vault, and by a page that fell behind
// as one batch with overflow.
[[nodiscard]] shell::Options::PageEvent vault_change_page_event();

class VaultEvents {
public:
    // Follows the folder that vault chooses; both outlive this.
    VaultEvents(shell::App& app, vault::Vault& vault) : m_app(app), m_vault(vault) {}
    VaultEvents(const VaultEvents&) = delete;
    VaultEvents& operator=(const VaultEvents&) = delete;

    // Reads vault.json again (cheap when it has not changed) and starts, moves or stops the watch
    // to match: called at start-up and after every vault command, so a folder picked, forgotten
    // or changed in vault.json by another program is followed at the next command at the latest.
    // A command that has just looked at the choice itself hands that look over (its Outcome's
    // root), and when it shows the watched folder nothing is looked at again.
    void refresh(const std::optional<vault::RootCheck>& look = std::nullopt);

    // The folder watched now, if any.
    [[nodiscard]] const std::optional<std::string>& watched() const { return m_root; }

private:
    void start(const std::string& root);
    void limit_reached(int error);
    // The system offers no watch at all.
    void no_watch(const std::string& why);

    shell::App& m_app;
    vault::Vault& m_vault;
    std::optional<std::string> m_root;
    // The folder text of vault.json that led to m_root.
    std::optional<std::string> m_folder;
    // Which folder that is: a vault folder removed and made again under the same name is a new
    // folder, which the old watch cannot see (the watch says when it lost its folder; the
    // identity also covers a folder replaced while no watch ran).
    std::pair<dev_t, ino_t> m_root_id{};
    std::unique_ptr<vault::VaultWatch> m_watch;
    // Batches of a watch that has been replaced may still be on their way to the event loop;
    // each carries the generation of its watch and is dropped unless that is still the current.
    std::shared_ptr<std::uint64_t> m_generation = std::make_shared<std::uint64_t>(0);
    bool m_limit_told = false;
};

}  // namespace halmo

// The folder store: which folder is the vault, remembered in vault.json in the application's
// configuration folder and read afresh at every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "vault/errors.hpp"
#include "vault/vault.hpp"

namespace halmo::vault {

// The location of vault.json; creates the configuration folder and its parents on the way.
[[nodiscard]] result<std::filesystem::path> vault_config_path(const Host& host);

// The folder text that vault.json holds in its read form, or nullopt for any content that is
// not exactly that form (see load_saved_folder).
[[nodiscard]] std::optional<std::string> parse_vault_config(std::string_view bytes);

// The compact written form: {"path":"..."}, no white space, no newline.
[[nodiscard]] std::string vault_config_text(std::string_view folder);

// The stored folder text, or nullopt when none is chosen or vault.json cannot be read or is
// invalid. Never fails and never touches the file.
[[nodiscard]] std::optional<std::string> load_saved_folder(const Host& host);

// Whether the text names an existing folder, links followed.
[[nodiscard]] bool is_existing_folder(const std::string& text);

// The entry at the absolute path, opened with flags (O_CLOEXEC is added), when no name on the
// way to it, its own included, is a link; an invalid descriptor otherwise (and on kernels before
// Linux 5.6, which lack the call). The quick proof that a path is already its own canonical form.
[[nodiscard]] base::UniqueFd open_without_links(const std::string& path, int flags);

// The canonical vault root: every link resolved.
[[nodiscard]] result<std::string> vault_root(const Host& host);

// vault_root, for a caller that next opens a path beneath the root with open_without_links: when
// the stored text is the root's canonical form and still names the same folder, the proof that no
// link lies on the way to the root is left to that open, which makes it for the whole path. A
// caller whose open fails must take vault_root before it concludes anything from the root.
[[nodiscard]] result<std::string> vault_root_for_plain_open(const Host& host);

// What the latest vault_root call found, as a numbered look: the folder text vault.json named and
// which folder that text led to. A caller that notes the number before a command can tell
// whether the command looked at the choice, and reuse that look instead of making its own.
struct RootLook {
    std::uint64_t number = 0;  // counts vault_root's calls; 0 before the first
    bool found = false;        // the text named an existing folder
    std::string folder;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};
// Where the system gives folders no such identity, the number stays 0 and callers look
// themselves.
[[nodiscard]] RootLook last_root_look();

// The three folder commands. Each answers a JSON value text or an error.
void vault_pick(const Host& host, std::function<void(result<std::string>)> answer);

// Writes vault.json's text in place, without a temporary: it is one small file, and a torn write
// costs only the choice, which the next pick repairs. One form for each system.
[[nodiscard]] result<> write_config_file(const std::filesystem::path& path, std::string_view text);
[[nodiscard]] std::string vault_current(const Host& host);
[[nodiscard]] result<std::string> vault_forget(const Host& host);

}  // namespace halmo::vault

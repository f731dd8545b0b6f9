// The quick memo's pad: the page that the quick memo shows in place of the service's new-memo page
// when that cannot be loaded, so that a thought has somewhere to go on a train. What is typed
// there is written as it is typed: into the vault as a note of its own when a folder is chosen,
// through the vault's own gate and atomic write, under a new name that never replaces a note;
// else into a draft in the program's data folder, which moves into the vault as soon as a folder
// is chosen, by the pad or by anyone (a pick on the service's page after the window went back).
// This keeps which note a memo is written to in one place, so that a draft moved while the pad is
// open is written on in the vault rather than a second time.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/fresh_times.hpp"
#include "vault/vault.hpp"

namespace halmo {

// The pad's two commands, which only the program's own pages in the quick memo may call.
// quick_memo_open: a pad opens; answers {"text", "note", "vault"}: the memo of the pad before
//   continues (its text) until the quick memo has shown a page of the service again, and a memo
//   that waits on this computer continues in any case; else a new one begins with no text.
// quick_memo_save {"text"}: the pad's whole text as it is now, written where it goes; answers
//   {"note", "vault"}.
// "note" is the path of the memo's note in the vault, or null while it has none (nothing written
// yet, or kept on this computer); "vault" whether a usable folder is chosen.
inline constexpr std::string_view quick_memo_open = "quick_memo_open";
inline constexpr std::string_view quick_memo_save = "quick_memo_save";
[[nodiscard]] bool is_quick_pad_command(std::string_view name);

// The name of a memo begun at this local time, without ".md": "빠른 메모 2027-01-04 0815".
[[nodiscard]] std::string quick_note_base(const std::tm& began);
// The note of that name, or its n-th when the names before are taken: "빠른 메모 2027-01-04
// 0815.md", then "빠른 메모 2027-01-04 0815 2.md" and on.
[[nodiscard]] std::string quick_note_path(std::string_view base, int n);
// The local time now.
[[nodiscard]] std::tm local_now();

// The folder, inside the program's data folder, where a memo waits while no vault is chosen.
inline constexpr std::string_view quick_drafts_folder = "quick-memo";

class QuickPad {
public:
    using DataDir = std::function<std::expected<std::filesystem::path, std::string>()>;
    // How many pages of the service the quick memo has loaded so far.
    using ServicePages = std::function<std::uint64_t()>;
    using Now = std::function<std::tm()>;

    // The vault outlives the pad.
    QuickPad(vault::Vault& vault, DataDir data_dir, ServicePages service_pages,
             Now now = local_now);

    // Runs one of the two commands with its argument object (JSON text).
    [[nodiscard]] vault::Answer dispatch(std::string_view command, std::string_view args_json);

    // A folder was chosen, or another one: every memo waiting on this computer moves into it, each
    // as a note of its own, and its draft goes. One that cannot be written stays and is tried
    // again at the next choice or save.
    void vault_chosen();

private:
    struct Memo {
        std::string base;                  // its name, fixed at its first write; empty before
        std::optional<std::string> note;   // its note in the vault
        std::string root;                  // the vault's folder that note is in
        std::uint64_t mtime = 0;           // the note's time as its last write left it
        std::optional<std::string> draft;  // the file name of its draft
        std::string written;               // the text last written, wherever
        std::uint64_t service_pages = 0;   // ServicePages when it began
    };
    struct Created {
        std::string path;
        std::string root;
        std::uint64_t mtime = 0;
    };

    // Forgets the memo under way: what is typed next is a memo of its own.
    void begin_memo();
    [[nodiscard]] vault::Answer open();
    [[nodiscard]] vault::Answer save(const std::string& text);
    [[nodiscard]] vault::Answer save_in_vault(const std::string& text);
    [[nodiscard]] vault::Answer save_here(const std::string& text);
    [[nodiscard]] vault::result<Created> create_note(const std::string& base,
                                                     const std::string& text);
    void move_drafts();

    // The drafts folder, made when missing.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> drafts();
    [[nodiscard]] std::vector<std::string> draft_names();
    [[nodiscard]] vault::result<std::string> read_draft(const std::string& name);
    [[nodiscard]] std::expected<void, std::string> write_draft(const std::string& name,
                                                               const std::string& text);
    void remove_draft(const std::string& name);

    // Whether a usable folder is chosen now.
    [[nodiscard]] bool check_vault();
    [[nodiscard]] std::string answer(bool with_text, bool vault_usable);

    vault::Vault& m_vault;
    DataDir m_data_dir;
    ServicePages m_service_pages;
    Now m_now;
    Memo m_memo;
    vault::FreshTimes m_draft_times;  // the drafts' reads, apart from the vault's
};

}  // namespace halmo

// The user's own settings: settings.json in the configuration folder, beside vault.json, which the
// user writes (halmo --settings opens it) and the program only reads. Pure: from the file's bytes
// to the settings or to what is wrong with them; settings_keeper.hpp applies them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shortcut.hpp"

namespace halmo {

inline constexpr std::string_view settings_file_name = "settings.json";
// A settings file is a few lines; anything larger is not one, and is not read whole.
inline constexpr std::size_t settings_size_limit = 64 * 1024;

// The quick memo's combination when the file names none.
inline constexpr std::string_view default_shortcut_text = "Ctrl+Shift+Space";

// The members' JSON names.
inline constexpr std::string_view shortcut_member = "quick_memo_shortcut";
inline constexpr std::string_view login_member = "start_at_login";

struct Settings {
    // The quick memo's global shortcut; nullopt: none.
    std::optional<shell::Shortcut> quick_memo_shortcut;
    // Whether the program starts at login; nullopt: the desktop's entry is left as it is.
    std::optional<bool> start_at_login;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings of a missing file, and of every member left out: the quick memo on
// Ctrl+Shift+Space, the start at login left as it is.
[[nodiscard]] Settings default_settings();

// One thing wrong with the file, in words for the user.
struct SettingsProblem {
    std::string member;  // the member's JSON name; empty when it is the file as a whole
    std::string text;    // a sentence or two in Korean
    friend bool operator==(const SettingsProblem&, const SettingsProblem&) = default;
};

// Reads the file's bytes. The text is one JSON object (UTF-8, a byte-order mark allowed, at most
// settings_size_limit bytes) with the members
//   "quick_memo_shortcut": a combination such as "Ctrl+Shift+Space", or null for none;
//   "start_at_login": true or false, or null to leave the entry as it is;
// each at most once, all optional (default_settings for those left out). Anything else gives
// every problem found and no settings: a file is taken whole or not at all.
[[nodiscard]] std::expected<Settings, std::vector<SettingsProblem>> parse_settings(
    std::string_view bytes);

// What a missing file becomes when the user asks to edit it: every member with its default.
[[nodiscard]] std::string default_settings_text();

// The combination as this system's user reads it: "Ctrl+Shift+Space", the logo key as "Super"
// (Linux) or "Win" (Windows).
[[nodiscard]] std::string shortcut_display(const shell::Shortcut& shortcut);

// The tray menu's label of the quick memo, naming the combination that opens it, if any.
[[nodiscard]] std::string quick_memo_label(const std::optional<shell::Shortcut>& shortcut);

}  // namespace halmo

// Global shortcut texts such as "CommandOrControl+Shift+Space": modifiers and one key name,
// joined by '+'.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum Modifier : std::uint8_t {
    mod_control = 1 << 0,
    mod_shift = 1 << 1,
    mod_alt = 1 << 2,
    mod_super = 1 << 3,
};

struct Shortcut {
    std::uint8_t modifiers = 0;  // Modifier bits
    std::string key;             // canonical key name: "Space", "A", "F1", ...
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { pressed, released };

// What is wrong with a shortcut text, for a caller that words it in its own language.
struct ShortcutFault {
    enum class Kind {
        empty,             // no text at all
        empty_part,        // two '+' in a row, or one at either end
        key_not_last,      // a key name before the last part
        two_keys,          // more than one key
        unknown_modifier,  // a part before the last that names nothing known
        no_key,            // the last part is a modifier
        unknown_key,       // the last part names no key known
    };
    Kind kind = Kind::empty;
    std::string part;  // the name at fault for the two unknown kinds
    friend bool operator==(const ShortcutFault&, const ShortcutFault&) = default;
};

// Reads a shortcut text. Modifier names are case-insensitive: "CommandOrControl", "CmdOrCtrl",
// "Control", "Ctrl", "Shift", "Alt", "Option", "Super", "Meta", "Win". Exactly one key, last.
[[nodiscard]] std::expected<Shortcut, ShortcutFault> check_shortcut(std::string_view text);

// The same, with the fault said in a sentence of its own.
[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The number of a function key from its canonical name: 1 for "F1" up to 24 for "F24"; nullopt
// for every other name ("F0", "F25" and "F01" are none). The parser writes function keys in this
// form, and the backends turn the number into their own key code.
[[nodiscard]] std::optional<int> function_key_number(std::string_view key);

// The combination as a user reads it, for error texts: "Ctrl+Shift+Space", the super modifier
// under the system's own name for it ("Super", "Win").
[[nodiscard]] std::string display_text(const Shortcut& shortcut, std::string_view super_name);

// The shortcut as a desktop's global-shortcut service reads a trigger: modifiers "CTRL", "ALT",
// "SHIFT", "LOGO" and the key's keysym name, joined by "+" ("CTRL+SHIFT+space").
[[nodiscard]] std::string trigger_text(const Shortcut& shortcut);

}  // namespace shell

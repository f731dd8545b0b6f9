/*
 * Turns shortcut texts into a modifier bit set plus one canonical key name, and turns that pair
 * back into text. check_shortcut splits the text at each '+', looks parts up through modifier_of
 * and key_of, and reports the first fault it meets; parse_shortcut runs the same check and words
 * the fault as an English sentence. trigger_text and display_text go the other way and expect the
 * key in the canonical spelling that key_of produces. The functions share no mutable state, so
 * they need no order of calls beyond having a Shortcut to write out.
 */
#include "shortcut.hpp"

#include <array>
#include <optional>
#include <vector>

namespace shell {
namespace {

// Plain ASCII arithmetic, so the result does not depend on the locale, and bytes of a multi-byte
// UTF-8 character pass through unchanged.
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char to_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Equal lengths are what keep b[i] in range in the loop below; a mere prefix such as "Ct" does
    // not match "Ctrl".
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint8_t> modifier_of(std::string_view name) {
    struct Entry {
        std::string_view name;
        std::uint8_t bit;
    };
    // "CommandOrControl" means Control on every desktop this program runs on; "Meta", "Super"
    // and "Win" all name the logo key, "Win" as Windows users know it.
    static constexpr std::array<Entry, 10> entries{{
        {"CommandOrControl", mod_control},
        {"CmdOrCtrl", mod_control},
        {"Control", mod_control},
        {"Ctrl", mod_control},
        {"Shift", mod_shift},
        {"Alt", mod_alt},
        {"Option", mod_alt},
        {"Super", mod_super},
        {"Meta", mod_super},
        {"Win", mod_super},
    }};
    for (const Entry& entry : entries) {
        if (equals_ignoring_case(name, entry.name)) {
            return entry.bit;
        }
    }
    return std::nullopt;
}

// The canonical name of a key, or nullopt when the name is none we know. Names are compared
// without regard to case; the canonical forms are what backends map to their key codes.
std::optional<std::string> key_of(std::string_view name) {
    // The name must not be empty, since name[0] is read below; check_shortcut turns empty parts
    // away before it asks. A single character is decided here alone: "a" becomes "A", "7" stays
    // "7", and punctuation is no key.
    if (name.size() == 1) {
        const char c = name[0];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            return std::string(1, to_upper(c));
        }
        return std::nullopt;
    }
    // function_key_number accepts only a capital F, so a copy is corrected first: "f12" becomes
    // "F12", which reads as 12 and is returned. A name that fails, such as "F25", goes on to the
    // table and ends as nullopt.
    if (name[0] == 'F' || name[0] == 'f') {
        std::string canonical(name);
        canonical[0] = 'F';
        if (function_key_number(canonical)) {
            return canonical;
        }
    }
    struct Entry {
        std::string_view name;
        std::string_view canonical;
    };
    static constexpr std::array<Entry, 21> entries{{
        {"Space", "Space"},
        {"Enter", "Enter"},
        {"Return", "Enter"},
        {"Tab", "Tab"},
        {"Escape", "Escape"},
        {"Esc", "Escape"},
        {"Backspace", "Backspace"},
        {"Delete", "Delete"},
        {"Insert", "Insert"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "PageUp"},
        {"PageDown", "PageDown"},
        {"Up", "Up"},
        {"Down", "Down"},
        {"Left", "Left"},
        {"Right", "Right"},
        {"ArrowUp", "Up"},
        {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"},
    }};
    for (const Entry& entry : entries) {
        if (equals_ignoring_case(name, entry.name)) {
            return std::string(entry.canonical);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> function_key_number(std::string_view key) {
    // At most two digits remain after this test, so the number cannot pass 99 and the sum below
    // cannot overflow. Refusing a leading zero leaves each function key one spelling.
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0') {
        return std::nullopt;
    }
    int number = 0;
    for (const char c : key.substr(1)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 24) {
        return std::nullopt;
    }
    return number;
}

std::expected<Shortcut, ShortcutFault> check_shortcut(std::string_view text) {
    using Kind = ShortcutFault::Kind;
    if (text.empty()) {
        return std::unexpected(ShortcutFault{.kind = Kind::empty, .part = {}});
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        // After a trailing '+', start equals the text's size: find gives npos and substr an empty
        // view, so "Ctrl+" ends as empty_part just as "Ctrl++A" does. The views point into text,
        // which is why a fault takes its own copy of the part.
        const std::size_t plus = text.find('+', start);
        const std::string_view part = text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (part.empty()) {
            return std::unexpected(ShortcutFault{.kind = Kind::empty_part, .part = {}});
        }
        parts.push_back(part);
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }

    Shortcut shortcut;
    // Stops before the last part, which is judged separately below. Bits are combined with OR, so
    // a repeated modifier, as in "Ctrl+Control+A", is accepted and counts once.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (const auto bit = modifier_of(parts[i])) {
            shortcut.modifiers |= *bit;
            continue;
        }
        if (key_of(parts[i])) {
            // The last part decides the kind: "A+B" ends in a key and gives two_keys, while
            // "A+Ctrl" does not and gives key_not_last.
            const Kind kind = key_of(parts.back()) ? Kind::two_keys : Kind::key_not_last;
            return std::unexpected(ShortcutFault{.kind = kind, .part = std::string(parts[i])});
        }
        return std::unexpected(
            ShortcutFault{.kind = Kind::unknown_modifier, .part = std::string(parts[i])});
    }
    const std::string_view last = parts.back();
    // Tested before the key lookup, since key_of knows no modifiers and "Ctrl+Shift" would
    // otherwise be reported as unknown_key. A lone "Ctrl" skips the loop and ends here too.
    if (modifier_of(last)) {
        return std::unexpected(ShortcutFault{.kind = Kind::no_key, .part = std::string(last)});
    }
    auto key = key_of(last);
    if (!key) {
        return std::unexpected(ShortcutFault{.kind = Kind::unknown_key, .part = std::string(last)});
    }
    shortcut.key = std::move(*key);
    return shortcut;
}

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    auto checked = check_shortcut(text);
    if (checked) {
        return std::move(*checked);
    }
    const std::string quoted = "\"" + std::string(text) + "\"";
    // Without a default label, compilers can warn when a new Kind has no case here; the return
    // after the switch covers a value that matches none.
    switch (checked.error().kind) {
        case ShortcutFault::Kind::empty:
            return std::unexpected("empty shortcut");
        case ShortcutFault::Kind::empty_part:
            return std::unexpected("empty part in shortcut " + quoted);
        case ShortcutFault::Kind::two_keys:
            return std::unexpected("more than one key in shortcut " + quoted);
        case ShortcutFault::Kind::key_not_last:
            return std::unexpected("the key must come last in shortcut " + quoted);
        case ShortcutFault::Kind::unknown_modifier:
            return std::unexpected("unknown modifier \"" + checked.error().part + "\"");
        case ShortcutFault::Kind::no_key:
            return std::unexpected("no key in shortcut " + quoted);
        case ShortcutFault::Kind::unknown_key:
            return std::unexpected("unknown key \"" + checked.error().part + "\"");
    }
    return std::unexpected("unreadable shortcut " + quoted);
}

std::string trigger_text(const Shortcut& shortcut) {
    struct Name {
        std::string_view canonical;
        std::string_view keysym;
    };
    // The keysym names that differ from the canonical ones; letters are the lower-case keysyms.
    static constexpr std::array<Name, 5> keysyms{{
        {"Space", "space"},
        {"Enter", "Return"},
        {"Backspace", "BackSpace"},
        {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"},
    }};
    std::string text;
    // This order, with ALT ahead of SHIFT, differs from display_text. With modifiers 3 (control 1,
    // shift 2) and key "Space", the text grows to "CTRL+SHIFT+" and the result is
    // "CTRL+SHIFT+space".
    for (const auto& [bit, name] : {std::pair{mod_control, "CTRL"}, std::pair{mod_alt, "ALT"},
                                    std::pair{mod_shift, "SHIFT"}, std::pair{mod_super, "LOGO"}}) {
        if ((shortcut.modifiers & bit) != 0) {
            text += name;
            text += '+';
        }
    }
    std::string key = shortcut.key;
    // The loop may run on after a replacement, because no keysym in the table equals a canonical
    // name there.
    for (const Name& name : keysyms) {
        if (key == name.canonical) {
            key = name.keysym;
        }
    }
    // Only one-letter keys are lowered; "F5" and "Tab" keep their capitals.
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
        key[0] = static_cast<char>(key[0] - 'A' + 'a');
    }
    return text + key;
}

}  // namespace shell

namespace shell {

std::string display_text(const Shortcut& shortcut, std::string_view super_name) {
    std::string text;
    // Built on each call because super_name is known only then. Modifiers 9 (control 1, super 8)
    // with key "A" and super_name "Win" give "Ctrl+Win+A".
    const std::array<std::pair<Modifier, std::string_view>, 4> names{
        {{mod_control, "Ctrl"}, {mod_shift, "Shift"}, {mod_alt, "Alt"}, {mod_super, super_name}}};
    for (const auto& [bit, name] : names) {
        if ((shortcut.modifiers & bit) != 0) {
            text += name;
            text += '+';
        }
    }
    return text + shortcut.key;
}

}  // namespace shell

// The listing's rules, which the watch shares: which names take part in the vault, and how a
// note's time is given.
#include "vault/files.hpp"

namespace halmo::vault {

namespace {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::uint64_t unix_millis(const timespec& time) {
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
           static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

bool is_markdown_name(std::string_view name) {
    // Full Unicode lower-casing of the whole name is not needed to decide this. In the lower
    // case of a text, an ASCII byte comes only from an ASCII letter, from KELVIN SIGN (k) or
    // from the "i" of LATIN CAPITAL LETTER I WITH DOT ABOVE, which is followed by a combining
    // dot, so the last three bytes of the lower-cased name are ".md" exactly when the last three
    // characters of the name are '.', 'm' or 'M', 'd' or 'D'. Lower-casing those bytes as ASCII
    // is therefore the same test, also for Hangul names and for names whose length in bytes the
    // lower-casing would change.
    if (name.size() < 3) return false;
    const std::string_view tail = name.substr(name.size() - 3);
    return tail[0] == '.' && ascii_lower(tail[1]) == 'm' && ascii_lower(tail[2]) == 'd';
}

bool is_vault_name(std::string_view name, bool is_folder) {
    if (name.empty() || name.starts_with('.') || name.find(':') != std::string_view::npos) {
        return false;
    }
    return is_folder || is_markdown_name(name);
}

}  // namespace halmo::vault

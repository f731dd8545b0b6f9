// The textual half of confinement: a path text from the page as plain names, or refused.
#include "vault/confine.hpp"

namespace halmo::vault {

result<std::vector<std::string>> split_relative_path(std::string_view text) {
    const auto refused = [] { return fail(ErrorKind::not_allowed); };
    if (text.empty()) return refused();
    if (text.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
        return refused();
    }
    // A leading slash is a root, or with two of them a network-share prefix: neither is a
    // relative path.
    if (text.front() == '/') return refused();
    std::vector<std::string> names;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('/');
        const std::string_view name = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (name == ".") {
            // Only a leading "." is a name of its own (the current folder); elsewhere it is
            // dropped like an empty name.
            if (first) return refused();
        } else if (name == "..") {
            return refused();
        } else if (!name.empty()) {
            names.emplace_back(name);
        }
        first = false;
    }
    if (names.empty()) return refused();
    return names;
}

}  // namespace halmo::vault

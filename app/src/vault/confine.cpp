#include "vault/confine.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "vault/store.hpp"

namespace halmo::vault {

std::string ResolvedPath::joined() const {
    std::string path = root;
    for (const auto& name : names) {
        if (!path.ends_with('/')) path += '/';
        path += name;
    }
    return path;
}

bool is_within(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
    if (root == "/") return path.starts_with('/');
    if (!path.starts_with(root)) return false;
    // The next character decides between the root's own last name and a longer sibling name
    // that merely begins with it.
    return path.size() == root.size() || path[root.size()] == '/';
}

result<ResolvedPath> resolve_in_vault(const Host& host, std::string_view text) {
    auto root = vault_root_for_plain_open(host);
    if (!root) return std::unexpected(std::move(root.error()));
    auto names = split_relative_path(text);
    if (!names) return std::unexpected(std::move(names.error()));
    ResolvedPath resolved{std::move(*root), std::move(*names)};
    // The usual case takes one look: the root is canonical and the names are plain, so a path
    // that exists without a link on the way, the root's own way included, is its own canonical
    // form, inside the root.
    if (open_without_links(resolved.joined(), O_PATH)) return resolved;

    // Else the root is taken the whole way first: a link may now lie on the way to it.
    root = vault_root(host);
    if (!root) return std::unexpected(std::move(root.error()));
    resolved.root = std::move(*root);

    // The nearest part of the path that exists, links followed: a missing name, a dangling link
    // and a name that cannot be examined all send the search one folder up.
    std::filesystem::path existing = resolved.joined();
    for (;;) {
        struct stat info {};
        if (::stat(existing.c_str(), &info) == 0) break;
        if (!existing.has_relative_path()) return fail(ErrorKind::not_allowed);
        existing = existing.parent_path();
    }
    const std::unique_ptr<char, decltype(&std::free)> canonical(
        ::realpath(existing.c_str(), nullptr), &std::free);
    if (!canonical) return std::unexpected(last_os_error());
    if (!is_within(canonical.get(), resolved.root)) return fail(ErrorKind::outside);
    return resolved;
}

}  // namespace halmo::vault

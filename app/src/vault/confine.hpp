// Path confinement: the only gate between a path text from the page and the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vault/errors.hpp"
#include "vault/vault.hpp"

namespace halmo::vault {

// A path that resolve_in_vault admitted: the canonical root and the plain names below it. The
// file operations walk the names from a descriptor of the root instead of opening `joined()`,
// so that what they touch is what was checked (see walk.hpp).
struct ResolvedPath {
    std::string root;
    std::vector<std::string> names;

    [[nodiscard]] std::string joined() const;
    bool operator==(const ResolvedPath&) const = default;
};

// The textual test: the plain names of a relative path written with "/" separators, or
// ErrorKind::not_allowed. Empty names and "." are dropped, but a text that starts with "." as its
// own name, starts with "/" (a root or a //server/share prefix), holds "..", a backslash, a colon
// or a NUL is refused.
[[nodiscard]] result<std::vector<std::string>> split_relative_path(std::string_view text);

// Whether path lies in root or below it, compared name by name; both must be absolute and free
// of "." and "..", as canonical paths are.
[[nodiscard]] bool is_within(std::string_view path, std::string_view root);

// Checks the root, the text, and the nearest existing part of the path with its links resolved.
[[nodiscard]] result<ResolvedPath> resolve_in_vault(const Host& host, std::string_view text);

}  // namespace halmo::vault

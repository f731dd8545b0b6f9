// Walking a checked path from a descriptor of the vault root, one name at a time.
#pragma once

#include <string>

#include "base/fd.hpp"
#include "vault/confine.hpp"
#include "vault/errors.hpp"

namespace halmo::vault {

// What happens at the last name of the path when it is a link.
enum class LastName {
    follow,  // read and stat act on the link's target
    keep,    // write and trash act on the link entry itself
};

struct Walked {
    // The folder that holds `name`, opened with O_PATH: usable with the *at calls, not for I/O.
    base::UniqueFd folder;
    // The textual path of `folder` as walked, for messages and for facilities that take paths.
    std::string folder_path;
    // The last name, never a link when LastName::follow was asked (the link was followed), or
    // "." when the path ends at a folder itself (a link to a folder, followed).
    std::string name;
    // The entry itself, opened with O_PATH, when it exists and LastName::follow was asked.
    base::UniqueFd entry;
};

// Walks path.names from the root: every folder is opened with O_NOFOLLOW relative to the one
// before it, and a link met on the way is resolved to its canonical target, which must lie in
// the root and is then walked again from the root's descriptor. The descriptors make the result
// immune to a folder being swapped for a link after resolve_in_vault looked: such a link is met
// here and judged like any other. With create_folders, missing folders are made on the way.
[[nodiscard]] result<Walked> walk_beneath(const ResolvedPath& path, LastName last,
                                          bool create_folders);

}  // namespace halmo::vault

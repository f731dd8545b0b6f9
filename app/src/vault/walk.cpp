#include "vault/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

namespace halmo::vault {

namespace {

using base::UniqueFd;

// As the kernel's own limit on links followed in one lookup.
constexpr int max_links = 40;

std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The names below root that a link and the rest of the path lead to, judged as
// resolve_in_vault judges a whole path: the nearest existing part, every link in it resolved by
// the C library, must lie in the root. That text is only a guide; the walk opens its names one
// by one again from the root's descriptor, so a change on the disk since is met there.
result<std::deque<std::string>> resolve_link(const std::string& root, const std::string& link,
                                             std::deque<std::string> rest, LastName last) {
    // A link that leads nowhere (dangling, or a loop) gives its own error, as opening it would.
    struct stat info {};
    if (::stat(link.c_str(), &info) != 0) return std::unexpected(last_os_error());

    // A last name that is acted on itself is not resolved: a link there stays the link.
    std::optional<std::string> kept;
    if (last == LastName::keep && !rest.empty()) {
        kept = std::move(rest.back());
        rest.pop_back();
    }
    std::string existing = link;
    for (const auto& name : rest) existing = join(existing, name);
    std::deque<std::string> tail;
    while (existing.size() > link.size() && ::stat(existing.c_str(), &info) != 0) {
        const std::size_t slash = existing.rfind('/');
        tail.push_front(existing.substr(slash + 1));
        existing.resize(slash);
    }
    const std::unique_ptr<char, decltype(&std::free)> canonical(
        ::realpath(existing.c_str(), nullptr), &std::free);
    if (!canonical) return std::unexpected(last_os_error());
    if (!is_within(canonical.get(), root)) return fail(ErrorKind::outside);

    std::string_view below(canonical.get());
    below.remove_prefix(std::min(below.size(), root.size()));
    std::deque<std::string> names;
    while (!below.empty()) {
        const std::size_t end = below.find('/');
        if (end != 0) names.emplace_back(below.substr(0, end));
        below.remove_prefix(end == std::string_view::npos ? below.size() : end + 1);
    }
    names.insert(names.end(), tail.begin(), tail.end());
    if (kept) names.push_back(std::move(*kept));
    return names;
}

}  // namespace

// How the walk meets the names of the path. For a vault at /v holding the folder b, the links
// a → b, up → .. and out → /elsewhere, and the file b/n.md:
//
//   names          last     result
//   b/n.md         any      folder /v/b, name n.md
//   a/n.md         any      a leads to /v/b/n.md: walked again from /v; folder /v/b, name n.md
//   a              follow   folder /v, name b (the target)
//   a              keep     folder /v, name a (the link itself)
//   up/v/b/n.md    any      leads back to /v/b/n.md: folder /v/b, name n.md
//   up/x.md        any      refused: / is not in /v
//   out/n.md       any      refused: /elsewhere is not in /v
//   b/new/n.md     any      ENOENT at "new", or "new" made when create_folders is set
result<Walked> walk_beneath(const ResolvedPath& path, LastName last, bool create_folders) {
    UniqueFd root(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(last_os_error());

    UniqueFd folder(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) return std::unexpected(last_os_error());
    std::string folder_path = path.root;
    std::deque<std::string> pending(path.names.begin(), path.names.end());
    // Links followed, to bound the walk as the kernel bounds a lookup. Folders made do not
    // count: a path may hold any number of missing folders, and each one is made at most once
    // per visit (see `made` below), so they cannot keep the walk going.
    int links = 0;
    // The name at the front of `pending` was just made here. Should it be gone again when it is
    // looked at (another program removed it), the walk reports that rather than making it anew.
    bool made = false;

    const auto done = [&](std::string name, UniqueFd entry) {
        return Walked{std::move(folder), std::move(folder_path), std::move(name), std::move(entry)};
    };

    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        const bool is_last = pending.empty();
        if (is_last && last == LastName::keep) return done(std::move(name), UniqueFd());

        UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int error = errno;
            if (error == ENOENT && is_last) return done(std::move(name), UniqueFd());
            if (error == ENOENT && create_folders && !made) {
                if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                    return std::unexpected(last_os_error());
                }
                // Look again: whatever now stands under the name is judged like anything else.
                pending.push_front(std::move(name));
                made = true;
                continue;
            }
            return std::unexpected(os_error(error));
        }
        made = false;
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return std::unexpected(last_os_error());

        if (S_ISLNK(info.st_mode)) {
            if (++links > max_links) return std::unexpected(os_error(ELOOP));
            auto rest = resolve_link(path.root, join(folder_path, name), std::move(pending), last);
            if (!rest) return std::unexpected(std::move(rest.error()));
            pending = std::move(*rest);
            folder.reset(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
            if (!folder) return std::unexpected(last_os_error());
            folder_path = path.root;
            // A path that ends at the root itself leaves nothing to walk.
            if (pending.empty()) return done(".", UniqueFd());
            continue;
        }

        if (is_last) return done(std::move(name), std::move(next));
        if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error(ENOTDIR));
        folder = std::move(next);
        folder_path = join(folder_path, name);
    }
    // resolve_in_vault admits no path without a name, so the loop always returns.
    return fail(ErrorKind::not_allowed);
}

}  // namespace halmo::vault

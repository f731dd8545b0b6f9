#include "vault/confine.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

namespace halmo::vault {

using base::UniqueFd;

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

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int max_links = 40;

std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The names below root that a link and the rest of the path lead to: the nearest existing part,
// every link in it resolved by the C library, must lie in the root. That text is only a guide;
// the walk opens its names one by one again from the root's descriptor, so a change on the disk
// since is met there.
result<std::deque<std::string>> resolve_link(const std::string& root, const std::string& link,
                                             std::deque<std::string> rest, LastName last) {
    // A link that leads nowhere (dangling, or a loop) gives its own error, as opening it would.
    struct stat info {};
    if (::stat(link.c_str(), &info) != 0) return std::unexpected(last_os_error());

    // A last name that is acted on itself is not resolved: a link there stays the link.
    std::optional<std::string> kept;
    if (last == LastName::itself && !rest.empty()) {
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

// The slow way through the names, one at a time from the root's descriptor: every folder is opened
// with O_NOFOLLOW relative to the one before it, and a link met on the way is resolved to its
// canonical target, which must lie in the root and is then walked again from the root. For a
// vault at /v holding the folder b, the links a → b, up → .. and out → /elsewhere, and the file
// b/n.md:
//
//   names          last     result
//   b/n.md         any      folder /v/b, name n.md
//   a/n.md         any      a leads to /v/b/n.md: walked again from /v; folder /v/b, name n.md
//   a              follow   folder /v, name b (the target)
//   a              itself   folder /v, name a (the link itself)
//   out            follow   refused: /elsewhere is not in /v
//   out            itself   refused as well, by the gate after the walk: the link leads out
//   up/v/b/n.md    any      leads back to /v/b/n.md: folder /v/b, name n.md
//   up/x.md        any      refused: / is not in /v
//   out/n.md       any      refused: /elsewhere is not in /v
//   b/new/n.md     any      ENOENT at "new", or "new" made when create_folders is set
result<Confined> walk_names(const ResolvedPath& path, const UniqueFd& root, LastName last,
                            bool create_folders) {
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
        return Confined{std::move(folder), std::move(folder_path), std::move(name),
                        std::move(entry)};
    };

    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        const bool is_last = pending.empty();
        if (is_last && last == LastName::itself) return done(std::move(name), UniqueFd());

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
    // split_relative_path admits no path without a name, so the loop always returns.
    return fail(ErrorKind::not_allowed);
}

// The fast way: the whole path in one call, refused by the kernel at any link and at any step
// out of the root. Fails (and sends the caller the slow way) for a link, a missing name, and on
// kernels without openat2 (before Linux 5.6) or where a sandbox refuses the call.
UniqueFd open_beneath(int root, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(O_CLOEXEC | flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return UniqueFd(
        static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how)));
}

// The names joined with "/", from the first up to (not including) end.
std::string relative_path(const std::vector<std::string>& names, std::size_t end) {
    std::string relative;
    for (std::size_t i = 0; i < end; ++i) {
        if (i > 0) relative += '/';
        relative += names[i];
    }
    return relative;
}

// A link under the last name is acted on itself, but one that leads out of the vault is refused
// all the same: what the page would write or remove through it lies outside. It is judged from
// the folder the gate opened; a link that leads nowhere (dangling, or a loop) leads nowhere
// outside either.
result<Confined> judged_last_link(result<Confined> confined, const std::string& root) {
    if (!confined) return confined;
    struct stat info {};
    if (::fstatat(confined->folder.get(), confined->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !S_ISLNK(info.st_mode)) {
        return confined;
    }
    const std::string link =
        "/proc/self/fd/" + std::to_string(confined->folder.get()) + "/" + confined->name;
    if (::stat(link.c_str(), &info) != 0) return confined;
    const std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(link.c_str(), nullptr),
                                                                &std::free);
    if (!canonical) return std::unexpected(last_os_error());
    if (!is_within(canonical.get(), root)) return fail(ErrorKind::outside);
    return confined;
}

result<Confined> open_itself(const ResolvedPath& path, UniqueFd root, bool create_folders) {
    if (path.names.size() == 1) {
        return Confined{std::move(root), path.root, path.names.back(), UniqueFd()};
    }
    if (UniqueFd folder = open_beneath(root.get(), relative_path(path.names, path.names.size() - 1),
                                       O_PATH | O_DIRECTORY)) {
        std::string folder_path = path.root;
        for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
            folder_path = join(folder_path, path.names[i]);
        }
        return Confined{std::move(folder), std::move(folder_path), path.names.back(), UniqueFd()};
    }
    return walk_names(path, root, LastName::itself, create_folders);
}

}  // namespace

result<Confined> open_confined(const ResolvedPath& path, LastName last, bool create_folders,
                               int entry_flags) {
    UniqueFd root(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(last_os_error());
    if (path.names.empty()) return fail(ErrorKind::not_allowed);

    if (last == LastName::itself) {
        return judged_last_link(open_itself(path, std::move(root), create_folders), path.root);
    }
    // The usual note takes one call here where the walk takes five or more.
    if (UniqueFd entry =
            open_beneath(root.get(), relative_path(path.names, path.names.size()), entry_flags)) {
        return Confined{UniqueFd(), {}, path.names.back(), std::move(entry)};
    }
    auto walked = walk_names(path, root, last, create_folders);
    if (!walked) return walked;
    if (walked->entry && (entry_flags & O_PATH) != 0) return walked;
    // The walk opened the entry with O_PATH to look at it, or found none (a missing name, or the
    // root itself at "."). The operation's own open follows no link, as the walk followed any
    // there was: a link here was planted since.
    walked->entry = UniqueFd(
        ::openat(walked->folder.get(), walked->name.c_str(), O_CLOEXEC | O_NOFOLLOW | entry_flags));
    if (!walked->entry) return std::unexpected(last_os_error());
    return walked;
}

}  // namespace halmo::vault

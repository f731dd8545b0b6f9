#include "vault/confine.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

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

// The names of a path text, empty ones and "." dropped ("" for the root of an absolute one).
std::deque<std::string> names_of(std::string_view text) {
    std::deque<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('/');
        const std::string_view name = text.substr(0, end);
        if (!name.empty() && name != ".") names.emplace_back(name);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return names;
}

// The target of the link `name` in the open folder, read from the folder's descriptor.
result<std::string> read_link_at(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (length < 0) return std::unexpected(last_os_error());
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            // An empty target leads nowhere, as the kernel has it.
            if (target.empty()) return std::unexpected(os_error(ENOENT));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Where an absolute path leads: its names walked from "/" one at a time through the descriptors
// of the folders on the way, every link read where it stands (readlinkat) and its target walked
// in its place, as the kernel resolves a path and realpath() reports it. `target` names must all
// exist (they come from a link: one that leads nowhere gives its own error, as opening it would);
// of the `rest`, the names from the first missing one on are handed back as they are, for the
// caller to meet again (a write makes missing folders). Opening with O_PATH reads nothing, so
// nothing outside the vault is touched on the way.
struct Reached {
    std::string canonical;  // absolute, free of links, "." and ".."
    std::deque<std::string> missing;
};
result<Reached> reach(std::deque<std::string> target, std::deque<std::string> rest, int& links) {
    struct Step {
        UniqueFd fd;
        std::string path;
    };
    std::vector<Step> trail;
    trail.push_back({UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/"});
    if (!trail.back().fd) return std::unexpected(last_os_error());
    // The names still to walk; those before `from_target` came from links.
    std::deque<std::string> pending = std::move(target);
    std::size_t from_target = pending.size();
    pending.insert(pending.end(), rest.begin(), rest.end());

    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        const bool linked = from_target > 0;
        if (linked) --from_target;
        if (name == "..") {
            if (trail.size() > 1) trail.pop_back();
            continue;
        }
        const Step& here = trail.back();
        UniqueFd next(::openat(here.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno != ENOENT || linked) return std::unexpected(last_os_error());
            pending.push_front(std::move(name));
            return Reached{here.path, std::move(pending)};
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return std::unexpected(last_os_error());
        if (S_ISLNK(info.st_mode)) {
            if (++links > max_links) return std::unexpected(os_error(ELOOP));
            auto link = read_link_at(here.fd.get(), name);
            if (!link) return std::unexpected(std::move(link.error()));
            if (link->starts_with('/')) trail.resize(1);
            std::deque<std::string> inner = names_of(*link);
            from_target += inner.size();
            pending.insert(pending.begin(), inner.begin(), inner.end());
            continue;
        }
        std::string path = join(here.path, name);
        if (!S_ISDIR(info.st_mode)) {
            // A file ends the walk: the names after it are the caller's to refuse.
            if (pending.empty()) return Reached{std::move(path), {}};
            if (from_target > 0) return std::unexpected(os_error(ENOTDIR));
            pending.push_front(std::move(name));
            return Reached{here.path, std::move(pending)};
        }
        trail.push_back({std::move(next), std::move(path)});
    }
    return Reached{trail.back().path, {}};
}

// The names below root that the link `name` in the walked folder and the rest of the path lead
// to: where the link and the rest lead, reached from "/", must lie in the root. The walk then goes
// again from the root's descriptor, so a change on the disk since is met there.
result<std::deque<std::string>> resolve_link(const std::string& root, int folder,
                                             const std::string& folder_path,
                                             const std::string& name, std::deque<std::string> rest,
                                             LastName last, int& links) {
    auto link = read_link_at(folder, name);
    if (!link) return std::unexpected(std::move(link.error()));
    // A last name that is acted on itself is not resolved: a link there stays the link.
    std::optional<std::string> kept;
    if (last == LastName::itself && !rest.empty()) {
        kept = std::move(rest.back());
        rest.pop_back();
    }
    std::deque<std::string> target =
        link->starts_with('/') ? std::deque<std::string>() : names_of(folder_path);
    for (std::string& inner : names_of(*link)) target.push_back(std::move(inner));
    auto reached = reach(std::move(target), std::move(rest), links);
    if (!reached) return std::unexpected(std::move(reached.error()));
    if (!is_within(reached->canonical, root)) return fail(ErrorKind::outside);

    std::deque<std::string> names =
        names_of(std::string_view(reached->canonical)
                     .substr(std::min(reached->canonical.size(), root.size())));
    names.insert(names.end(), reached->missing.begin(), reached->missing.end());
    if (kept) names.push_back(std::move(*kept));
    return names;
}

// The slow way through the names, one at a time from the root's descriptor: every folder is opened
// with O_NOFOLLOW relative to the one before it, and a link met on the way is read from its
// folder's descriptor and followed to where it and the rest of the path lead (resolve_link), which
// must lie in the root and is then walked again from the root. For a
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
result<Confined> walk_names(const ResolvedPath& path, int root, LastName last,
                            bool create_folders) {
    UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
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
            auto rest = resolve_link(path.root, folder.get(), folder_path, name, std::move(pending),
                                     last, links);
            if (!rest) return std::unexpected(std::move(rest.error()));
            pending = std::move(*rest);
            folder.reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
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
    int links = 0;
    const auto led = resolve_link(root, confined->folder.get(), confined->folder_path,
                                  confined->name, {}, LastName::follow, links);
    if (!led && led.error().kind == ErrorKind::outside) return std::unexpected(led.error());
    return confined;
}

result<Confined> open_itself(const ResolvedPath& path, int root, bool create_folders) {
    if (path.names.size() == 1) {
        UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        if (!folder) return std::unexpected(last_os_error());
        return Confined{std::move(folder), path.root, path.names.back(), UniqueFd()};
    }
    if (UniqueFd folder = open_beneath(root, relative_path(path.names, path.names.size() - 1),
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
    // The root that Vault::resolve checked, open already; a path made by hand opens its own.
    UniqueFd own_root;
    if (!path.opened_root) {
        own_root.reset(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!own_root) return std::unexpected(last_os_error());
    }
    const int root = path.opened_root ? path.opened_root.get() : own_root.get();
    if (path.names.empty()) return fail(ErrorKind::not_allowed);

    if (last == LastName::itself) {
        return judged_last_link(open_itself(path, root, create_folders), path.root);
    }
    // The usual note takes one call here where the walk takes five or more.
    if (UniqueFd entry =
            open_beneath(root, relative_path(path.names, path.names.size()), entry_flags)) {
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

#include "vault/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>

#include "vault/texts.hpp"

namespace halmo::vault {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int max_links = 40;

// How the walk meets the names of the path and of the link targets it follows. For a vault at
// /v holding a → b, b/ and out → /elsewhere:
//
//   names          last     result
//   b/n.md         any      folder /v/b, name n.md
//   a/n.md         any      a resolves to /v/b; folder /v/b, name n.md
//   a              follow   folder /v, name b (the target)
//   a              keep     folder /v, name a (the link itself)
//   out/n.md       any      refused: /elsewhere is not in /v
//   b/new/n.md     any      ENOENT at "new", or "new" made when create_folders is set
std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

result<Walked> walk_beneath(const ResolvedPath& path, LastName last, bool create_folders) {
    UniqueFd root(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(errno_text());

    UniqueFd folder(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) return std::unexpected(errno_text());
    std::string folder_path = path.root;
    std::deque<std::string> pending(path.names.begin(), path.names.end());
    int detours = 0;  // links followed and folders made, to bound the walk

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
            if (error == ENOENT && create_folders && ++detours <= max_links) {
                if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                    return std::unexpected(errno_text());
                }
                // Look again: whatever now stands under the name is judged like anything else.
                pending.push_front(std::move(name));
                continue;
            }
            return std::unexpected(system_error_text(error));
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return std::unexpected(errno_text());

        if (S_ISLNK(info.st_mode)) {
            if (++detours > max_links) return std::unexpected(system_error_text(ELOOP));
            // The target is resolved as a whole by the C library, which follows every link in
            // it. That text is only a guide: it must lie in the root, and its names are then
            // opened one by one from the root's descriptor like the page's own names.
            const std::string link = join(folder_path, name);
            const std::unique_ptr<char, decltype(&std::free)> target(
                ::realpath(link.c_str(), nullptr), &std::free);
            if (!target) return std::unexpected(errno_text());
            if (!is_within(target.get(), path.root)) {
                return std::unexpected(std::string(texts::outside));
            }
            std::string_view below(target.get());
            below.remove_prefix(std::min(below.size(), path.root.size()));
            std::deque<std::string> names;
            while (!below.empty()) {
                const std::size_t end = below.find('/');
                if (end != 0) names.emplace_back(below.substr(0, end));
                below.remove_prefix(end == std::string_view::npos ? below.size() : end + 1);
            }
            pending.insert(pending.begin(), names.begin(), names.end());
            folder.reset(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
            if (!folder) return std::unexpected(errno_text());
            folder_path = path.root;
            // A link to the root itself leaves nothing to walk: the path ends at the root.
            if (pending.empty()) return done(".", UniqueFd());
            continue;
        }

        if (is_last) return done(std::move(name), std::move(next));
        if (!S_ISDIR(info.st_mode)) return std::unexpected(system_error_text(ENOTDIR));
        folder = std::move(next);
        folder_path = join(folder_path, name);
    }
    // resolve_in_vault admits no path without a name, so the loop always returns.
    return std::unexpected(std::string(texts::not_allowed));
}

}  // namespace halmo::vault

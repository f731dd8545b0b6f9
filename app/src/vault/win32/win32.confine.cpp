// Path confinement on Windows: the canonical forms are the system's final paths in the
// extended-length form (\\?\C:\...), compared name by name without regard to case, as NTFS
// compares names; the walk goes from handle to handle.
#include <windows.h>

#include <deque>
#include <optional>

#include "base/win32/win32.file.hpp"
#include "vault/confine.hpp"
#include "vault/win32/win32.vault.hpp"

namespace halmo::vault {

namespace {

using base::win32::open_beneath;
using base::win32::Reparse;
using base::win32::to_utf8;
using base::win32::to_wide;
using base::win32::UniqueHandle;

// As Windows' own limit on reparse points followed in one lookup.
constexpr int max_links = 63;

// The names below root of a canonical path that is_within(root) admitted.
std::deque<std::wstring> names_below(std::string_view canonical, std::string_view root) {
    std::string_view below = canonical.substr(std::min(canonical.size(), root.size()));
    std::deque<std::wstring> names;
    while (!below.empty()) {
        const std::size_t end = below.find('\\');
        if (end != 0) names.push_back(to_wide(below.substr(0, end)));
        below.remove_prefix(end == std::string_view::npos ? below.size() : end + 1);
    }
    return names;
}

}  // namespace

std::string ResolvedPath::joined() const {
    std::string path = root;
    for (const auto& name : names) {
        if (!path.ends_with('\\')) path += '\\';
        path += name;
    }
    return path;
}

bool is_within(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.ends_with('\\')) root.remove_suffix(1);
    if (path.size() < root.size()) return false;
    // Ordinal comparison without case, as the file system compares names (its upper-case
    // table, not the rules of a language).
    const std::wstring head = to_wide(path.substr(0, root.size()));
    const std::wstring wide_root = to_wide(root);
    if (::CompareStringOrdinal(head.data(), static_cast<int>(head.size()), wide_root.data(),
                               static_cast<int>(wide_root.size()), TRUE) != CSTR_EQUAL) {
        return false;
    }
    // The next character decides between the root's own last name and a longer sibling name
    // that merely begins with it.
    return path.size() == root.size() || path[root.size()] == '\\';
}

// How the walk meets the names of the path. For a vault at \\?\C:\v holding the folder b, the
// junctions a → b and out → C:\elsewhere, and the file b\n.md:
//
//   names          last     result
//   b/n.md         any      folder C:\v\b, name n.md
//   a/n.md         any      a leads to C:\v\b: walked again from the root; folder C:\v\b, n.md
//   a              follow   folder C:\v\b itself, name "."
//   a              itself   folder C:\v, name a (the junction itself)
//   out/n.md       any      refused: C:\elsewhere is not in C:\v
//   out            itself   refused as well, after the walk: the junction leads out
//   b/new/n.md     any      ERROR_FILE_NOT_FOUND at "new", or "new" made with create_folders
//
// A link is judged by its own final path. Unlike the Linux walk, which judges the whole rest of
// the path resolved, a link that leads out of the vault is refused even where the names after
// it would lead back in.
namespace {

result<Confined> walk_names(const ResolvedPath& path, LastName last, bool create_folders) {
    // The root that Vault::resolve checked, open already; a path made by hand opens its own.
    UniqueHandle own_root;
    if (!path.opened_root) {
        own_root = UniqueHandle(::CreateFileW(
            to_wide(path.root).c_str(), base::win32::folder_access,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!own_root) return std::unexpected(last_win32_error());
    }
    const HANDLE root = path.opened_root ? path.opened_root.get() : own_root.get();

    const auto duplicate = [&]() -> result<UniqueHandle> {
        HANDLE copy = nullptr;
        if (::DuplicateHandle(::GetCurrentProcess(), root, ::GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS) == 0) {
            return std::unexpected(last_win32_error());
        }
        return UniqueHandle(copy);
    };
    auto first = duplicate();
    if (!first) return std::unexpected(first.error());
    UniqueHandle folder = std::move(*first);
    std::deque<std::wstring> pending;
    for (const auto& name : path.names) pending.push_back(to_wide(name));
    int links = 0;
    // The name at the front of `pending` was just made here. Should it be gone again when it is
    // looked at (another program removed it), the walk reports that rather than making it anew.
    bool made = false;

    const auto done = [&](std::wstring name, UniqueHandle entry) {
        return Confined{std::move(folder), std::move(name), std::move(entry)};
    };

    while (!pending.empty()) {
        std::wstring name = std::move(pending.front());
        pending.pop_front();
        const bool is_last = pending.empty();
        if (is_last && last == LastName::itself) return done(std::move(name), UniqueHandle());

        const ACCESS_MASK access = is_last ? FILE_READ_ATTRIBUTES : base::win32::folder_access;
        auto next = open_beneath(folder.get(), name, access, FILE_OPEN, 0);
        if (!next) {
            const auto error = next.error();
            const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
            if (missing && is_last) return done(std::move(name), UniqueHandle());
            if (missing && create_folders && !made) {
                auto created = open_beneath(folder.get(), name, FILE_READ_ATTRIBUTES, FILE_CREATE,
                                            FILE_DIRECTORY_FILE);
                if (!created && created.error() != ERROR_ALREADY_EXISTS &&
                    created.error() != ERROR_FILE_EXISTS) {
                    return std::unexpected(win32_error(created.error()));
                }
                // Look again: whatever now stands under the name is judged like anything else.
                pending.push_front(std::move(name));
                made = true;
                continue;
            }
            // A missing folder on the way is reported as Windows reports a path through one.
            return std::unexpected(win32_error(missing ? ERROR_PATH_NOT_FOUND : error));
        }
        made = false;
        const auto attributes = base::win32::attributes_of(next->get());
        if (!attributes) return std::unexpected(win32_error(attributes.error()));

        if (attributes->is_link()) {
            if (++links > max_links)
                return std::unexpected(win32_error(ERROR_CANT_RESOLVE_FILENAME));
            // The link's final path, reached from the same folder handle.
            auto target = open_beneath(folder.get(), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0,
                                       Reparse::follow);
            if (!target) return std::unexpected(win32_error(target.error()));
            const auto canonical = base::win32::final_path(target->get());
            if (!canonical) return std::unexpected(win32_error(canonical.error()));
            const std::string target_path = to_utf8(*canonical);
            if (!is_within(target_path, path.root)) return fail(ErrorKind::outside);
            // A last name that is acted on itself is not resolved: a link there stays the link.
            auto names = names_below(target_path, path.root);
            names.insert(names.end(), pending.begin(), pending.end());
            pending = std::move(names);
            auto again = duplicate();
            if (!again) return std::unexpected(again.error());
            folder = std::move(*again);
            // A path that ends at the root itself leaves nothing to walk.
            if (pending.empty()) return done(L".", UniqueHandle());
            continue;
        }

        if (is_last) return done(std::move(name), std::move(*next));
        if (!attributes->is_directory()) return std::unexpected(win32_error(ERROR_DIRECTORY));
        folder = std::move(*next);
    }
    // split_relative_path admits no path without a name, so the loop always returns.
    return fail(ErrorKind::not_allowed);
}

}  // namespace

result<Confined> open_confined(const ResolvedPath& path, LastName last, bool create_folders) {
    auto confined = walk_names(path, last, create_folders);
    if (!confined || last != LastName::itself) return confined;
    // A link under the last name is acted on itself, but one that leads out of the vault is
    // refused all the same: what the page would write or remove through it lies outside. One
    // that leads nowhere leads nowhere outside either.
    const auto target = open_beneath(confined->folder.get(), confined->name, FILE_READ_ATTRIBUTES,
                                     FILE_OPEN, 0, Reparse::follow);
    if (!target) return confined;
    const auto canonical = base::win32::final_path(target->get());
    if (!canonical) return std::unexpected(win32_error(canonical.error()));
    if (!is_within(to_utf8(*canonical), path.root)) return fail(ErrorKind::outside);
    return confined;
}

result<PinnedFolders> pin_folders(const ResolvedPath& path, HANDLE folder) {
    auto folder_path = base::win32::final_path(folder);
    if (!folder_path) return std::unexpected(win32_error(folder_path.error()));
    const std::string canonical = to_utf8(*folder_path);
    if (!is_within(canonical, path.root)) return fail(ErrorKind::outside);

    PinnedFolders pinned{{}, std::move(*folder_path)};
    UniqueHandle root(::CreateFileW(to_wide(path.root).c_str(), base::win32::folder_access,
                                    base::win32::share_no_delete, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!root) return std::unexpected(last_win32_error());
    pinned.handles.push_back(std::move(root));
    for (const auto& name : names_below(canonical, path.root)) {
        auto next =
            open_beneath(pinned.handles.back().get(), name, base::win32::folder_access, FILE_OPEN,
                         FILE_DIRECTORY_FILE, Reparse::open_itself, base::win32::share_no_delete);
        if (!next) {
            const auto error = next.error();
            // Nothing, or no folder, under a name that the final path gave a moment ago: the
            // folders were moved meanwhile.
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                error == ERROR_DIRECTORY) {
                return fail(ErrorKind::changed_elsewhere);
            }
            return std::unexpected(win32_error(error));
        }
        pinned.handles.push_back(std::move(*next));
    }
    // A final path holds no link; one here, or another folder at the end, was put there since.
    for (const auto& handle : pinned.handles) {
        const auto attributes = base::win32::attributes_of(handle.get());
        if (!attributes) return std::unexpected(win32_error(attributes.error()));
        if (!attributes->is_directory() || attributes->is_link()) {
            return fail(ErrorKind::changed_elsewhere);
        }
    }
    const auto held = base::win32::file_id(pinned.handles.back().get());
    const auto checked = base::win32::file_id(folder);
    if (!held || !checked)
        return std::unexpected(win32_error(held ? checked.error() : held.error()));
    if (*held != *checked) return fail(ErrorKind::changed_elsewhere);
    return pinned;
}

bool is_plain_win32_path(std::wstring_view path) {
    if (path.find_first_of(L"*?") != std::wstring_view::npos) return false;
    while (!path.empty()) {
        const std::size_t end = path.find(L'\\');
        const std::wstring_view name = path.substr(0, end);
        if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) return false;
        path.remove_prefix(end == std::wstring_view::npos ? path.size() : end + 1);
    }
    return true;
}

}  // namespace halmo::vault

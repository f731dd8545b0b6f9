#include "vault/store.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "vault/texts.hpp"
#include "web/utf8.hpp"

namespace halmo::vault {

namespace {

using base::UniqueFd;

// vault.json and the canonical root are worked out afresh at every command, as if nothing were
// kept. What follows only spares that work when one cheap look proves that nothing has changed
// since the last call; anything it cannot prove sends the call the long way.

// A file as one stat() sees it: which file it is, and when and how it last changed.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    explicit FileKey(const struct stat& info)
        : dev(info.st_dev),
          ino(info.st_ino),
          size(info.st_size),
          mtime(info.st_mtim),
          ctime(info.st_ctim) {}
    friend bool operator==(const FileKey& a, const FileKey& b) {
        const auto same = [](const timespec& x, const timespec& y) {
            return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
        };
        return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same(a.mtime, b.mtime) &&
               same(a.ctime, b.ctime);
    }
};

// Every change of a file sets its ctime to the time of the change, and no program can set it
// back, unlike the mtime. But two changes within one tick of the file system's clock get the
// same ctime, so a read is remembered only when the file's ctime lies well before the moment of
// the read: any change after that moment then shows as a later ctime. Two seconds cover the
// coarsest file systems (FAT keeps times in two-second steps) and the kernel's coarse clock.
constexpr time_t settle_seconds = 2;

struct ConfigMemo {
    std::string path;
    FileKey key;
    std::optional<std::string> folder;
};

// The canonical form of a stored folder text, with the folder's identity when it was taken.
struct RootMemo {
    std::string folder;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string canonical;
};

std::mutex memo_mutex;
std::optional<ConfigMemo> config_memo;
std::optional<RootMemo> root_memo;
RootLook latest_look;

// Numbers and keeps what one vault_root call found: the folder's identity, or nothing when the
// text names no existing folder. Called with memo_mutex held.
void note_look(const std::optional<std::string>& folder,
               std::optional<std::pair<dev_t, ino_t>> id) {
    latest_look = RootLook{.number = latest_look.number + 1,
                           .found = id.has_value(),
                           .folder = folder.value_or(std::string()),
                           .dev = id ? static_cast<std::uint64_t>(id->first) : 0,
                           .ino = id ? static_cast<std::uint64_t>(id->second) : 0};
}

// Whether canonical still leads, without any link, to the folder with the given identity. The
// canonical form of a folder is the one link-free absolute path to it (short of bind mounts,
// which give a folder two), so a stored text that still leads to that folder still has that
// canonical form; a folder renamed, moved, replaced or reached through a changed link fails
// here. No descriptor is kept between calls: one held open would keep the folder's file system
// from being unmounted.
bool still_canonical(const std::string& canonical, dev_t dev, ino_t ino) {
    const UniqueFd fd = open_without_links(canonical, O_PATH | O_DIRECTORY);
    struct stat info {};
    return fd && ::fstat(fd.get(), &info) == 0 && info.st_dev == dev && info.st_ino == ino;
}

// Whether canonical names the folder with the given identity, its last name no link. Links on
// the way to it are not looked for: that is left to the caller (see vault_root_for_plain_open).
bool same_folder(const std::string& canonical, dev_t dev, ino_t ino) {
    struct stat info {};
    return ::lstat(canonical.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == dev && info.st_ino == ino;
}

// The attributes of the folder that text names, links followed, or nothing when it names no
// existing folder.
std::optional<struct stat> existing_folder(const std::string& text) {
    // A NUL would cut the text short at the system call and test some other folder.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    struct stat info {};
    if (::stat(text.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return info;
}

}  // namespace

UniqueFd open_without_links(const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(O_CLOEXEC | flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    // A kernel without openat2 (before Linux 5.6) makes every caller take the long way.
    return UniqueFd(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

result<std::filesystem::path> vault_config_path(const Host& host) {
    auto dir = host.config_dir();
    if (!dir) return fail(ErrorKind::facility, std::move(dir.error()));
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) return std::unexpected(os_error(error.value()));
    return *dir / "vault.json";
}

std::optional<std::string> load_saved_folder(const Host& host) {
    const auto dir = host.config_dir();
    if (!dir) return std::nullopt;
    // Joined as text: std::filesystem's join splits the whole path into its parts, which cost
    // more than the rest of this look together.
    const std::string path = dir->native() + "/vault.json";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Every command makes sure the configuration folder exists; one that holds vault.json
        // does, so only its absence costs the look.
        (void)vault_config_path(host);
        return std::nullopt;
    }
    {
        const std::scoped_lock lock(memo_mutex);
        if (config_memo && config_memo->path == path && config_memo->key == FileKey(info)) {
            return config_memo->folder;
        }
    }

    timespec read_at{};
    (void)::clock_gettime(CLOCK_REALTIME, &read_at);  // cannot fail with a valid clock
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    std::string bytes;
    if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    if (base::read_to_end(fd.get(), bytes) != 0) return std::nullopt;
    auto folder = parse_vault_config(bytes);

    const std::scoped_lock lock(memo_mutex);
    if (S_ISREG(info.st_mode) && info.st_ctim.tv_sec + settle_seconds < read_at.tv_sec) {
        config_memo = ConfigMemo{path, FileKey(info), folder};
    } else {
        config_memo.reset();
    }
    return folder;
}

bool is_existing_folder(const std::string& text) {
    return existing_folder(text).has_value();
}

RootLook last_root_look() {
    const std::scoped_lock lock(memo_mutex);
    return latest_look;
}

namespace {

// vault_root for the folder text vault.json holds. With plain_open, a canonical root that is still
// the same folder is not proven free of links: the caller's own link-free open beneath it does.
result<std::string> root_of(const std::optional<std::string>& folder, bool plain_open) {
    if (!folder) {
        const std::scoped_lock lock(memo_mutex);
        note_look(folder, std::nullopt);
        return fail(ErrorKind::no_folder);
    }
    {
        // A picked folder is usually its own canonical form already. Then one link-free look at
        // the text proves all the rest does: that it names an existing folder, and the same one.
        const std::scoped_lock lock(memo_mutex);
        if (root_memo && root_memo->folder == *folder && root_memo->canonical == *folder &&
            (plain_open ? same_folder(root_memo->canonical, root_memo->dev, root_memo->ino)
                        : still_canonical(root_memo->canonical, root_memo->dev, root_memo->ino))) {
            note_look(folder, std::pair(root_memo->dev, root_memo->ino));
            return root_memo->canonical;
        }
    }
    const auto found = existing_folder(*folder);
    {
        const std::scoped_lock lock(memo_mutex);
        note_look(folder,
                  found ? std::optional(std::pair(found->st_dev, found->st_ino)) : std::nullopt);
    }
    if (!found) return fail(ErrorKind::folder_missing);
    const struct stat& info = *found;
    {
        const std::scoped_lock lock(memo_mutex);
        if (root_memo && root_memo->folder == *folder && root_memo->dev == info.st_dev &&
            root_memo->ino == info.st_ino &&
            still_canonical(root_memo->canonical, info.st_dev, info.st_ino)) {
            return root_memo->canonical;
        }
    }
    const std::unique_ptr<char, decltype(&std::free)> canonical(
        ::realpath(folder->c_str(), nullptr), &std::free);
    if (!canonical) return std::unexpected(last_os_error());
    std::string root(canonical.get());

    const std::scoped_lock lock(memo_mutex);
    if (still_canonical(root, info.st_dev, info.st_ino)) {
        root_memo = RootMemo{*folder, info.st_dev, info.st_ino, root};
    } else {
        root_memo.reset();
    }
    return root;
}

}  // namespace

result<std::string> vault_root(const Host& host) {
    return root_of(load_saved_folder(host), /*plain_open=*/false);
}

result<std::string> vault_root_for_plain_open(const Host& host) {
    return root_of(load_saved_folder(host), /*plain_open=*/true);
}

result<> write_config_file(const std::filesystem::path& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(last_os_error());
    if (const int error = base::write_all(fd.get(), text); error != 0) {
        return std::unexpected(os_error(error));
    }
    if (const int error = fd.close(); error != 0) return std::unexpected(os_error(error));
    return {};
}

result<std::string> vault_forget(const Host& host) {
    const auto path = vault_config_path(host);
    if (!path) return std::unexpected(path.error());
    struct stat info {};
    if (::stat(path->c_str(), &info) == 0 && ::unlink(path->c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    return "null";
}

}  // namespace halmo::vault

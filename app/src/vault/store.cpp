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
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "vault/confine.hpp"
#include "vault/memory.hpp"
#include "vault/texts.hpp"
#include "web/utf8.hpp"

namespace halmo::vault {

namespace {

using base::UniqueFd;

// vault.json and the canonical root are worked out afresh at every command, as if nothing were
// kept. What follows only spares that work when one cheap look proves that nothing has changed
// since the last call; anything it cannot prove sends the call the long way.

// Every change of a file sets its ctime to the time of the change, and no program can set it
// back, unlike the mtime. But two changes within one tick of the file system's clock get the
// same ctime, so a read is remembered only when the file's ctime lies well before the moment of
// the read: any change after that moment then shows as a later ctime. Two seconds cover the
// coarsest file systems (FAT keeps times in two-second steps) and the kernel's coarse clock.
constexpr time_t settle_seconds = 2;

// Keeps what one look at the choice found: the folder's identity, or nothing when the text names
// no existing folder.
void note_look(RootCheck* seen, const std::optional<std::string>& folder,
               std::optional<std::pair<dev_t, ino_t>> id) {
    if (seen == nullptr) return;
    *seen = RootCheck{.found = id.has_value(),
                      .folder = folder.value_or(std::string()),
                      .dev = id ? static_cast<std::uint64_t>(id->first) : 0,
                      .ino = id ? static_cast<std::uint64_t>(id->second) : 0};
}

// The entry at the absolute path, opened with flags (O_CLOEXEC is added), when no name on the
// way to it, its own included, is a link; an invalid descriptor otherwise (and on kernels before
// Linux 5.6, which lack the call). The quick proof that a path is already its own canonical form.
UniqueFd open_without_links(const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(O_CLOEXEC | flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    // A kernel without openat2 (before Linux 5.6) makes every caller take the long way.
    return UniqueFd(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

// Whether canonical still leads, without any link, to the folder with the given identity. The
// canonical form of a folder is the one link-free absolute path to it (short of bind mounts,
// which give a folder two), so a stored text that still leads to that folder still has that
// canonical form; a folder renamed, moved, replaced or reached through a changed link fails
// here. No descriptor is kept between calls: one held open would keep the folder's file system
// from being unmounted.
//
// The descriptor that proves it is handed back (invalid when the proof failed): it is the root
// that the command's confinement gate then starts from, so the root is opened once per command.
UniqueFd still_canonical(const std::string& canonical, dev_t dev, ino_t ino) {
    UniqueFd fd = open_without_links(canonical, O_PATH | O_DIRECTORY);
    struct stat info {};
    if (fd && ::fstat(fd.get(), &info) == 0 && info.st_dev == dev && info.st_ino == ino) return fd;
    return UniqueFd();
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

result<std::filesystem::path> vault_config_path(const Host& host) {
    auto dir = host.config_dir();
    if (!dir) return fail(ErrorKind::facility, std::move(dir.error()));
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) return std::unexpected(os_error(error.value()));
    return *dir / "vault.json";
}

std::optional<std::string> Vault::saved_folder() {
    const Host& host = m_host;
    Memory& memory = *m_memory;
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
        if (memory.config && memory.config->path == path && memory.config->key == FileKey(info)) {
            return memory.config->folder;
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

    if (S_ISREG(info.st_mode) && info.st_ctim.tv_sec + settle_seconds < read_at.tv_sec) {
        memory.config = ConfigMemo{path, FileKey(info), folder};
    } else {
        memory.config.reset();
    }
    return folder;
}

bool is_existing_folder(const std::string& text) {
    return existing_folder(text).has_value();
}

result<ResolvedPath> Vault::open_root(RootCheck* seen) {
    const std::optional<std::string> folder = saved_folder();
    Memory& memory = *m_memory;
    if (!folder) {
        note_look(seen, folder, std::nullopt);
        return fail(ErrorKind::no_folder);
    }
    const auto opened = [](std::string root, UniqueFd fd) {
        return ResolvedPath{.root = std::move(root), .names = {}, .opened_root = std::move(fd)};
    };
    // A picked folder is usually its own canonical form already. Then one link-free look at the
    // text proves all the rest does: that it names an existing folder, and the same one.
    if (const auto& memo = memory.root;
        memo && memo->folder == *folder && memo->canonical == *folder) {
        if (UniqueFd fd = still_canonical(memo->canonical, memo->dev, memo->ino)) {
            note_look(seen, folder, std::pair(memo->dev, memo->ino));
            return opened(memo->canonical, std::move(fd));
        }
    }
    const auto found = existing_folder(*folder);
    note_look(seen, folder,
              found ? std::optional(std::pair(found->st_dev, found->st_ino)) : std::nullopt);
    if (!found) return fail(ErrorKind::folder_missing);
    const struct stat& info = *found;
    if (const auto& memo = memory.root;
        memo && memo->folder == *folder && memo->dev == info.st_dev && memo->ino == info.st_ino) {
        if (UniqueFd fd = still_canonical(memo->canonical, info.st_dev, info.st_ino)) {
            return opened(memo->canonical, std::move(fd));
        }
    }
    const std::unique_ptr<char, decltype(&std::free)> canonical(
        ::realpath(folder->c_str(), nullptr), &std::free);
    if (!canonical) return std::unexpected(last_os_error());
    std::string root(canonical.get());

    // A root that the proof does not hold for (the folder changed between the looks) is handed
    // on as text, and the gate opens it itself.
    UniqueFd fd = still_canonical(root, info.st_dev, info.st_ino);
    if (fd) {
        memory.root = RootMemo{*folder, info.st_dev, info.st_ino, root};
    } else {
        memory.root.reset();
    }
    return opened(std::move(root), std::move(fd));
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

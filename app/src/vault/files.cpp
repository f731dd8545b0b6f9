#include "vault/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <span>

#include "base/atomic_file.hpp"
#include "base/fd.hpp"
#include "vault/folder_read.hpp"
#include "vault/fresh_times.hpp"
#include "vault/memory.hpp"
#include "web/utf8.hpp"

namespace halmo::vault {

namespace {

using base::UniqueFd;
using web::is_valid_utf8;

FileStat to_file_stat(const struct stat& info) {
    return FileStat{unix_millis(info.st_mtim), static_cast<std::uint64_t>(info.st_size)};
}

using std::chrono::nanoseconds;

constexpr __fsword_t exfat_magic = 0x2011BAB0;
constexpr __fsword_t hfs_magic = 0x4244;
constexpr __fsword_t hfs_plus_magic = 0x482B;

// The step in which the file system of the given type stores times: known for the file systems
// with coarse times, and otherwise read off the time itself, as a time in whole seconds or
// hundredths is almost never a fine clock's (ext4 with small inodes and many network and FUSE
// file systems keep whole seconds).
nanoseconds file_system_step(__fsword_t type, long nanoseconds_part) {
    using namespace std::chrono_literals;
    nanoseconds step = 0ns;
    if (type == MSDOS_SUPER_MAGIC) step = 2s;
    if (type == hfs_magic || type == hfs_plus_magic || type == ISOFS_SUPER_MAGIC) step = 1s;
    if (type == exfat_magic) step = 10ms;
    if (nanoseconds_part == 0) return std::max<nanoseconds>(step, 1s);
    if (nanoseconds_part % 10'000'000 == 0) return std::max<nanoseconds>(step, 10ms);
    return step;
}

// The tick of the coarse clock with which the kernel stamps files.
nanoseconds clock_step() {
    static const nanoseconds step = [] {
        timespec resolution{};
        if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return nanoseconds(10'000'000);
        return std::chrono::seconds(resolution.tv_sec) + nanoseconds(resolution.tv_nsec);
    }();
    return step;
}

nanoseconds now_since_1970() {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for this clock
    return std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

// Whether a write now could still give the open file the time info holds. A note written longer
// ago than the coarsest step of any file system (FAT's two seconds) is the usual one, and needs
// no look at its file system.
bool step_open_for(int fd, const struct stat& info) {
    using namespace std::chrono_literals;
    const std::uint64_t mtime = unix_millis(info.st_mtim);
    const nanoseconds now = now_since_1970();
    if (!step_open(mtime, now, time_step(2s, clock_step()))) return false;
    struct statfs system {};
    const __fsword_t type = ::fstatfs(fd, &system) == 0 ? system.f_type : MSDOS_SUPER_MAGIC;
    return step_open(mtime, now,
                     time_step(file_system_step(type, info.st_mtim.tv_nsec), clock_step()));
}

// The times handed out are noted by the note's path as the page names it beneath the root.
void note_answer(FreshTimes& handed_out, const std::string& key, int fd, const struct stat& info) {
    handed_out.answered(key, unix_millis(info.st_mtim), step_open_for(fd, info));
}

void note_content(FreshTimes& handed_out, const std::string& key, int fd, const struct stat& info,
                  std::string_view bytes) {
    handed_out.content(key, unix_millis(info.st_mtim), step_open_for(fd, info), bytes);
}

// One folder of the listing. The descriptor is handed over and closed with the folder.
void collect_in(int fd, std::string_view prefix, std::vector<VaultEntry>& out) {
    const UniqueDir dir = read_folder(UniqueFd(fd));
    if (!dir) return;
    const int dir_fd = ::dirfd(dir.get());
    std::string relative;
    // readdir() gives no way to step over a failed entry, so a failure (a null entry with errno
    // set) ends the folder like its end does; the walk thus always finishes.
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        const std::string_view raw = entry->d_name;
        // The name alone settles most entries before any look at the file system.
        if (!is_vault_name(raw, /*is_folder=*/true)) continue;

        // Links are judged by the entry itself, never by their target: d_type says DT_LNK for
        // a link, and file systems that leave the type open (DT_UNKNOWN) get an lstat.
        unsigned char type = entry->d_type;
        struct stat info {};
        bool have_info = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            have_info = true;
            type = static_cast<unsigned char>(IFTODT(info.st_mode));
        }
        if (type != DT_DIR && type != DT_REG) continue;  // links, devices, pipes, sockets
        if (type == DT_REG && !is_vault_name(raw, /*is_folder=*/false)) continue;

        relative.assign(prefix);
        if (!relative.empty()) relative += '/';
        relative += listing_name(raw);

        if (type == DT_DIR) {
            // O_NOFOLLOW: should the folder have been swapped for a link since readdir() saw
            // it, the open fails and the link is skipped like any other.
            const int sub =
                ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) collect_in(sub, relative, out);
            continue;
        }
        // Unlike the directory records of some systems, Linux's hold no size or time, so each
        // listed file costs one fstatat() relative to the open folder, without following links.
        if (!have_info && ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        out.push_back(VaultEntry{relative, unix_millis(info.st_mtim),
                                 static_cast<std::uint64_t>(info.st_size)});
    }
}

// A note is opened for reading without waiting: a pipe under a note's name would otherwise hold
// the window until some program wrote to it. Nothing is read before the type is known.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The whole content of an open file. Only a regular file is read: a folder is refused with
// EISDIR, as read() would refuse it, and a pipe, a device or a socket with EINVAL (an object
// unsuitable for reading), as it may never end.
result<std::string> read_open(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(last_os_error());
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(os_error(EINVAL));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
    if (const int error = base::read_to_end(fd, bytes); error != 0) {
        return std::unexpected(os_error(error));
    }
    return bytes;
}

// read_open, with the content remembered under the note's time as the read leaves it (a note
// written meanwhile has a later time, which the content is then not remembered under).
result<std::string> read_whole(const ResolvedPath& path, FreshTimes& handed_out) {
    const auto confined =
        open_confined(path, LastName::follow, /*create_folders=*/false, read_flags);
    if (!confined) return std::unexpected(confined.error());
    const int fd = confined->entry.get();
    auto bytes = read_open(fd);
    struct stat info {};
    if (bytes && ::fstat(fd, &info) == 0) note_content(handed_out, path.joined(), fd, info, *bytes);
    return bytes;
}

}  // namespace

void collect_markdown(const std::string& folder, std::string_view prefix,
                      std::vector<VaultEntry>& out) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    collect_in(fd, prefix, out);
}

namespace {

// The times of a listing handed out while their step was open, as note_answer notes one; each
// step is read off the time in whole milliseconds. A time handed out for good is not noted here:
// a listing of thousands of notes would look up each one, and vault_stat does it for the one note
// a page is about to write.
void note_listing(FreshTimes& handed_out, const std::string& root,
                  std::span<const VaultEntry> entries) {
    using namespace std::chrono_literals;
    const nanoseconds now = now_since_1970();
    const nanoseconds longest = time_step(2s, clock_step());  // FAT's
    std::optional<__fsword_t> type;
    for (const auto& entry : entries) {
        if (!step_open(entry.mtime, now, longest)) continue;  // the usual note, long written
        if (!type) {
            struct statfs system {};
            type = ::statfs(root.c_str(), &system) == 0 ? system.f_type : MSDOS_SUPER_MAGIC;
        }
        const long part = static_cast<long>(entry.mtime % 1000) * 1'000'000;
        if (step_open(entry.mtime, now, time_step(file_system_step(*type, part), clock_step()))) {
            handed_out.answered((root.ends_with('/') ? root : root + "/") + entry.path, entry.mtime,
                                true);
        }
    }
}

}  // namespace

void Vault::list(const std::string& root, std::vector<VaultEntry>& out) {
    const std::size_t first = out.size();
    collect_markdown(root, "", out);
    note_listing(m_memory->handed_out, root, std::span(out).subspan(first));
}

result<std::optional<FileStat>> stat_file(const ResolvedPath& path, FreshTimes& handed_out) {
    const auto confined = open_confined(path, LastName::follow);
    if (!confined) {
        // Only a path that leads out of the vault is an error; any other failure means there is
        // no file to tell of.
        if (confined.error().kind == ErrorKind::outside) return std::unexpected(confined.error());
        return std::nullopt;
    }
    // The gate has left links aside already.
    const int fd = confined->entry.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return std::nullopt;
    note_answer(handed_out, path.joined(), fd, info);
    return to_file_stat(info);
}

result<std::string> read_file_text(const ResolvedPath& path, FreshTimes& handed_out) {
    auto bytes = read_whole(path, handed_out);
    if (bytes && !is_valid_utf8(*bytes)) return fail(ErrorKind::invalid_utf8);
    return bytes;
}

result<std::string> read_file_bytes(const ResolvedPath& path, FreshTimes& handed_out) {
    return read_whole(path, handed_out);
}

result<FileStat> write_atomic(const ResolvedPath& path, std::string_view bytes,
                              WriteExpectation expected) {
    FreshTimes nothing_remembered;
    return write_atomic(path, bytes, expected, nothing_remembered);
}

result<FileStat> write_atomic(const ResolvedPath& path, std::string_view bytes,
                              WriteExpectation expected, FreshTimes& handed_out,
                              WriteAnswer answer) {
    const auto confined = open_confined(path, LastName::itself, /*create_folders=*/true);
    if (!confined) return std::unexpected(confined.error());
    const std::string& name = confined->name;
    if (name.empty() || name == ".") return fail(ErrorKind::not_allowed);

    // The gate's descriptor is O_PATH, which fsync() refuses; this one can flush the folder.
    const UniqueFd folder(
        ::openat(confined->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(last_os_error());
    // The expectation is checked in the last moment before the rename, on the folder the gate
    // checked. "Nothing" is exact: RENAME_NOREPLACE refuses in the same step that would replace.
    // A time is compared on the entry as it is then, but Linux has no rename that replaces only
    // a file of a given identity or time, so a writer that replaces the note between that look
    // and the rename (a window of one system call) still loses its note to this write. Taking a
    // lock would not close it: editors and sync clients take none. The same time may also stand
    // for two contents written within one step of the file system's clock, which handed_out
    // tells apart where it can and refuses where it cannot.
    const std::string key = path.joined();
    bool refused = false;
    base::ReplaceCondition condition;
    if (expected.kind == WriteExpectation::Kind::nothing) condition.must_not_exist = true;
    if (expected.kind == WriteExpectation::Kind::mtime) {
        condition.before_rename = [&](int dir) {
            // Links followed, as vault_stat reports a linked note's own time.
            const UniqueFd entry(::openat(dir, name.c_str(), O_PATH | O_CLOEXEC));
            struct stat info {};
            refused = !entry || ::fstat(entry.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
                      unix_millis(info.st_mtim) != expected.mtime;
            if (!refused) {
                const bool open = step_open_for(entry.get(), info);
                const auto current = [&]() -> std::optional<std::string> {
                    const UniqueFd file(::openat(dir, name.c_str(), read_flags));
                    auto read = file ? read_open(file.get()) : std::unexpected(last_os_error());
                    return read ? std::optional(std::move(*read)) : std::nullopt;
                };
                refused = !handed_out.may_replace(key, expected.mtime, open, current);
            }
            return refused ? ECANCELED : 0;
        };
    }
    const auto replaced = base::replace_file_at_if(folder.get(), name, "." + name + ".halmo-tmp",
                                                   bytes, 0666, condition);
    if (!replaced) {
        if (refused || (condition.must_not_exist && replaced.error() == EEXIST)) {
            return fail(ErrorKind::changed_elsewhere);
        }
        return std::unexpected(os_error(replaced.error()));
    }
    // The time the write gave the note, with the content it stands for, looked at in the folder
    // written to: the path is not looked up again.
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone again already (another program removed it): a page that asked for the time hears
        // why, and a write that hands nothing out has done its part.
        if (answer == WriteAnswer::time) return std::unexpected(last_os_error());
        return FileStat{};
    }
    if (S_ISREG(info.st_mode)) note_content(handed_out, key, folder.get(), info, bytes);
    if (answer == WriteAnswer::time) note_answer(handed_out, key, folder.get(), info);
    return to_file_stat(info);
}

}  // namespace halmo::vault

// Moving a note to the desktop's trash, the freedesktop.org way, through descriptors only.
//
// The note is renamed out of the folder descriptor that the confinement gate opened, never by a
// path: a folder of the path swapped for a link after the gate cannot send another file of the
// same name to the trash. The trash itself is found by the usual rules:
//
//   the note lies on                 its trash
//   the file system of the home      $XDG_DATA_HOME/Trash (else ~/.local/share/Trash)
//   another file system              <top>/.Trash/<uid> when <top>/.Trash is a folder, not a
//                                    link, with the sticky bit; else <top>/.Trash-<uid>
//
// where <top> is the root of the mount that holds the note. Each trash holds files/ and info/:
// the note's record (info/<name>.trashinfo, with the note's original path and the time) is
// created first, exclusively, and the note is then renamed to files/<name> without replacing
// anything there; a taken name gets a number. Should the rename fail, the record is removed again.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "vault/files.hpp"

namespace halmo::vault {

namespace {

using base::UniqueFd;

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Trash {
    UniqueFd files;
    UniqueFd info;
};

// The folder name in parent, made (mode 0700) when missing, opened when it is a folder of this
// user and not a link. Another user's folder under a trash's name is never used: its owner could
// read the notes put there or swap its folders.
result<UniqueFd> own_folder(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return std::unexpected(last_os_error());
    }
    UniqueFd fd(::openat(parent, name, folder_flags));
    if (!fd) return std::unexpected(last_os_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error());
    if (info.st_uid != ::getuid()) return std::unexpected(os_error(EACCES));
    return fd;
}

// files/ and info/ of the trash folder, made when missing.
result<Trash> open_trash(int trash) {
    auto files = own_folder(trash, "files");
    if (!files) return std::unexpected(std::move(files.error()));
    auto info = own_folder(trash, "info");
    if (!info) return std::unexpected(std::move(info.error()));
    return Trash{std::move(*files), std::move(*info)};
}

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute.
std::string data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return data;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : "/";
    }
    std::string path = home;
    if (!path.ends_with('/')) path += '/';
    return path + ".local/share";
}

// The device of the home trash, or of its nearest existing folder when it is not made yet.
std::optional<dev_t> home_trash_device(std::string path) {
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) return info.st_dev;
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || path.size() == 1) return std::nullopt;
        path.resize(slash == 0 ? 1 : slash);
    }
}

// The home trash, with the folders of the data home made (mode 0700) where missing.
result<Trash> home_trash(const std::string& data) {
    for (std::size_t slash = data.find('/', 1);; slash = data.find('/', slash + 1)) {
        const std::string folder = data.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(last_os_error());
        }
        if (slash == std::string::npos) break;
    }
    // The data home is the user's own choice and may be reached through links; the trash in it
    // may not be one.
    const UniqueFd home(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home) return std::unexpected(last_os_error());
    auto trash = own_folder(home.get(), "Trash");
    if (!trash) return std::unexpected(std::move(trash.error()));
    return open_trash(trash->get());
}

// Which mount an open file lies on: the mount's id where the kernel gives it, else the device
// (which two mounts of the same file system share).
std::optional<std::uint64_t> mount_of(int fd, dev_t* device) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &info) != 0) return std::nullopt;
    *device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    return (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
}

// The root folder of the mount that holds the open folder: ".." is taken from it for as long as
// that stays on the same mount.
result<UniqueFd> mount_top(int folder) {
    UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return std::unexpected(last_os_error());
    dev_t device = 0;
    const auto mount = mount_of(current.get(), &device);
    if (!mount) return std::unexpected(last_os_error());
    for (;;) {
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent) return std::unexpected(last_os_error());
        dev_t parent_device = 0;
        const auto parent_mount = mount_of(parent.get(), &parent_device);
        if (!parent_mount) return std::unexpected(last_os_error());
        struct stat here {};
        struct stat above {};
        if (::fstat(current.get(), &here) != 0 || ::fstat(parent.get(), &above) != 0) {
            return std::unexpected(last_os_error());
        }
        const bool is_root = here.st_dev == above.st_dev && here.st_ino == above.st_ino;
        if (is_root || parent_mount != mount || parent_device != device) return current;
        current = std::move(parent);
    }
}

// The trash at the top of the note's mount. $top/.Trash is shared by all users and may be used
// only as a real folder with the sticky bit, which keeps the users' folders in it their own.
result<Trash> top_trash(int folder) {
    const auto top = mount_top(folder);
    if (!top) return std::unexpected(top.error());
    const std::string uid = std::to_string(::getuid());
    if (const UniqueFd shared(::openat(top->get(), ".Trash", folder_flags)); shared) {
        struct stat info {};
        if (::fstat(shared.get(), &info) == 0 && (info.st_mode & S_ISVTX) != 0) {
            if (auto mine = own_folder(shared.get(), uid.c_str())) {
                if (auto trash = open_trash(mine->get())) return trash;
            }
        }
    }
    auto own = own_folder(top->get(), (".Trash-" + uid).c_str());
    if (!own) return std::unexpected(std::move(own.error()));
    return open_trash(own->get());
}

// The path with every byte outside the unreserved characters of URIs and "/" as %XX.
std::string percent_encoded(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

std::string trash_info(const std::string& original) {
    const time_t now = ::time(nullptr);
    struct tm local {};
    std::array<char, 32> date{};
    if (::localtime_r(&now, &local) == nullptr ||
        ::strftime(date.data(), date.size(), "%Y-%m-%dT%H:%M:%S", &local) == 0) {
        date[0] = '\0';
    }
    return "[Trash Info]\nPath=" + percent_encoded(original) + "\nDeletionDate=" + date.data() +
           "\n";
}

// The name under which the note goes to the trash on the given try: the note's own name first,
// then numbered before its extension (note.2.md, note.3.md), so that it still opens as a note.
std::string trash_name(const std::string& name, int attempt) {
    if (attempt == 1) return name;
    const std::size_t dot = name.rfind('.');
    const std::size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, stem) + "." + std::to_string(attempt) + name.substr(stem);
}

// Writes the record and moves the note; 0 or the errno of the step that failed (ENOENT when
// the note was gone, EXDEV when the trash is on another file system than the note).
int move_to(const Trash& trash, int folder, const std::string& name, const std::string& info) {
    constexpr int max_attempts = 100'000;
    for (int attempt = 1; attempt <= max_attempts; ++attempt) {
        const std::string candidate = trash_name(name, attempt);
        const std::string record = candidate + ".trashinfo";
        UniqueFd file(::openat(trash.info.get(), record.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) continue;
            return errno;
        }
        int error = base::write_all(file.get(), info);
        if (const int closed = file.close(); error == 0) error = closed;
        if (error == 0 && ::renameat2(folder, name.c_str(), trash.files.get(), candidate.c_str(),
                                      RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (error == 0) error = errno;
        (void)::unlinkat(trash.info.get(), record.c_str(), 0);  // the note stays where it was
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// The note's absolute path for its record: its folder as the kernel knows it now.
std::string original_path(const Confined& confined) {
    std::array<char, PATH_MAX> location{};
    const std::string proc = "/proc/self/fd/" + std::to_string(confined.folder.get());
    const ssize_t length = ::readlink(proc.c_str(), location.data(), location.size());
    std::string folder = length > 0 && static_cast<std::size_t>(length) < location.size()
                             ? std::string(location.data(), static_cast<std::size_t>(length))
                             : confined.folder_path;
    if (!folder.ends_with('/')) folder += '/';
    return folder + confined.name;
}

}  // namespace

result<> recycle_file(const ResolvedPath& path) {
    const auto confined = open_confined(path, LastName::itself);
    if (!confined) {
        // A folder of the path that leads out of the vault is reported; any other failure means
        // there is no file to remove.
        if (confined.error().kind == ErrorKind::outside) return std::unexpected(confined.error());
        return {};
    }
    const int folder = confined->folder.get();
    const std::string& name = confined->name;
    // Folders stay, and so do links to folders; a link that leads nowhere counts as no file.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, 0) != 0 || S_ISDIR(info.st_mode)) return {};

    const std::string record = trash_info(original_path(*confined));
    struct stat here {};
    if (::fstat(folder, &here) != 0) return std::unexpected(last_os_error());
    const std::string data = data_home();
    int error = EXDEV;
    if (home_trash_device(data + "/Trash") == here.st_dev) {
        auto trash = home_trash(data);
        if (!trash) return std::unexpected(std::move(trash.error()));
        error = move_to(*trash, folder, name, record);
    }
    // The same device may still be another mount (a bind mount of a folder in the home), which
    // rename refuses to cross: such a note goes to its own mount's trash as well.
    if (error == EXDEV) {
        auto trash = top_trash(folder);
        if (!trash) return std::unexpected(std::move(trash.error()));
        error = move_to(*trash, folder, name, record);
    }
    if (error == 0 || error == ENOENT) return {};  // gone already counts as removed
    return std::unexpected(os_error(error));
}

}  // namespace halmo::vault

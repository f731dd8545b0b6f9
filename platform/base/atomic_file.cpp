#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fd.hpp"

namespace base {

namespace {

// Moves the temporary onto a name that must be free, in one step: RENAME_NOREPLACE, or, on a
// file system without it, a hard link (which never replaces either) and the temporary's removal.
int rename_no_replace(int folder, const std::string& temp_name, const std::string& name) {
    if (::renameat2(folder, temp_name.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(folder, temp_name.c_str(), folder, name.c_str(), 0) != 0) return errno;
    (void)::unlinkat(folder, temp_name.c_str(), 0);  // the note is in place; a leftover is harmless
    return 0;
}

}  // namespace

std::expected<void, int> replace_file_at(int folder, const std::string& name,
                                         const std::string& temp_name, std::string_view bytes,
                                         mode_t mode) {
    return replace_file_at_if(folder, name, temp_name, bytes, mode, {});
}

std::expected<void, int> replace_file_at_if(int folder, const std::string& name,
                                            const std::string& temp_name, std::string_view bytes,
                                            mode_t mode, const ReplaceCondition& condition) {
    // A leftover temporary of a crashed write goes first, and so does anything planted under
    // its name: creating with O_EXCL | O_NOFOLLOW never writes through a link.
    (void)::unlinkat(folder, temp_name.c_str(), 0);  // a failure shows in the create below
    UniqueFd file(::openat(folder, temp_name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) return std::unexpected(errno);

    // From here the temporary is ours, and no failure leaves it behind.
    const auto fail = [&](int error) -> std::expected<void, int> {
        file.reset();
        (void)::unlinkat(folder, temp_name.c_str(), 0);  // best effort; the error is the news
        return std::unexpected(error);
    };
    struct stat old {};
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(file.get(), old.st_mode & 07777) != 0) {
        return fail(errno);
    }
    if (const int error = write_all(file.get(), bytes); error != 0) return fail(error);
    // The data must be on the disk before the rename makes it the file; otherwise a power cut
    // can leave the name pointing at an empty or partial file.
    if (::fsync(file.get()) != 0) return fail(errno);
    if (const int error = file.close(); error != 0) return fail(error);
    if (condition.before_rename) {
        if (const int refused = condition.before_rename(folder); refused != 0) {
            return fail(refused);
        }
    }
    if (condition.must_not_exist) {
        if (const int error = rename_no_replace(folder, temp_name, name); error != 0) {
            return fail(error);
        }
    } else if (::renameat(folder, temp_name.c_str(), folder, name.c_str()) != 0) {
        return fail(errno);
    }
    // And the rename itself must reach the disk before the caller calls the file saved.
    if (::fsync(folder) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t mode) {
    const std::filesystem::path folder_path = path.parent_path();
    if (!folder_path.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder_path, error);
        if (error) return std::unexpected(error.value());
    }
    const UniqueFd folder(::open(folder_path.empty() ? "." : folder_path.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(errno);
    const std::string name = path.filename().string();
    return replace_file_at(folder.get(), name, "." + name + ".tmp", bytes, mode);
}

}  // namespace base

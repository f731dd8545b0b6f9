#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fd.hpp"

namespace base {

std::expected<void, int> replace_file_at(int folder, const std::string& name,
                                         const std::string& temp_name, std::string_view bytes,
                                         mode_t mode) {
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
    if (::renameat(folder, temp_name.c_str(), folder, name.c_str()) != 0) return fail(errno);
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

#include "gtk.download_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fd.hpp"
#include "base/glib.hpp"
#include "shell/download_name.hpp"

namespace shell::gtk {

std::expected<std::string, int> reserve_download_name(int folder, std::string_view name) {
    for (int n = 0; n <= max_download_number; ++n) {
        std::string candidate = n == 0 ? std::string(name) : numbered_name(name, n);
        base::UniqueFd file(::openat(folder, candidate.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file) {
            if (const int error = file.close(); error != 0) {
                return std::unexpected(error);
            }
            return candidate;
        }
        if (errno != EEXIST) {
            return std::unexpected(errno);
        }
    }
    return std::unexpected(EEXIST);
}

std::expected<std::filesystem::path, int> download_folder() {
    std::filesystem::path folder;
    if (const gchar* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg != nullptr) {
        folder = xdg;
    } else {
        // No user-dirs entry: the name the desktop itself would have made, in the home folder,
        // rather than the home folder itself, which fills up with stray files.
        folder = std::filesystem::path(g_get_home_dir()) / "Downloads";
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(error.value());
    }
    return folder;
}

}  // namespace shell::gtk

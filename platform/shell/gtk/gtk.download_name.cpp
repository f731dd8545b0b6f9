#include "gtk.download_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fd.hpp"
#include "base/glib.hpp"

namespace shell::gtk {
namespace {

using base::glib::gchar_ptr;

// Room for " (9999)" below NAME_MAX (255 bytes on the file systems of a desktop).
constexpr std::size_t max_name_bytes = 240;
constexpr int max_number = 9999;

bool is_trimmed(char c) {
    return c == '.' || c == ' ';
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    text.resize(end);
    return text;
}

}  // namespace

std::string plain_download_name(std::string_view suggested, std::string_view fallback) {
    if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            name += c;
        }
    }
    const gchar_ptr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    name = valid.get();
    std::size_t first = 0;
    while (first < name.size() && is_trimmed(name[first])) {
        ++first;
    }
    std::size_t last = name.size();
    while (last > first && is_trimmed(name[last - 1])) {
        --last;
    }
    name = name.substr(first, last - first);
    if (name.size() > max_name_bytes) {
        // Keeps the extension, which tells the desktop what the file is.
        const std::size_t dot = name.rfind('.');
        const std::string extension =
            dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
        name = cut_utf8(name.substr(0, name.size() - extension.size()),
                        max_name_bytes - extension.size()) +
               extension;
    }
    return name.empty() ? std::string(fallback) : name;
}

std::string numbered_name(std::string_view name, int n) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        dot = name.size();
    }
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
           std::string(name.substr(dot));
}

std::expected<std::string, int> reserve_download_name(int folder, std::string_view name) {
    for (int n = 0; n <= max_number; ++n) {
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

/*
 * Wraps the system calls for reading folders and watching them through open descriptors, using
 * /proc paths because inotify_add_watch takes a path and no descriptor.
 */
#include "vault/inotify.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "web/utf8.hpp"

namespace halmo::vault {

UniqueDir read_folder(base::UniqueFd fd) {
    UniqueDir dir(::fdopendir(fd.get()));
    if (dir) (void)fd.release();  // the DIR owns the descriptor now
    return dir;
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

base::UniqueFd new_inotify() {
    return base::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

int watch_open_folder(int inotify, int fd, std::uint32_t mask) {
    // The path ends in a link, so IN_DONT_FOLLOW in mask would keep the watch off the folder; in
    // watch_entry_in it affects only the entry.
    return ::inotify_add_watch(inotify, descriptor_path(fd).c_str(), mask);
}

int watch_entry_in(int inotify, int folder_fd, const char* name, std::uint32_t mask) {
    return ::inotify_add_watch(inotify, (descriptor_path(folder_fd) + "/" + name).c_str(), mask);
}

std::string listing_name(std::string_view raw) {
    return web::is_valid_utf8(raw) ? std::string(raw) : web::to_utf8_lossy(raw);
}

}  // namespace halmo::vault

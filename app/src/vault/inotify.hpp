// What the vault's two users of inotify share: the kept listing's watch (files.cpp) and the
// change watch (watch_inotify.cpp). Both read folders through descriptors, watch the folder a
// descriptor holds whatever its path has become, and name entries as the listing does.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/fd.hpp"

namespace halmo::vault {

struct DirClose {
    void operator()(DIR* dir) const { (void)::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirClose>;

// The folder open as fd, for readdir(); the DIR owns the descriptor from then on, and on failure
// the descriptor is closed (errno tells why).
[[nodiscard]] UniqueDir read_folder(base::UniqueFd fd);

// The path under which /proc shows the open descriptor fd, as the kernel knows it now.
[[nodiscard]] std::string descriptor_path(int fd);

// A new inotify instance, non-blocking, closed on exec.
[[nodiscard]] base::UniqueFd new_inotify();

// Watches the folder open as fd (or the entry name in it) with mask: the watch goes on what the
// descriptor holds, not on whatever a path names by then. The watch descriptor, or -1 with errno.
[[nodiscard]] int watch_open_folder(int inotify, int fd, std::uint32_t mask);
[[nodiscard]] int watch_entry_in(int inotify, int folder_fd, const char* name, std::uint32_t mask);

// A name as the listing writes it: as it is when it is UTF-8, else made so.
[[nodiscard]] std::string listing_name(std::string_view raw);

}  // namespace halmo::vault

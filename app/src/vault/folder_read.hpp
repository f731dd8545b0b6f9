// What the listing (files.cpp) and the Linux change watch (watch_inotify.cpp) share: folders read
// through descriptors, and entries named as the listing names them.
#pragma once

#include <dirent.h>

#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/unique_resource.hpp"

namespace halmo::vault {

struct DirClose {
    void operator()(DIR* dir) const { (void)::closedir(dir); }
};
using UniqueDir = base::unique_resource<DIR*, DirClose>;

// The folder open as fd, for readdir(); the DIR owns the descriptor from then on, and on failure
// the descriptor is closed (errno tells why).
[[nodiscard]] UniqueDir read_folder(base::UniqueFd fd);

// A name as the listing writes it: as it is when it is UTF-8, else made so.
[[nodiscard]] std::string listing_name(std::string_view raw);

}  // namespace halmo::vault

// Where a download that a page starts is saved on Linux (its name: shell/download_name.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/download_name.hpp"

namespace shell::gtk {

// Creates a new, empty file in the open folder under the name, or under the first numbered name
// that is free: exclusively, so that no file is ever overwritten, even by a race with another
// program; never through a link. Answers the name taken, or the errno of the failure.
[[nodiscard]] std::expected<std::string, int> reserve_download_name(int folder,
                                                                    std::string_view name);

// The user's download folder (XDG user dirs), else "Downloads" in the home folder; created when
// missing.
[[nodiscard]] std::expected<std::filesystem::path, int> download_folder();

}  // namespace shell::gtk

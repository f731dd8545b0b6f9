// The navigation policy of both windows.
#pragma once

#include <functional>
#include <string_view>

#include "web/url.hpp"

namespace halmo {

using Opener = std::function<void(std::string_view url)>;

// The scheme under which the shell serves the program's own pages (the offline page), on the
// shell's asset host.
inline constexpr std::string_view asset_scheme = "halmo-asset";

// True lets the navigation proceed; false cancels it, after handing at most one URL to open.
// Pure apart from the call of open.
[[nodiscard]] bool allow_navigation(const web::Url& target, std::string_view base,
                                    const Opener& open);

}  // namespace halmo

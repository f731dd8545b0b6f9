// The navigation policy of both windows.
#pragma once

#include <string_view>

#include "shell/navigation.hpp"
#include "web/url.hpp"

namespace halmo {

// The scheme under which the shell serves the program's own pages (the offline page), on the
// shell's asset host.
inline constexpr std::string_view asset_scheme = "halmo-asset";

// Whether the navigation proceeds, or is cancelled with at most one URL for the default handler.
[[nodiscard]] shell::NavigationVerdict allow_navigation(const web::Url& target,
                                                        std::string_view base);

}  // namespace halmo

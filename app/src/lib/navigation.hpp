// The navigation policy of both windows.
#pragma once

#include <functional>
#include <string_view>

#include "web/url.hpp"

namespace halmo {

using Opener = std::function<void(std::string_view url)>;

// True lets the navigation proceed; false cancels it, after handing at most one URL to open.
// Pure apart from the call of open.
[[nodiscard]] bool allow_navigation(const web::Url& target, std::string_view base,
                                    const Opener& open);

}  // namespace halmo

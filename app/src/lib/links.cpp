#include "lib/links.hpp"

#include <array>
#include <utility>

#include "lib/route.hpp"
#include "lib/service.hpp"

namespace halmo {

LaunchOption launch_option(const std::vector<std::string>& args) {
    static constexpr std::array<std::pair<std::string_view, LaunchOption>, 4> options{{
        {"--new-memo", LaunchOption::new_memo},
        {"--quick-memo", LaunchOption::quick_memo},
        {"--background", LaunchOption::background},
        {"--settings", LaunchOption::settings},
    }};
    if (args.size() != 2) {
        return LaunchOption::none;
    }
    for (const auto& [text, option] : options) {
        if (args[1] == text) {
            return option;
        }
    }
    return LaunchOption::none;
}

std::string first_page(const std::optional<std::vector<std::string>>& current_link,
                       std::string_view base) {
    // A sign-in return is taken only for a sign-in that the running copy started, and a copy that
    // is only starting has started none.
    if (current_link && !current_link->empty() && !is_sign_in_return(current_link->front())) {
        if (std::optional<std::string> route = route_for_link(current_link->front(), base)) {
            return std::move(*route);
        }
    }
    return home_route(base);
}

}  // namespace halmo

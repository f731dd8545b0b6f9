// Links of the program's own scheme and what a launch's arguments ask for. Pure: the
// application acts on the answers (app.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halmo {

// The in-app route of a halmo link, or nullopt when the link is unusable.
[[nodiscard]] std::optional<std::string> route_for_link(std::string_view link,
                                                        std::string_view base);

// What a launch asks for besides a link; only an argument list of exactly [program, option]
// asks for anything.
enum class LaunchOption {
    none,
    new_memo,    // --new-memo: the main window on a new memo
    quick_memo,  // --quick-memo: toggle the quick memo
    background,  // --background: nothing shown; tray and shortcut only
};
[[nodiscard]] LaunchOption launch_option(const std::vector<std::string>& args);

// The first page of the main window: the route of the link the program was started with, else
// the home route.
[[nodiscard]] std::string first_page(const std::optional<std::vector<std::string>>& current_link,
                                     std::string_view base);

}  // namespace halmo

// What a launch's arguments ask for, and the main window's first page. Pure: the application
// acts on the answers (app.hpp). The route of a link is route.hpp's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halmo {

// What a launch asks for besides a link; only an argument list of exactly [program, option]
// asks for anything.
enum class LaunchOption {
    none,
    new_memo,    // --new-memo: the main window on a new memo
    quick_memo,  // --quick-memo: toggle the quick memo
    background,  // --background: nothing shown; tray and shortcut only
    settings,    // --settings: the settings file opened in the editor; no window shown
};
[[nodiscard]] LaunchOption launch_option(const std::vector<std::string>& args);

// The first page of the main window: the route of the link the program was started with, else
// the home route. A sign-in return link goes home too: this copy has started no sign-in.
[[nodiscard]] std::string first_page(const std::optional<std::vector<std::string>>& current_link,
                                     std::string_view base);

}  // namespace halmo

// The desktop entry that makes this program the handler of its link scheme for the current user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell::gtk {

// One argument of an Exec line, quoted so that a desktop environment hands it to the program
// unchanged: always in double quotes, with the quote-level escapes for '"', '`', '$' and '\',
// "%%" for '%', and then the string-value escapes of the key file (each '\' doubled, control
// characters as \n, \t, \r).
[[nodiscard]] std::string quote_exec_argument(std::string_view argument);

// The whole entry: an application of that name that is not shown in menus, runs without a
// terminal, takes one URL of the scheme as its argument, and offers the actions.
[[nodiscard]] std::string scheme_handler_entry(
    std::string_view name, std::string_view executable, std::string_view scheme,
    const std::vector<Options::DesktopAction>& actions = {});

}  // namespace shell::gtk

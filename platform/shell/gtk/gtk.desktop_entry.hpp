// The desktop entry that makes this program the handler of its link scheme for the current user,
// and the entry that a system install of the program brings along.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/login_start.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

// A string value of the key file, with its escapes: each '\' doubled, control characters as \n,
// \t, \r, and a leading space as \s.
[[nodiscard]] std::string key_file_string(std::string_view text);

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

// The entry named `desktop_id` that the desktop finds first in the applications folders of
// `data_dirs` (the system's data folders, where a package installs it), when its Exec starts the
// program at `executable`: the program then runs from its installed place. A bare program name in
// Exec is looked up in PATH, as the desktop does when it launches the entry.
[[nodiscard]] std::optional<std::filesystem::path> installed_entry(
    const std::vector<std::filesystem::path>& data_dirs, std::string_view desktop_id,
    const std::filesystem::path& executable);

// Whether the file at `path` is, byte for byte, the entry that scheme_handler_entry writes for
// this name, scheme and actions and the program its Exec names: one that a run from a build left
// behind.
[[nodiscard]] bool is_scheme_handler_entry(const std::filesystem::path& path, std::string_view name,
                                           std::string_view scheme,
                                           const std::vector<Options::DesktopAction>& actions = {});

// The entry in the user's autostart folder that starts the program at login with the argument.
[[nodiscard]] std::string autostart_entry(std::string_view name, std::string_view executable,
                                          std::string_view argument, std::string_view icon);

// What the autostart entry at `path` is: present, starting the program at `executable` with the
// one argument as it stands, and whether the user turned it off with the desktop's tool (Hidden
// set, or GNOME's X-GNOME-Autostart-enabled cleared). A file that is no readable entry is present
// and not current.
[[nodiscard]] LoginEntry autostart_state(const std::filesystem::path& path,
                                         const std::filesystem::path& executable,
                                         std::string_view argument);

}  // namespace shell::gtk

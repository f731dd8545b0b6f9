// The settings file applied to the running program: read at start-up, watched while the program
// runs, each change applied at once, and whatever cannot be applied said once, with the value in
// force before kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/settings.hpp"
#include "shell/shell.hpp"

namespace halmo {

// The launch argument of a start at login.
inline constexpr std::string_view login_argument = "--background";

class SettingsKeeper {
public:
    // Start-up, before any window: the file is watched; for `halmo --settings` it is opened in
    // the editor (the way out of a start that fails next); then it is read, and the quick memo's
    // combination (the built-in one when the file has none or cannot be used) is taken. The
    // error is the whole start-up message: the program does not run without its shortcut, and
    // the message names the member of the file that changes it.
    shell::result<> start(shell::App& app);
    // Start-up, once the tray is there: the start at login made to agree, and what was wrong
    // with the file said.
    void started(shell::App& app);
    // The file changed (or may have): what it now says is applied, what cannot be is said.
    void reload(shell::App& app);

private:
    // Applies the start at login when it asks for something it did not ask for before.
    void apply_login(shell::App& app, std::optional<bool> wanted);
    // Says the problems found, once: the same report twice in a row is said once, on standard
    // error and as a desktop notification.
    void report(shell::App& app);

    std::filesystem::path m_file;       // empty while the configuration folder is unknown
    std::optional<bool> m_start_login;  // what the file said at start-up, applied once started
    std::optional<bool> m_login;        // the start at login last applied
    bool m_login_applied = false;       // whether m_login has been acted on
    std::vector<std::string> m_problems;
    std::string m_last_report;
};

// `halmo --settings`: opens the settings file in the user's editor, writing it with the defaults
// first when there is none. A failure is said on standard error; nothing else depends on it.
void open_settings(shell::App& app);

}  // namespace halmo

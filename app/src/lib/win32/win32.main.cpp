// The Windows program's entry. A later launch (a halmo link, `halmo --quick-memo`) finds the
// running copy, hands its arguments over and ends here, before anything else could fail; the
// running copy reads the compiled manifest, makes the registrations, checks the service address
// and hands everything to the shell. Standard output belongs to the smoke-test line alone; the
// messages go to standard error, which only a caller that captures it sees (a GUI program has
// no console).
#include <windows.h>

#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/build_config.hpp"
#include "lib/startup.hpp"
#include "shell/win32/win32.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::string> args = shell::win32::command_line_args();

    auto instance = shell::win32::claim_instance(halmo::build::app_id, args);
    if (!instance) {
        halmo::complain(std::string(halmo::startup_failure) + ": " + instance.error());
        return halmo::startup_failure_status;
    }
    if (*instance == nullptr) {
        return 0;
    }

    auto options = halmo::startup_options();
    if (!options) {
        halmo::complain(options.error().line);
        return options.error().status;
    }

    const auto status = shell::win32::run(**instance, std::move(*options), args);
    if (!status) {
        const shell::win32::StartupError& error = status.error();
        if (error.stage == shell::win32::StartupError::Stage::build) {
            halmo::complain(std::string(halmo::startup_failure) + ": " + error.text);
        } else {
            halmo::complain(error.text);
        }
        return halmo::startup_failure_status;
    }
    return *status;
}

// The Windows program's entry. A later launch (a halmo link, `halmo --quick-memo`) finds the
// running copy, hands its arguments over and ends here, before anything else could fail; the
// running copy does what it does with every backend (running_copy.hpp). Standard output belongs
// to the smoke-test line alone; the messages go to standard error, which only a caller that
// captures it sees (a GUI program has no console).
#include <windows.h>

#include <string>
#include <vector>

#include "lib/build_config.hpp"
#include "lib/running_copy.hpp"
#include "lib/startup.hpp"
#include "shell/win32/win32.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::string> args = shell::win32::command_line_args();

    auto instance = shell::claim_instance(halmo::build::app_id, args);
    if (!instance) {
        halmo::complain(std::string(halmo::startup_failure) + ": " + instance.error().text);
        return halmo::startup_failure_status;
    }
    if (*instance == nullptr) {
        return 0;
    }
    return halmo::run_running_copy(**instance, args);
}

// The Windows program's entry. A later launch (a halmo link, `halmo --quick-memo`) finds the
// running copy, hands its arguments over and ends here, before anything else could fail; the
// running copy does what it does with every backend (running_copy.hpp). Standard output belongs
// to the smoke-test line alone; the messages go to standard error, which only a caller that
// captures it sees (a GUI program has no console).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/build_config.hpp"
#include "lib/running_copy.hpp"
#include "lib/startup.hpp"
#include "shell/win32/win32.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The smoke-test line ends in a line feed alone, the same bytes as on every other system,
    // which the C runtime's text mode would write as CR LF. Without a standard output (nobody
    // captures it) there is nothing to set.
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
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

// The running copy's steps, the same with every backend: read the compiled manifest, make the
// registrations, check the service address, and hand everything to the shell; a failure is said
// once, on standard error. Inline, for the one program entry of each backend that calls it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/startup.hpp"
#include "shell/backend.hpp"

namespace halmo {

// The running copy's exit status.
inline int run_running_copy(shell::Instance& instance, const std::vector<std::string>& args) {
    auto options = startup_options();
    if (!options) {
        complain(options.error().line);
        return options.error().status;
    }
    const auto status = shell::run(instance, std::move(*options), args);
    if (!status) {
        const shell::StartupError& error = status.error();
        // A failure of the shell while building names the start; the start-up hook's own error
        // is a whole sentence already.
        complain(error.stage == shell::StartupError::Stage::build
                     ? std::string(startup_failure) + ": " + error.text
                     : error.text);
        return startup_failure_status;
    }
    return *status;
}

}  // namespace halmo

// The second stage of the program, loaded by the first (main.cpp) once it knows it is the
// running copy: read the compiled manifest, make the registrations, check the service address,
// and hand everything to the desktop shell.
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/startup.hpp"
#include "lib/window_main.hpp"
#include "shell/gtk/gtk.hpp"

extern "C" int halmo_window_main(shell::gtk::Instance& instance,
                                 const std::vector<std::string>& args) {
    auto options = halmo::startup_options();
    if (!options) {
        halmo::complain(options.error().line);
        return options.error().status;
    }

    const auto status = shell::gtk::run(instance, std::move(*options), args);
    if (!status) {
        const shell::gtk::StartupError& error = status.error();
        if (error.stage == shell::gtk::StartupError::Stage::build) {
            halmo::complain(std::string(halmo::startup_failure) + ": " + error.text);
        } else {
            halmo::complain(error.text);
        }
        return halmo::startup_failure_status;
    }
    return *status;
}

// The second stage of the program, loaded by the first (main.cpp) once it knows it is the
// running copy: read the compiled manifest, make the registrations, check the service address,
// and hand everything to the desktop shell.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/window_main.hpp"
#include "shell/gtk/gtk.hpp"

namespace {

// Standard output belongs to the smoke-test line alone; every message goes to standard error.
void complain(const std::string& line) {
    const std::string text = line + "\n";
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

extern "C" int halmo_window_main(shell::gtk::Instance& instance,
                                 const std::vector<std::string>& args) {
    auto options = halmo::startup_options();
    if (!options) {
        complain(options.error().line);
        return options.error().status;
    }

    const auto status = shell::gtk::run(instance, std::move(*options), args);
    if (!status) {
        const shell::gtk::StartupError& error = status.error();
        if (error.stage == shell::gtk::StartupError::Stage::build) {
            complain(std::string(halmo::startup_failure) + ": " + error.text);
        } else {
            complain(error.text);
        }
        return halmo::startup_failure_status;
    }
    return *status;
}

// The second stage of the program, loaded by the first (main.cpp) once it knows it is the
// running copy: read the compiled manifest, make the registrations, check the service address,
// and hand everything to the desktop shell.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/manifest.hpp"
#include "lib/service.hpp"
#include "lib/window_main.hpp"
#include "shell/gtk/gtk.hpp"

namespace {

constexpr int manifest_failure_status = 101;

// Standard output belongs to the smoke-test line alone; every message goes to standard error.
void complain(const std::string& line) {
    const std::string text = line + "\n";
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

extern "C" int halmo_window_main(shell::gtk::Instance& instance,
                                 const std::vector<std::string>& args) {
    auto manifest = halmo::parse_manifest(halmo::embedded_manifest());
    if (!manifest) {
        complain("application manifest: " + manifest.error());
        return manifest_failure_status;
    }

    auto options = halmo::make_options(std::move(*manifest));
    if (!options) {
        complain(options.error());
        return halmo::startup_failure_status;
    }

    if (const auto checked = halmo::check_base_url(halmo::base_url()); !checked) {
        complain(checked.error());
        return halmo::startup_failure_status;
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

// The program entry: hand over to a running copy if there is one; otherwise read the compiled
// manifest, make the registrations, check the service address, and hand everything to the
// desktop shell.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/build_config.hpp"
#include "lib/manifest.hpp"
#include "lib/service.hpp"
#include "shell/gtk/gtk.hpp"

namespace {

constexpr std::string_view startup_failure = "할모를 시작하지 못했습니다";
constexpr int manifest_failure_status = 101;
constexpr int startup_failure_status = 1;

// Standard output belongs to the smoke-test line alone; every message goes to standard error.
void complain(const std::string& line) {
    const std::string text = line + "\n";
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);

    // A later launch hands over and ends here, before anything else could fail: it needs no
    // display, no manifest and no usable HALMO_URL, only the running copy.
    auto instance = shell::gtk::claim_instance(halmo::build::app_id, args);
    if (!instance) {
        complain(std::string(startup_failure) + ": " + instance.error());
        return startup_failure_status;
    }
    if (*instance == nullptr) {
        return 0;
    }
    if (!shell::gtk::has_session_bus(**instance)) {
        // Without a session bus every launch becomes a running copy; say so once, since a second
        // copy may now run beside this one.
        complain("halmo: no D-Bus session bus; single instance cannot be guaranteed");
    }

    auto manifest = halmo::parse_manifest(halmo::embedded_manifest());
    if (!manifest) {
        complain("application manifest: " + manifest.error());
        return manifest_failure_status;
    }

    auto options = halmo::make_options(std::move(*manifest));
    if (!options) {
        complain(options.error());
        return startup_failure_status;
    }

    if (const auto checked = halmo::check_base_url(halmo::base_url()); !checked) {
        complain(checked.error());
        return startup_failure_status;
    }

    const auto status = shell::gtk::run(std::move(*instance), std::move(*options), args);
    if (!status) {
        const shell::gtk::StartupError& error = status.error();
        if (error.stage == shell::gtk::StartupError::Stage::build) {
            complain(std::string(startup_failure) + ": " + error.text);
        } else {
            complain(error.text);
        }
        return startup_failure_status;
    }
    return *status;
}

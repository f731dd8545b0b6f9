// The program entry: read the compiled manifest, make the registrations, check the service
// address, and hand everything to the desktop shell.
#include <cstdio>
#include <string>

#include "lib/app.hpp"
#include "lib/manifest.hpp"
#include "lib/service.hpp"
#include "shell/gtk/gtk.hpp"

namespace {

constexpr int manifest_failure_status = 101;
constexpr int startup_failure_status = 1;

// Standard output belongs to the smoke-test line alone; every message goes to standard error.
void complain(const std::string& line) {
    const std::string text = line + "\n";
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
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

    const auto status = shell::gtk::run(std::move(*options), argc, argv);
    if (!status) {
        const shell::gtk::StartupError& error = status.error();
        if (error.stage == shell::gtk::StartupError::Stage::build) {
            complain("할모를 시작하지 못했습니다: " + error.text);
        } else {
            complain(error.text);
        }
        return startup_failure_status;
    }
    return *status;
}

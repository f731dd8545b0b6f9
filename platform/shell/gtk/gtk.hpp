// The Linux backend of the shell: GTK 3, WebKitGTK 4.1, GIO, D-Bus, X11.
#pragma once

#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace shell::gtk {

struct StartupError {
    enum class Stage { build, setup } stage;
    std::string text;
};

// Builds the application from the options and runs its event loop until an exit request; returns
// the exit status. A later launch hands its command line to the running copy and returns 0.
// Failures while building (the shortcut taken, no display, ...) or in the start-up hook come back
// as errors, with no window or tray icon left behind.
[[nodiscard]] std::expected<int, StartupError> run(Options options, int argc, char** argv);

}  // namespace shell::gtk

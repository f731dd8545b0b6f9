// The Linux backend of the shell: GTK 3, WebKitGTK 4.1, GIO, D-Bus, X11.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell::gtk {

class Instance;
struct InstanceDeleter {
    void operator()(Instance* instance) const noexcept;
};
using InstanceHandle = std::unique_ptr<Instance, InstanceDeleter>;

// The first step of every launch, before anything else of the program runs and with nothing
// but the session bus: claims the application identifier. When another copy holds it, the
// launch's argument list, exactly as given, goes to that copy, which has taken it when this
// returns; the result is then empty and the launch is done. Without a session bus every launch
// becomes a running copy (has_session_bus tells).
[[nodiscard]] std::expected<InstanceHandle, std::string> claim_instance(
    std::string_view app_id, const std::vector<std::string>& args);
[[nodiscard]] bool has_session_bus(const Instance& instance);

struct StartupError {
    enum class Stage { build, setup } stage;
    std::string text;
};

// Builds the application of the running copy (the instance claimed first)
// from the options and its own argument list, and runs its event loop until an exit request;
// returns the exit status. Failures while building (the shortcut taken, no display, ...) or in
// the start-up hook come back as errors, with no window or tray icon left behind.
[[nodiscard]] std::expected<int, StartupError> run(Instance& instance, Options options,
                                                   const std::vector<std::string>& args);

}  // namespace shell::gtk

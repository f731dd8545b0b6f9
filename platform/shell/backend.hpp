// The face every backend shows the program's entry: the single-instance claim and the run of the
// running copy. Each backend implements it once (gtk/, win32/); the build picks the backend.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell.hpp"

namespace shell {

// The running copy's claim on the application identifier; the backend's own.
class Instance;
struct InstanceDeleter {
    void operator()(Instance* instance) const noexcept;
};
using InstanceHandle = std::unique_ptr<Instance, InstanceDeleter>;

// The first step of every launch, before anything else of the program runs: claims the
// application identifier in the user's session. When another copy holds it, the launch's
// argument list, exactly as given, and its working directory go to that copy, which has taken
// them when this returns; the result is then empty and the launch is done.
[[nodiscard]] result<InstanceHandle> claim_instance(std::string_view app_id,
                                                    const std::vector<std::string>& args);

struct StartupError {
    enum class Stage { build, setup } stage;
    std::string text;
};

// Builds the application of the running copy (the instance claimed first) from the options and
// its own argument list, and runs its event loop until an exit request; returns the exit status.
// Failures while building (no display, no web view, ...) or in the start-up hook (which takes
// the shortcut, and may find it taken) come back as errors, with no window or tray icon left
// behind.
[[nodiscard]] std::expected<int, StartupError> run(Instance& instance, Options options,
                                                   const std::vector<std::string>& args);

}  // namespace shell

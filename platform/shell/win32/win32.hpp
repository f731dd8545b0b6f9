// The Windows backend of the shell: Win32 windows, the single instance by a named mutex and
// WM_COPYDATA, the link scheme in the user's registry. The page of a window is shown by a
// PageView (win32.page_view.hpp), the system web view (win32.webview2_page.hpp).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell::win32 {

class Instance;
struct InstanceDeleter {
    void operator()(Instance* instance) const noexcept;
};
using InstanceHandle = std::unique_ptr<Instance, InstanceDeleter>;

// This process's argument list exactly as the system gave it (CommandLineToArgvW of the command
// line, program first), in UTF-8.
[[nodiscard]] std::vector<std::string> command_line_args();

// The first step of every launch, before anything else of the program runs: claims the
// application identifier in the user's session. When another copy holds it, the launch's
// argument list and working directory go to that copy, which has taken them when this returns;
// the result is then empty and the launch is done.
[[nodiscard]] std::expected<InstanceHandle, std::string> claim_instance(
    std::string_view app_id, const std::vector<std::string>& args);

struct StartupError {
    enum class Stage { build, setup } stage;
    std::string text;
};

// Builds the application of the running copy (the instance claimed first) from the options and
// its own argument list, and runs its message loop until an exit request; returns the exit
// status. Failures while building or in the start-up hook come back as errors, with no window
// left behind.
[[nodiscard]] std::expected<int, StartupError> run(Instance& instance, Options options,
                                                   const std::vector<std::string>& args);

}  // namespace shell::win32

// The window module's entry, which the program's first stage looks up and calls. The start-up
// texts both stages use are in startup.hpp.
#pragma once

#include <string>
#include <vector>

namespace shell {
class Instance;
}

namespace halmo {

// The window module's entry, found by name: builds and runs the running copy on the instance
// that the first stage claimed, with the program's own argument list; the exit status.
inline constexpr const char* window_main_symbol = "halmo_window_main";
using WindowMain = int(shell::Instance& instance, const std::vector<std::string>& args);

}  // namespace halmo

extern "C" halmo::WindowMain halmo_window_main;

// What the program's two stages share: the entry of the window module and the start-up texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {
class Instance;
}

namespace halmo {

inline constexpr std::string_view startup_failure = "할모를 시작하지 못했습니다";
inline constexpr int startup_failure_status = 1;

// The window module's entry, found by name: builds and runs the running copy on the instance
// that the first stage claimed, with the program's own argument list; the exit status.
inline constexpr const char* window_main_symbol = "halmo_window_main";
using WindowMain = int(shell::gtk::Instance& instance, const std::vector<std::string>& args);

}  // namespace halmo

extern "C" halmo::WindowMain halmo_window_main;

// The second stage of the program, loaded by the first (main.cpp) once it knows it is the
// running copy; everything it does is the running copy's (running_copy.hpp).
#include "window_main.hpp"

#include <string>
#include <vector>

#include "lib/running_copy.hpp"

extern "C" int halmo_window_main(shell::Instance& instance, const std::vector<std::string>& args) {
    return halmo::run_running_copy(instance, args);
}

// The window-state file: the last normal geometry and the flags of every window, by label.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace shell {

struct WindowState {
    // The last unmaximised, windowed geometry: the frame's top-left corner on the screen, and
    // the client area's size in logical pixels. The position is unknown until the window has
    // been on screen.
    std::optional<int> x;
    std::optional<int> y;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool visible = false;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// Reads the file's text. Anything that is not a well-formed file (bad JSON, a record with a
// missing or mistyped member, a size that is not positive) yields no state at all, so that a
// damaged file never half-applies; the next write replaces it.
[[nodiscard]] WindowStates parse_window_states(std::string_view text);
[[nodiscard]] std::string serialize_window_states(const WindowStates& states);

}  // namespace shell

// The window-state file: the last normal geometry and the flags of every window, by label. The
// application keeps the records (App, shell.hpp) and restores them; the backends read the
// file at start-up, take snapshots of their windows and write the file.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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
// The records in the file; none when it cannot be read or is not well-formed.
[[nodiscard]] WindowStates read_window_states(const std::filesystem::path& file);

}  // namespace shell

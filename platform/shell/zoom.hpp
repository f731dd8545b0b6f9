// Page zoom: the steps a browser offers, and the file that keeps each window's level.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace shell {

// The levels the zoom keys and Ctrl+wheel step through, as browsers offer them.
inline constexpr std::array<double, 13> zoom_steps = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                                      1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The next step above or below the level; the level stays at either end. A level between two
// steps (written by hand into the file) moves to the neighbouring step, never past it.
[[nodiscard]] double zoom_in(double level);
[[nodiscard]] double zoom_out(double level);

// Levels come back from the web view and from the file as doubles; two levels this close are one.
inline constexpr double same_level = 0.001;

using ZoomLevels = std::map<std::string, double, std::less<>>;

// The zoom file: a JSON object of window label to level. Entries that are no number within the
// steps' range are left out, so a damaged entry falls back to 100 % for its window alone.
[[nodiscard]] ZoomLevels parse_zoom_levels(std::string_view text);
[[nodiscard]] std::string serialize_zoom_levels(const ZoomLevels& levels);

// The file beside the window-state file; that one keeps its own format untouched.
inline constexpr std::string_view zoom_file_name = ".window-zoom.json";

}  // namespace shell

/*
 * Moves a zoom level along the ascending zoom_steps, and turns the levels of the windows into JSON
 * text and back.
 */
#include "zoom.hpp"

#include <nlohmann/json.hpp>

namespace shell {

double zoom_in(double level) {
    // The margin keeps a rounded level from stepping onto itself: 1.0999 counts as 1.1 and goes to
    // 1.25.
    for (const double step : zoom_steps) {
        if (step > level + same_level) {
            return step;
        }
    }
    return zoom_steps.back();
}

double zoom_out(double level) {
    // Searched from the top, so the first hit is the nearest lower step: 0.7 goes to 0.67.
    for (auto it = zoom_steps.rbegin(); it != zoom_steps.rend(); ++it) {
        if (*it < level - same_level) {
            return *it;
        }
    }
    return zoom_steps.front();
}

ZoomLevels parse_zoom_levels(std::string_view text) {
    const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    ZoomLevels levels;
    if (!document.is_object()) {
        return levels;
    }
    for (const auto& [label, value] : document.items()) {
        if (!value.is_number()) {
            continue;
        }
        const double level = value.get<double>();
        // The margin keeps an end level that came back slightly off, such as 3.0005.
        if (level >= zoom_steps.front() - same_level && level <= zoom_steps.back() + same_level) {
            levels.emplace(label, level);
        }
    }
    return levels;
}

std::string serialize_zoom_levels(const ZoomLevels& levels) {
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [label, level] : levels) {
        document[label] = level;
    }
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace shell

/*
 * Turns window records into JSON text and back. Reading goes from the file's bytes to
 * parse_window_states(), which has read_record() check each entry and gives up the whole set at
 * the first bad one. Writing produces the layout the reader demands, with a position only when
 * both coordinates are known. Nothing is kept between calls.
 */
#include "window_state.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

// On false, state may be partly filled; the caller throws it away.
bool read_record(const json& value, WindowState& state) {
    if (!value.is_object()) {
        return false;
    }
    const auto integer = [&](const char* key) -> std::optional<int> {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_number_integer()) {
            return std::nullopt;
        }
        const auto number = it->get<long long>();
        // The limit is checked before narrowing to int. A width of 3000000 counts as missing, and
        // so fails the record.
        if (number < -1'000'000 || number > 1'000'000) {
            return std::nullopt;
        }
        return static_cast<int>(number);
    };
    const auto flag = [&](const char* key, bool& out) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_boolean()) {
            return false;
        }
        out = it->get<bool>();
        return true;
    };
    const std::optional<int> width = integer("width");
    const std::optional<int> height = integer("height");
    if (!width || !height || *width <= 0 || *height <= 0) {
        return false;
    }
    state.width = *width;
    state.height = *height;
    // A position is written as a pair or not at all.
    const bool has_x = value.contains("x");
    const bool has_y = value.contains("y");
    if (has_x || has_y) {
        state.x = integer("x");
        state.y = integer("y");
        // One coordinate alone, or one of the wrong type, fails the record instead of being
        // ignored.
        if (!state.x || !state.y) {
            return false;
        }
    }
    // All four flags must be present; the defaults in WindowState do not stand in for a missing
    // one.
    return flag("maximized", state.maximized) && flag("visible", state.visible) &&
           flag("decorated", state.decorated) && flag("fullscreen", state.fullscreen);
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
    // Without exceptions, broken or empty text gives a discarded value, which is no object and so
    // ends in the empty result.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return {};
    }
    WindowStates states;
    for (const auto& [label, value] : document.items()) {
        WindowState state;
        if (!read_record(value, state)) {
            // Drops the records already read as well.
            return {};
        }
        states.emplace(label, state);
    }
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    json document = json::object();
    for (const auto& [label, state] : states) {
        json record = json::object();
        // A window that has not been on screen has no position, and both keys are left out.
        if (state.x && state.y) {
            record["x"] = *state.x;
            record["y"] = *state.y;
        }
        record["width"] = state.width;
        record["height"] = state.height;
        record["maximized"] = state.maximized;
        record["visible"] = state.visible;
        record["decorated"] = state.decorated;
        record["fullscreen"] = state.fullscreen;
        document[label] = std::move(record);
    }
    // Labels come from the program, but a stray byte must not make the whole write throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

WindowStates read_window_states(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return {};
    }
    const std::string text((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
    return parse_window_states(text);
}

}  // namespace shell

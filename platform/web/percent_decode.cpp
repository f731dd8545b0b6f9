/*
 * Decodes percent escapes strictly: where percent_decode keeps a malformed '%' as it stands, the
 * whole text is refused here.
 */
#include "percent_decode.hpp"

#include "percent.hpp"

namespace web {

std::optional<std::string> percent_decode_exact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            return std::nullopt;
        }
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The last escape that fits starts at size() - 3, so "%4" at the end fails before anything
        // past the end is read.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        if (!is_ascii_hex(text[i + 1]) || !is_ascii_hex(text[i + 2])) {
            return std::nullopt;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high == 0 && low == 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace web

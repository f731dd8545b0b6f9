#include "utf8.hpp"

namespace web {

namespace {

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0 when it is ill-formed;
// `maximal` receives the length of the maximal ill-formed prefix in that case (at least 1).
std::size_t utf8_sequence(std::string_view bytes, std::size_t& maximal) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    maximal = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong forms
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong forms
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return 0;
        const unsigned char c = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
        maximal = i + 1;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are by far the most common case in notes.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t maximal = 0;
        const std::size_t length = utf8_sequence(bytes.substr(i), maximal);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

char32_t next_scalar(std::string_view bytes, std::size_t& i) {
    std::size_t maximal = 0;
    const std::size_t length = utf8_sequence(bytes.substr(i), maximal);
    if (length == 0) {
        i += maximal;
        return U'\uFFFD';
    }
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    constexpr unsigned char lead_bits[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t scalar = byte(0) & lead_bits[length - 1];
    for (std::size_t k = 1; k < length; ++k) {
        scalar = (scalar << 6) | (byte(k) & 0x3FU);
    }
    i += length;
    return scalar;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t maximal = 0;
        const std::size_t length = utf8_sequence(bytes.substr(i), maximal);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += maximal;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace web

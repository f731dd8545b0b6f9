// The Base64 codec on any bytes. What must hold: decode(encode(x)) == x; the input read as
// Base64 text either decodes to bytes that encode back to exactly that text (only the canonical
// form is accepted), or fails with one of the four error texts, whose byte and offset name a
// real symbol of the input.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "web/base64.hpp"

namespace {

// Reads a decimal number at the front of text; the rest is left in text.
bool take_number(std::string_view& text, std::size_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return false;
    // Canonical decimal only: no leading zeros.
    if (text[0] == '0' && end - text.data() > 1) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// "<prefix><byte>, offset <offset>." naming input[offset] == byte.
bool is_symbol_error(std::string_view error, std::string_view prefix, std::string_view input) {
    std::size_t byte = 0;
    std::size_t offset = 0;
    if (!take(error, prefix) || !take_number(error, byte) || !take(error, ", offset ") ||
        !take_number(error, offset) || error != ".") {
        return false;
    }
    return offset < input.size() && static_cast<unsigned char>(input[offset]) == byte;
}

bool is_known_error(std::string_view error, std::string_view input) {
    if (error == "Invalid padding") return true;
    if (is_symbol_error(error, "Invalid symbol ", input)) return true;
    if (is_symbol_error(error, "Invalid last symbol ", input)) return true;
    std::string_view rest = error;
    std::size_t count = 0;
    return take(rest, "Invalid input length: ") && take_number(rest, count) && rest.empty() &&
           count <= input.size() && count % 4 == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::as_text(data, size);

    const std::string encoded = web::base64_encode(bytes);
    fuzz::check(encoded.size() == (size + 2) / 3 * 4, "the encoding has the padded length");
    const auto decoded = web::base64_decode(encoded);
    fuzz::check(decoded.has_value(), "an encoding decodes", encoded);
    fuzz::check(*decoded == bytes, "decode(encode(x)) == x", encoded);

    if (const auto back = web::base64_decode(bytes)) {
        fuzz::check(web::base64_encode(*back) == bytes, "only the canonical form decodes", bytes);
    } else {
        fuzz::check(is_known_error(back.error(), bytes), "the error is one of the four texts",
                    back.error());
    }
    return 0;
}

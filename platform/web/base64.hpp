// Base64 of RFC 4648 section 4: the standard alphabet, canonical padded form only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace web {

// Encodes bytes (any byte values in a std::string) with '=' padding and no line breaks.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Decodes the canonical padded form. The error is one of the four texts
//   "Invalid symbol <byte>, offset <offset>."
//   "Invalid input length: <count>"
//   "Invalid last symbol <byte>, offset <offset>."
//   "Invalid padding"
// with byte values and offsets counted in bytes of the input.
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace web

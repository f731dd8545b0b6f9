// Percent-decoding of a name that must come out whole (a command name in an address).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// The bytes with every %XX escape decoded, or nullopt when a '%' is not followed by two hex
// digits, or the text holds a NUL byte, raw or escaped: such a text names nothing, and guessing
// what was meant would make two different texts name the same thing.
[[nodiscard]] std::optional<std::string> percent_decode_exact(std::string_view text);

}  // namespace web

// Writing a text as a JSON string literal, for answers that are put together by hand.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Appends text as a JSON string literal: quotation mark, reverse solidus and control characters
// escaped, everything else (Hangul included) written as it is. text must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace base

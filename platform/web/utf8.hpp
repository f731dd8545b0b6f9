// UTF-8 validation and lossy conversion, shared by the URL parser, the service address and the
// vault (file names, note texts, vault.json).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes U+FFFD, as the Unicode
// standard and the Encoding Standard's UTF-8 decoder both do.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// The scalar value of the sequence at bytes[i] (i < bytes.size()), advancing i past it. An
// ill-formed sequence reads as U+FFFD and i passes its maximal ill-formed prefix, the same
// reading as to_utf8_lossy's.
[[nodiscard]] char32_t next_scalar(std::string_view bytes, std::size_t& i);

}  // namespace web

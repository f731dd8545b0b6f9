#include "external_address.hpp"

#include <string_view>

#include "percent.hpp"

namespace web {
namespace {

// The ASCII characters besides letters and digits that an external address keeps: the URL code
// points, and the three delimiters that a serialised URL uses ('#' before the fragment, the
// brackets around an IPv6 host). None of them ends a quoted argument of a Windows command line
// or separates one.
constexpr std::string_view kept_punctuation = "!$&'()*+,-./:;=?@_~#[]";

bool is_kept(char c) {
    return is_ascii_alphanumeric(c) || kept_punctuation.find(c) != std::string_view::npos;
}

bool starts_escape(std::string_view text, std::size_t at) {
    return text[at] == '%' && at + 2 < text.size() && is_ascii_hex(text[at + 1]) &&
           is_ascii_hex(text[at + 2]);
}

}  // namespace

std::string external_address(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (is_kept(c) || starts_escape(url, i)) {
            out += c;
        } else {
            append_encoded_byte(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

}  // namespace web

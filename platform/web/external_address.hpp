// The form in which an address leaves the program for another one (the default browser, the
// mail program, the telephone handler).
#pragma once

#include <string>
#include <string_view>

namespace web {

// The address with every byte that is not a URL code point percent-encoded, so that the handler
// receives one address, whole, whatever command line or shell carries it there. The URL parser
// keeps quotes, spaces, backslashes and the like in an opaque path (mailto:a"b c), and a handler
// registered as `"prog" "%1"` would see the quote close its argument and the rest become
// arguments of their own.
//
// Kept as they are: ASCII letters and digits, the URL code points !$&'()*+,-./:;=?@_~, '#' (the
// fragment's delimiter, and a plain character inside it), '[' and ']' (an IPv6 host), and '%'
// where it begins a valid escape (%41 stays %41, never %2541). Everything else is encoded, a
// '%' that begins no escape included, so that the result is itself a valid address and encoding
// it again changes nothing.
//
// A non-ASCII letter is encoded as the percent escapes of its UTF-8 bytes, as browsers hand
// addresses to external handlers and as the URL serialiser writes them everywhere else. Kept raw,
// it would reach a handler that reads its command line in the system's ANSI code page as '?', and
// the escapes are the standard form that every handler decodes back to the same letter.
[[nodiscard]] std::string external_address(std::string_view url);

}  // namespace web

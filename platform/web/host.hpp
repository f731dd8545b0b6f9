// The URL Standard's host parser: domains (through UTS #46 with libidn2), IPv4 and IPv6
// addresses and opaque hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// Parses a host as the URL parser meets it: input is the host's text from the URL, is_opaque
// says whether the URL's scheme is not special. The result is the serialised host; nullopt is
// the standard's failure.
[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace web

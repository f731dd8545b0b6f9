// WHATWG URL Standard: parsing, serialisation, components and origins; a URL's query is read and
// written with the form encoding of form.hpp, which comes with this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form.hpp"

namespace web {

// A parsed URL record. Members hold the record as the URL Standard defines it; the accessor
// functions give the getters of the standard's URL class (href(), protocol(), ...).
struct Url {
    std::string scheme;                   // lower-case, without ':'
    std::string username;                 // percent-encoded
    std::string password;                 // percent-encoded
    std::optional<std::string> host;      // serialised host; nullopt is the null host
    std::optional<std::uint16_t> port;    // nullopt when absent or the scheme's default
    bool opaque_path = false;             // true: path[0] holds the opaque path
    std::vector<std::string> path;        // percent-encoded segments
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'

    [[nodiscard]] bool is_special() const;
    [[nodiscard]] std::string href() const;  // the URL serializer
    [[nodiscard]] std::string href_without_fragment() const;
    [[nodiscard]] std::string protocol() const;   // "https:"
    [[nodiscard]] std::string host_port() const;  // the host getter: "example.test:8443"
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string port_text() const;
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;  // "?q" or ""
    [[nodiscard]] std::string hash() const;    // "#f" or ""

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses input against an optional base URL. nullopt is the standard's failure.
[[nodiscard]] std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);
[[nodiscard]] std::optional<Url> parse_url(std::string_view input, std::string_view base);

// The default port of a special scheme, or nullopt.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// An origin: a tuple (scheme, host, port) or an opaque origin. Opaque origins equal nothing,
// not even themselves, as the standard's "same origin" says.
struct Origin {
    bool opaque = true;
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;  // nullopt means the scheme's default

    [[nodiscard]] std::string serialize() const;  // "https://example.test:8443" or "null"
};
[[nodiscard]] Origin origin_of(const Url& url);
[[nodiscard]] bool same_origin(const Origin& a, const Origin& b);

}  // namespace web

// The URL parser on any text, alone and against two bases. What must hold: no crash, and a URL
// that parses serialises to a text that parses back to the same record (and to the same text),
// its origin serialises, and the form decoder and encoder agree after one round.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "web/url.hpp"

namespace {

void check_round_trip(const web::Url& url) {
    const std::string href = url.href();
    const auto again = web::parse_url(href);
    fuzz::check(again.has_value(), "a serialised URL parses", href);
    fuzz::check(*again == url, "parse(href(u)) == u", href);
    fuzz::check(again->href() == href, "href is stable", href);
    (void)web::origin_of(url).serialize();
    (void)url.pathname();
    (void)url.host_port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    static const auto special = web::parse_url("https://user:pw@a.test:8443/dir/page?q#f");
    static const auto opaque = web::parse_url("halmo://note/dir/x?y");
    fuzz::check(special.has_value() && opaque.has_value(), "the fixed bases parse");

    if (const auto url = web::parse_url(text)) check_round_trip(*url);
    if (const auto url = web::parse_url(text, &*special)) check_round_trip(*url);
    if (const auto url = web::parse_url(text, &*opaque)) check_round_trip(*url);

    const std::string once = web::form_urlencoded_serialize(web::form_urlencoded_parse(text));
    const std::string twice = web::form_urlencoded_serialize(web::form_urlencoded_parse(once));
    fuzz::check(once == twice, "form encoding is stable after one round", once);
    return 0;
}

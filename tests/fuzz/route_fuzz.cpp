// route_for_link on any link text, with one of two fixed base URLs (the first input byte picks).
// What must hold: no crash; a route, when there is one, parses as a URL, starts with the base
// followed by one of the service paths, and routes of the plain-text forms carry only the
// characters their parameters may hold.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "lib/route.hpp"
#include "web/url.hpp"

namespace {

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool all_of(std::string_view text, bool (*pred)(char)) {
    return std::all_of(text.begin(), text.end(), pred);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view bases[] = {"https://example.test",
                                                 "http://127.0.0.1:47613/sub"};
    if (size == 0) return 0;
    const std::string_view base = bases[data[0] % 2];
    const auto link = fuzz::as_text(data + 1, size - 1);

    const auto route = halmo::route_for_link(link, base);
    if (!route) return 0;
    const std::string detail = std::string(link) + " -> " + *route;
    fuzz::check(web::parse_url(*route).has_value(), "a route parses as a URL", detail);
    fuzz::check(route->starts_with(base), "a route starts with the base", detail);

    const std::string_view path = std::string_view(*route).substr(base.size());
    if (path == "/home" || path == "/home?new=1") return 0;
    if (path.starts_with("/home?id=")) {
        const auto id = path.substr(9);
        fuzz::check(!id.empty() && all_of(id, is_id_char), "a memo id holds id characters only",
                    detail);
        return 0;
    }
    if (path.starts_with("/api/auth/desktop/finish?code=")) {
        const auto code = path.substr(30);
        fuzz::check(!code.empty() && all_of(code, [](char c) { return is_id_char(c) || c == '_'; }),
                    "a sign-in code holds code characters only", detail);
        return 0;
    }
    fuzz::check(path.starts_with("/home?share_"), "a route is one of the service paths", detail);
    const auto url = web::parse_url(*route);
    const auto pairs = web::form_urlencoded_parse(url->query.value_or(""));
    fuzz::check(!pairs.empty(), "a share route carries a shared value", detail);
    for (const auto& [name, value] : pairs) {
        const bool known = name == "share_url" || name == "share_text" || name == "share_title" ||
                           (name == "share_file" && value == "1");
        fuzz::check(known, "a share route carries only the four share names", detail);
    }
    return 0;
}

// allow_navigation on any URL text that parses, with one of three fixed base URL texts (the first
// input byte picks; the last does not parse). What must hold: no crash; a URL is handed out only
// with a cancelled navigation, and it is the desktop sign-in start or the target itself; with a
// base that does not parse nothing is allowed and nothing opened.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "lib/navigation.hpp"
#include "web/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view bases[] = {"https://example.test", "http://localhost:8080/b",
                                                 "not a url"};
    if (size == 0) return 0;
    const std::string_view base = bases[data[0] % 3];
    const auto target = web::parse_url(fuzz::as_text(data + 1, size - 1));
    if (!target) return 0;

    const shell::NavigationVerdict verdict = halmo::allow_navigation(*target, base);
    const bool allowed = verdict.proceed;
    const std::string what = verdict.open.value_or("");
    const std::string detail = target->href() + " -> " + what;
    if (!verdict.open) {
        fuzz::check(!(base == "not a url" && allowed), "a base that does not parse allows nothing",
                    detail);
        return 0;
    }
    fuzz::check(!allowed, "a navigation handed to the opener is cancelled", detail);
    fuzz::check(base != "not a url", "a base that does not parse opens nothing", detail);
    fuzz::check(what == target->href() || what == std::string(base) + "/api/auth/desktop/start",
                "the opener gets the target or the sign-in start", detail);
    if (what != target->href()) {
        fuzz::check(
            web::same_origin(web::origin_of(*target), web::origin_of(*web::parse_url(base))),
            "the sign-in start is opened only for the service's own pages", detail);
    }
    return 0;
}

#include "lib/navigation.hpp"

#include <string>

#include "lib/service.hpp"
#include "shell/shell.hpp"

namespace halmo {
namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
    for (const auto option : options) {
        if (value == option) {
            return true;
        }
    }
    return false;
}

// The service's own Google sign-in would finish inside the web view, where the desktop cannot
// take the session over; the desktop flow goes through the default browser instead.
bool is_google_signin_path(std::string_view path) {
    constexpr std::string_view exact = "/api/auth/google";
    return path == exact || (path.starts_with(exact) && path.substr(exact.size()).starts_with('/'));
}

constexpr shell::NavigationVerdict proceed{.proceed = true, .open = std::nullopt};

shell::NavigationVerdict cancel(std::optional<std::string> open = std::nullopt) {
    return {.proceed = false, .open = std::move(open)};
}

}  // namespace

// The rules run in a fixed order and the first that applies decides. Comparisons are exact on
// the parser's output, which has already lower-cased schemes and http(s) hosts.
shell::NavigationVerdict allow_navigation(const web::Url& target, std::string_view base) {
    // Without a service address nothing can be told apart from a foreign site, so every
    // navigation is refused rather than guessed at.
    const auto service = web::parse_url(base);
    if (!service) {
        return cancel();
    }

    if (web::same_origin(web::origin_of(target), web::origin_of(*service))) {
        if (is_google_signin_path(target.pathname())) {
            // The target's query and fragment belong to the in-window flow and are dropped.
            return cancel(signin_start_route(base));
        }
        return proceed;
    }

    // The offline page and a development server on the loopback host stay in the window.
    if (target.host && (*target.host == "localhost" || *target.host == shell::asset_host) &&
        is_one_of(target.scheme, {"http", "https", asset_scheme})) {
        return proceed;
    }

    if (is_one_of(target.scheme, {"about", "data", "blob"})) {
        return proceed;
    }
    if (is_one_of(target.scheme, {"http", "https", "mailto", "tel"})) {
        return cancel(target.href());
    }
    // Files, other protocols and the program's own links are never followed from a page: a page
    // must not be able to feed the link routing.
    return cancel();
}

}  // namespace halmo

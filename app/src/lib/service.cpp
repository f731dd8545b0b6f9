#include "lib/service.hpp"

#include <cstddef>
#include <cstdlib>
#include <string>

#include "lib/build_config.hpp"
#include "web/url.hpp"
#include "web/utf8.hpp"

namespace halmo {
namespace {

// The value goes into a one-line message on standard error; control characters would break the
// line or the terminal, so they are shown escaped.
std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string base_url() {
    return base_url_from(std::getenv("HALMO_URL"), build::default_url);
}

std::string base_url_from(const char* env, std::string_view built_in) {
    std::string_view chosen = built_in;
    // An override that is not strict UTF-8 is treated as if it were not set, so a garbled
    // environment falls back to the built-in service instead of an address no page loads from.
    if (env != nullptr && web::is_valid_utf8(env)) {
        chosen = env;
    }
    while (!chosen.empty() && chosen.back() == '/') {
        chosen.remove_suffix(1);
    }
    return std::string(chosen);
}

std::string home_route(std::string_view base) {
    return std::string(base) + "/home";
}

std::string new_memo_route(std::string_view base) {
    return std::string(base) + "/home?new=1";
}

std::string signin_start_route(std::string_view base) {
    return std::string(base) + "/api/auth/desktop/start";
}

// Without an absolute home route no window could show anything and the navigation policy would
// cancel every navigation, so the program would sit in the tray doing nothing. Stopping with a
// message that names the variable tells the user what to fix.
std::expected<void, std::string> check_base_url(std::string_view base) {
    if (web::parse_url(home_route(base))) {
        return {};
    }
    const std::string head = "할모를 시작하지 못했습니다: ";
    if (base.empty()) {
        return std::unexpected(
            head + "HALMO_URL이 비어 있거나 \"/\"뿐이라 서비스 주소를 만들 수 없습니다.");
    }
    return std::unexpected(head + "HALMO_URL 값 \"" + printable(base) +
                           "\"은(는) 절대 URL이 아닙니다 (예: " + std::string(build::default_url) +
                           ").");
}

}  // namespace halmo

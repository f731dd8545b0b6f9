// Where the memo service is, and the in-app routes formed from it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace halmo {

// HALMO_URL when it is set to valid UTF-8, else the built-in default; every trailing '/'
// removed. Resolved afresh at every call.
[[nodiscard]] std::string base_url();
// The same rule on given inputs (env is nullptr when HALMO_URL is unset).
[[nodiscard]] std::string base_url_from(const char* env, std::string_view built_in);

[[nodiscard]] std::string home_route(std::string_view base);      // B + "/home"
[[nodiscard]] std::string new_memo_route(std::string_view base);  // B + "/home?new=1"
[[nodiscard]] std::string signin_start_route(std::string_view base);

// The start-up check: an error (the whole message, headed "할모를 시작하지 못했습니다" and naming
// HALMO_URL) when no absolute home route can be formed from the base URL.
[[nodiscard]] std::expected<void, std::string> check_base_url(std::string_view base);

}  // namespace halmo

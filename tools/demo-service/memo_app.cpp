/*
 * Serves the demo memo service: handle picks an answer by exact path, and the sign-in state lives
 * in two sets of random tokens, pending one-time codes and open sessions. The desktop path takes
 * two requests: the start page stores a code and puts it in a link, and the finish request spends
 * that code to open a session. The web sign-in opens a session at once. Either way the session
 * token travels in a cookie, which the home page looks up to choose between its sign-in and
 * sign-out links.
 */
#include "memo_app.hpp"

#include <sys/random.h>

#include <array>
#include <string_view>

namespace halmo::res {
extern const unsigned char demo_home_html[];
extern const std::size_t demo_home_html_size;
}  // namespace halmo::res

namespace demo {
namespace {

constexpr std::string_view session_cookie = "halmo_session";

// The small pages around the app share one look with the home page.
std::string page(std::string_view title, std::string_view body) {
    // Title and body go in as raw HTML, so a caller must escape whatever is not fixed markup, as
    // desktop_start does with its link.
    std::string html = R"(<!doctype html>
<html lang="ko"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1"><title>)";
    html += title;
    html += R"(</title>
<style>
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #faf8f3;
         color: #3a3a3c; font-family: -apple-system, "Segoe UI", "Malgun Gothic", sans-serif;
         text-align: center; padding: 16px; box-sizing: border-box; }
  @media (prefers-color-scheme: dark) { body { background: #1c1c1e; color: #e5e5e7; } }
  h1 { font-size: 20px; }
  .button { display: inline-block; margin-top: 16px; padding: 10px 18px; border-radius: 10px;
            background: #284a3f; color: #fff; font-size: 15px; text-decoration: none; }
  p { line-height: 1.6; }
</style></head><body><div>
)";
    html += body;
    html += "\n</div></body></html>\n";
    return html;
}

// Walks the header pair by pair and returns the first match. For "a=1; halmo_session=X" the first
// pass drops "a=1;", the second strips the space and returns "X". A cookie present with no value
// gives an empty string, not nullopt.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        // The '=' must follow the name directly, so "halmo_session2=X" does not match; the size
        // test keeps the index inside the pair.
        if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

// Accepts the characters random_token draws from. Length is not checked; whether the code was
// issued is settled by the lookup in m_pending_codes.
bool well_formed_code(std::string_view code) {
    if (code.empty()) return false;
    for (char c : code) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Works in one pass over the input, so the '&' of an entity it has just written is not escaped
// again. The bytes of multi-byte UTF-8 characters pass through unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string random_token(std::size_t length) {
    // Holds 64 characters, which divides 256 evenly, so the remainder below favours none of them.
    // Changing the count to one that does not divide 256 would skew the tokens.
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token;
    std::array<unsigned char, 64> bytes{};
    while (token.size() < length) {
        // A failed call returns -1, which adds nothing and leads to another try; a short read adds
        // what it got.
        const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
        for (ssize_t i = 0; i < got && token.size() < length; ++i)
            token += alphabet[bytes[static_cast<std::size_t>(i)] % alphabet.size()];
    }
    return token;
}

// Returns nullopt for a path it does not know, leaving the answer to the caller. The request's
// method plays no part in the choice.
std::optional<Response> MemoApp::handle(const Request& request) {
    const std::string& p = request.path;
    if (p == "/") return redirect("/home");
    if (p == "/home") return home(request);
    // The web sign-in of the real service goes through Google; the demo signs in at once. The
    // desktop program never gets here: it turns this link into the desktop sign-in.
    if (p == "/api/auth/google" || p.starts_with("/api/auth/google/")) return sign_in();
    if (p == "/api/auth/desktop/start") return desktop_start();
    if (p == "/api/auth/desktop/finish") return desktop_finish(request);
    if (p == "/api/auth/logout") {
        // The session is dropped here as well as in the browser, so a kept copy of the cookie no
        // longer counts as signed in.
        if (auto token = cookie_value(request.cookie, session_cookie)) m_sessions.erase(*token);
        Response r = redirect("/home");
        // A browser replaces a cookie only when name and path agree, so Path=/ must match the one
        // sign_in sets; Max-Age=0 then expires it.
        r.headers.emplace_back("Set-Cookie", std::string(session_cookie) +
                                                 "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
        return r;
    }
    return std::nullopt;
}

bool MemoApp::signed_in(const Request& request) const {
    const auto token = cookie_value(request.cookie, session_cookie);
    return token && m_sessions.contains(*token);
}

Response MemoApp::home(const Request& request) const {
    std::string html(reinterpret_cast<const char*>(halmo::res::demo_home_html),
                     halmo::res::demo_home_html_size);
    const std::string auth =
        signed_in(request)
            ? R"(<span class="badge">로그인됨</span><a href="/api/auth/logout">로그아웃</a>)"
            : R"(<a class="google" href="/api/auth/google">Google로 로그인</a>)";
    constexpr std::string_view slot = "<!--AUTH-->";
    // Only the first marker is replaced; a page without one is served unchanged.
    if (const auto at = html.find(slot); at != std::string::npos)
        html.replace(at, slot.size(), auth);
    Response r;
    r.body = std::move(html);
    return r;
}

Response MemoApp::desktop_start() {
    // In the real service the browser passes Google's sign-in first; here the account check is
    // taken as done and the page offers the way back into the program.
    std::string code = random_token(32);
    m_pending_codes.insert(code);
    const std::string link = "halmo://auth?code=" + code;
    Response r;
    // The page carries a one-time code, so no cache may keep it.
    r.headers.emplace_back("Cache-Control", "no-store");
    r.body = page("할모 데스크톱 로그인",
                  "<h1>할모 데스크톱 로그인</h1>\n"
                  "<p>계정 확인이 끝났어요. 아래 버튼을 누르면 할모 앱으로 돌아가요.</p>\n"
                  "<a class=\"button\" id=\"return\" href=\"" +
                      html_escape(link) + "\">할모 앱으로 돌아가기</a>");
    return r;
}

Response MemoApp::desktop_finish(const Request& request) {
    const auto it = request.query.find("code");
    // A missing code becomes the empty string, which well_formed_code refuses.
    const std::string code = it == request.query.end() ? std::string() : it->second;
    // A code is good once: a link replayed from the browser's history signs in nobody.
    if (!well_formed_code(code) || m_pending_codes.erase(code) == 0) {
        Response r;
        r.status = 400;
        r.body = page("로그인하지 못했어요",
                      "<h1>로그인하지 못했어요</h1>\n"
                      "<p>로그인 코드가 올바르지 않거나 이미 쓰였어요. 다시 로그인해 주세요.</p>\n"
                      "<a class=\"button\" href=\"/home\">홈으로</a>");
        return r;
    }
    return sign_in();
}

// Each call opens a new session beside those already there. The token is stored before the cookie
// is sent, so the redirected request for /home finds it.
Response MemoApp::sign_in() {
    std::string token = random_token(32);
    m_sessions.insert(token);
    Response r = redirect("/home");
    r.headers.emplace_back("Set-Cookie", std::string(session_cookie) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Lax");
    return r;
}

}  // namespace demo

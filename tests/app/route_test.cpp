#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/route.hpp"
#include "lib/sign_in.hpp"

namespace {

using halmo::route_for_link;

constexpr const char* base = "https://example.test";

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

struct Case {
    const char* link;
    std::optional<std::string> route;
};

// Each link against the base https://example.test: the route it gives, or nothing.
TEST(RouteForLink, RoutesEachKindOfLink) {
    const std::optional<std::string> none;
    const Case cases[] = {
        // new, in host and path form
        {"halmo://new", "https://example.test/home?new=1"},
        {"halmo:new", "https://example.test/home?new=1"},
        {"HALMO://new", "https://example.test/home?new=1"},
        // note: the id keeps ASCII letters, digits and '-' of the still-encoded path
        {"halmo://note/abc-123", "https://example.test/home?id=abc-123"},
        {"halmo:note/abc-123", "https://example.test/home?id=abc-123"},
        {"halmo:///note/abc", "https://example.test/home?id=abc"},
        {"halmo://note/abc/def", "https://example.test/home?id=abcdef"},
        {"halmo://note/ab_c/d", "https://example.test/home?id=abcd"},
        {"halmo://note/a%20b", "https://example.test/home?id=a20b"},
        {"halmo://note/%ED%95%A0x", "https://example.test/home?id=ED95A0x"},
        {"halmo://note/abc?id=zzz#frag", "https://example.test/home?id=abc"},
        {"halmo://note", "https://example.test/home"},
        {"halmo://note/", "https://example.test/home"},
        {"halmo:note", "https://example.test/home"},
        {"halmo://note/%%%", none},
        {"halmo://note/___", none},
        // other and empty kinds go home; kinds are case-sensitive
        {"halmo://Note/abc", "https://example.test/home"},
        {"halmo://whatever", "https://example.test/home"},
        {"halmo://NEW", "https://example.test/home"},
        {"halmo:", "https://example.test/home"},
        {"halmo://", "https://example.test/home"},
        // share: known names in link order, under their in-app names, form-encoded
        {"halmo://share?title=Hi&text=Hello%20world&x=1&file=1",
         "https://example.test/home?share_title=Hi&share_text=Hello+world&share_file=1"},
        {"halmo://share?url=https%3A%2F%2Fa.test%2F",
         "https://example.test/home?share_url=https%3A%2F%2Fa.test%2F"},
        {"halmo:share?text=a+b&text=%ED%95%A0%EB%AA%A8&title=*-._~",
         "https://example.test/"
         "home?share_text=a+b&share_text=%ED%95%A0%EB%AA%A8&share_title=*-._%7E"},
        {"halmo://share?text=%20x%20", "https://example.test/home?share_text=+x+"},
        {"halmo://share?text=%E2%80%8B", "https://example.test/home?share_text=%E2%80%8B"},
        {"halmo://share?Text=a&file=1", "https://example.test/home?share_file=1"},
        {"halmo://share?file=yes", none},
        {"halmo://share?file=1%20", none},
        {"halmo://share?text=%20%20", none},
        {"halmo://share?text=+%09%0A", none},
        {"halmo://share?title=&url=", none},
        {"halmo://share", none},
        // values of non-ASCII white space only are blank
        {"halmo://share?text=%E3%80%80", none},                    // U+3000
        {"halmo://share?text=%C2%A0%C2%85", none},                 // U+00A0, U+0085
        {"halmo://share?text=%E2%80%83%E1%9A%80", none},           // U+2003, U+1680
        {"halmo://share?text=%E2%80%A8%E2%80%AF%E2%81%9F", none},  // U+2028, U+202F, U+205F
        // auth: the first "code" pair decides, refused whole when not well formed
        {"halmo://auth?code=abc_DEF-123",
         "https://example.test/api/auth/desktop/finish?code=abc_DEF-123"},
        {"halmo:auth?code=%61%62c", "https://example.test/api/auth/desktop/finish?code=abc"},
        {"halmo://auth?x=1&code=ok&code=bad!",
         "https://example.test/api/auth/desktop/finish?code=ok"},
        {"halmo://auth?code=&code=good", none},
        {"halmo://auth?code=a+b", none},
        {"halmo://auth?code=a%20b", none},
        {"halmo://auth?code=a.b&code=good", none},
        {"halmo://auth?code=%ED%95%A0", none},
        {"halmo://auth?Code=abc", none},
        {"halmo://auth", none},
        // not a halmo link
        {"https://example.test/home?id=1", none},
        {"halmo-x://new", none},
        {"not a url", none},
        {"", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_for_link(c.link, base), c.route) << c.link;
    }
}

// The share route is a parsed URL, so its base is in the parser's normal form; the other routes
// are the base text as given.
TEST(RouteForLink, ShareRouteNormalisesTheBaseOthersKeepIt) {
    const char* odd = "HTTPS://Example.TEST:443/Sub";
    EXPECT_EQ(route_for_link("halmo://share?text=a", odd),
              "https://example.test/Sub/home?share_text=a");
    EXPECT_EQ(route_for_link("halmo://note/x", odd), "HTTPS://Example.TEST:443/Sub/home?id=x");
    // A base whose home route does not parse: no share route, the others are plain text.
    EXPECT_EQ(route_for_link("halmo://share?text=a", ""), std::nullopt);
    EXPECT_EQ(route_for_link("halmo://new", ""), "/home?new=1");
    // A query already in the base text is kept in front of the shared values.
    EXPECT_EQ(route_for_link("halmo://share?text=b", "https://example.test?a=1"),
              "https://example.test/?a=1%2Fhome&share_text=b");
}

// Values are cut at 10000 scalar values, not bytes, and blankness is judged on the cut value.
TEST(RouteForLink, CutsShareValuesAtTenThousandCharacters) {
    const std::string hal = "%ED%95%A0";  // U+D560, three bytes
    const std::string ideographic_space = "%E3%80%80";
    const std::string prefix = "https://example.test/home?share_text=";

    EXPECT_EQ(route_for_link("halmo://share?text=" + repeat(hal, 10000), base),
              prefix + repeat(hal, 10000));
    EXPECT_EQ(route_for_link("halmo://share?text=" + repeat(hal, 10001), base),
              prefix + repeat(hal, 10000));
    EXPECT_EQ(route_for_link("halmo://share?text=" + repeat("a", 10000) + hal, base),
              prefix + repeat("a", 10000));
    // Skipped: the first 10000 characters are all white space.
    EXPECT_EQ(route_for_link("halmo://share?text=" + repeat(ideographic_space, 10000) + "x", base),
              std::nullopt);
    // Taken, with the trailing spaces cut off: the letter is within the first 10000.
    EXPECT_EQ(
        route_for_link(
            "halmo://share?text=" + repeat(ideographic_space, 9999) + "x" + repeat("+", 5), base),
        prefix + repeat(ideographic_space, 9999) + "x");
}

}  // namespace

// A sign-in return is told by its kind alone, in every form route_for_link reads a kind from;
// its code, good or bad, does not matter.
TEST(RouteForLink, TellsASignInReturnByItsKind) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"halmo://auth?code=abc", true},
        {"halmo:auth?code=abc", true},
        {"halmo:///auth?code=abc", true},
        {"halmo://auth/x?code=abc", true},
        {"halmo://auth?code=a.b", true},
        {"halmo://auth", true},
        {"halmo://AUTH?code=abc", false},  // no kind of its own: the home route
        {"halmo://authx?code=abc", false},
        {"halmo://note/auth", false},
        {"halmo://share?text=auth", false},
        {"https://example.test/api/auth/desktop/finish?code=abc", false},
        {"not a url", false},
    };
    for (const auto& [link, expected] : cases) {
        EXPECT_EQ(halmo::is_sign_in_return(link), expected) << link;
    }
}

// A started sign-in awaits its return for ten minutes, a second start waits afresh, and a
// routed return ends the wait.
TEST(SignInWait, AwaitsOneReturnForTenMinutes) {
    using namespace std::chrono_literals;
    using halmo::SignInWait;
    const SignInWait::Clock::time_point t0{1h};

    SignInWait wait;
    EXPECT_FALSE(wait.pending(t0)) << "nothing was started";
    wait.begin(t0);
    for (const auto& [after, expected] : std::vector<std::pair<SignInWait::Clock::duration, bool>>{
             {0s, true}, {9min + 59s, true}, {10min, true}, {10min + 1ms, false}, {-1s, false}}) {
        EXPECT_EQ(wait.pending(t0 + after), expected)
            << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms";
    }
    wait.begin(t0 + 8min);
    EXPECT_TRUE(wait.pending(t0 + 17min));
    wait.end();
    EXPECT_FALSE(wait.pending(t0 + 8min));
}

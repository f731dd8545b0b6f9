#include "lib/navigation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Decision {
    bool allowed = false;
    std::vector<std::string> opened;
};

Decision decide(std::string_view target, std::string_view base) {
    const auto url = web::parse_url(target);
    if (!url) {
        ADD_FAILURE() << "the test target does not parse: " << target;
        return {};
    }
    const shell::NavigationVerdict verdict = halmo::allow_navigation(*url, base);
    Decision d;
    d.allowed = verdict.proceed;
    if (verdict.open) {
        d.opened.push_back(*verdict.open);
    }
    return d;
}

struct Case {
    const char* target;
    bool allowed;
    std::optional<std::string> opened;  // the one URL handed to the default handler, if any
};

// Every decision with the base https://example.test: whether the window may go there, and
// exactly what reached the default handler.
TEST(AllowNavigation, DecidesEachKindOfTarget) {
    const std::optional<std::string> nothing;
    const std::string start = "https://example.test/api/auth/desktop/start";
    const Case cases[] = {
        // the service's own pages stay
        {"https://example.test/home", true, nothing},
        {"https://example.test:443/memo/1?x=2#y", true, nothing},
        {"https://EXAMPLE.test/", true, nothing},
        {"https://example.test/api/auth/googlex", true, nothing},
        {"https://example.test/api/auth/desktop/start", true, nothing},
        // its Google sign-in becomes the desktop sign-in in the browser
        {"https://example.test/api/auth/google", false, start},
        {"https://example.test/api/auth/google/", false, start},
        {"https://example.test/api/auth/google/callback?x=1", false, start},
        {"https://example.test/api/auth/google?next=/home#top", false, start},
        // foreign web pages go to the browser unchanged, sign-in paths included
        {"http://example.test/home", false, "http://example.test/home"},
        {"https://sub.example.test/", false, "https://sub.example.test/"},
        {"https://example.test:8443/", false, "https://example.test:8443/"},
        {"https://other.test/api/auth/google?a=b#c", false,
         "https://other.test/api/auth/google?a=b#c"},
        {"http://127.0.0.1/", false, "http://127.0.0.1/"},
        // loopback and the embedded pages stay, with the allowed schemes only
        {"http://localhost:5173/", true, nothing},
        {"https://localhost/x", true, nothing},
        {"halmo-asset://localhost/index.html", true, nothing},
        {"ftp://localhost/", false, nothing},
        {"ws://localhost/", false, nothing},
        // kept by scheme
        {"about:blank", true, nothing},
        {"data:text/plain,hi", true, nothing},
        {"blob:https://other.test/1b2c", true, nothing},
        {"blob:https://example.test/1b2c", true, nothing},
        // handed out whole
        {"mailto:a@example.test?subject=Hi", false, "mailto:a@example.test?subject=Hi"},
        {"tel:+82-10-1234-5678", false, "tel:+82-10-1234-5678"},
        // refused silently
        {"file:///etc/passwd", false, nothing},
        {"halmo://auth?code=abc", false, nothing},
        {"ftp://example.test/", false, nothing},
        {"javascript:alert(1)", false, nothing},
    };
    for (const auto& c : cases) {
        const Decision d = decide(c.target, "https://example.test");
        EXPECT_EQ(d.allowed, c.allowed) << c.target;
        const std::vector<std::string> expected =
            c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{};
        EXPECT_EQ(d.opened, expected) << c.target;
    }
}

// The sign-in start is built on the base text as given, path included, and the service's
// origin is that of the base, whatever its path.
TEST(AllowNavigation, UsesTheBaseWithItsPath) {
    const Decision signin =
        decide("http://127.0.0.1:47613/api/auth/google", "http://127.0.0.1:47613/sub");
    EXPECT_FALSE(signin.allowed);
    EXPECT_EQ(signin.opened,
              std::vector<std::string>{"http://127.0.0.1:47613/sub/api/auth/desktop/start"});
    const Decision page = decide("http://127.0.0.1:47613/other", "http://127.0.0.1:47613/sub");
    EXPECT_TRUE(page.allowed);
    EXPECT_TRUE(page.opened.empty());
}

// A base that does not parse cancels everything, the service's own address too, and opens
// nothing.
TEST(AllowNavigation, RefusesEverythingWithoutAParsableBase) {
    for (const char* target : {"https://example.test/home", "https://example.test/api/auth/google",
                               "https://other.test/", "about:blank", "http://localhost/"}) {
        for (const char* bad_base : {"", "example.test", "https://exa mple.test"}) {
            const Decision d = decide(target, bad_base);
            EXPECT_FALSE(d.allowed) << target << " with base " << bad_base;
            EXPECT_TRUE(d.opened.empty()) << target << " with base " << bad_base;
        }
    }
}

}  // namespace

#include "lib/service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/build_config.hpp"

namespace {

// HALMO_URL, when valid UTF-8, replaces the built-in address; trailing slashes always go.
TEST(BaseUrl, ChoosesTheOverrideAndStripsTrailingSlashes) {
    struct Case {
        const char* env;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "https://built.in"},
        {"https://other.test", "https://other.test"},
        {"https://other.test/", "https://other.test"},
        {"https://other.test///", "https://other.test"},
        {"https://other.test/sub/", "https://other.test/sub"},
        {"///", ""},
        {"", ""},
        {" https://other.test ", " https://other.test "},  // nothing is trimmed
        {"https://\xED\x95\xA0\xEB\xAA\xA8.test/", "https://\xED\x95\xA0\xEB\xAA\xA8.test"},
        // Not UTF-8 (a lone continuation byte, an overlong '/', a surrogate, a cut sequence):
        // treated as unset.
        {"https://a\x80.test", "https://built.in"},
        {"https://a.test\xC0\xAF", "https://built.in"},
        {"https://a\xED\xA0\x80.test", "https://built.in"},
        {"https://a.test\xE2\x82", "https://built.in"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(halmo::base_url_from(c.env, "https://built.in/"), c.expected)
            << (c.env != nullptr ? c.env : "(unset)");
    }
}

// base_url() reads the environment at every call, so a change is seen at once.
TEST(BaseUrl, ReadsTheEnvironmentAtEveryCall) {
    ASSERT_EQ(unsetenv("HALMO_URL"), 0);
    EXPECT_EQ(halmo::base_url(), halmo::build::default_url);
    EXPECT_EQ(halmo::home_route(halmo::base_url()), "https://halmo.app/home");
    ASSERT_EQ(setenv("HALMO_URL", "http://127.0.0.1:9/base//", 1), 0);
    EXPECT_EQ(halmo::base_url(), "http://127.0.0.1:9/base");
    EXPECT_EQ(halmo::new_memo_route(halmo::base_url()), "http://127.0.0.1:9/base/home?new=1");
    EXPECT_EQ(halmo::signin_start_route(halmo::base_url()),
              "http://127.0.0.1:9/base/api/auth/desktop/start");
    ASSERT_EQ(unsetenv("HALMO_URL"), 0);
}

// Start-up stops with a one-line message naming HALMO_URL when no absolute home route results.
TEST(CheckBaseUrl, RefusesBasesWithoutAnAbsoluteHomeRoute) {
    EXPECT_TRUE(halmo::check_base_url("https://halmo.app"));
    EXPECT_TRUE(halmo::check_base_url("http://127.0.0.1:47613/sub"));
    for (const char* bad :
         {"", "halmo", "example.test", "//host", "https://exa mple.test", "bad\nword"}) {
        const auto checked = halmo::check_base_url(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_TRUE(checked.error().starts_with("할모를 시작하지 못했습니다")) << checked.error();
        EXPECT_NE(checked.error().find("HALMO_URL"), std::string::npos) << checked.error();
        EXPECT_EQ(checked.error().find('\n'), std::string::npos) << checked.error();
    }
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk.frame_only.hpp"

namespace shell::gtk {
namespace {

// Addresses with every character that a rule's regular expression reads as syntax: each becomes
// two anchored literal patterns for the page's document alone (without and with a fragment), and
// WebKit's own compiler takes the rules, so that no address falls back to being fetched.
TEST(FrameOnlyRules, StopEachAddressExactlyAsAPageAndWebKitTakesThem) {
    const struct {
        std::string url;
        std::string exact;
    } cases[] = {
        {"https://other.test/x", R"(^https://other\.test/x$)"},
        {"http://127.0.0.1:47615/page.html?a=(1)+[2]*{3}|$^\\",
         R"(^http://127\.0\.0\.1:47615/page\.html\?a=\(1\)\+\[2\]\*\{3\}\|\$\^\\$)"},
        {"https://other.test/p#part", R"(^https://other\.test/p$)"},
        {"mailto:someone@example.org?subject=hi", R"(^mailto:someone@example\.org\?subject=hi$)"},
    };
    std::deque<std::string> urls;
    for (const auto& c : cases) urls.push_back(c.url);
    const auto rules = nlohmann::json::parse(frame_only_rules(urls));
    ASSERT_EQ(rules.size(), 2 * urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        const std::string prefix = cases[i].exact.substr(0, cases[i].exact.size() - 1);
        EXPECT_EQ(rules[2 * i]["trigger"]["url-filter"], cases[i].exact);
        EXPECT_EQ(rules[2 * i + 1]["trigger"]["url-filter"], prefix + "#");
        for (const auto& rule : {rules[2 * i], rules[2 * i + 1]}) {
            EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json::array({"document"}));
            EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json::array({"top-frame"}));
            EXPECT_EQ(rule["trigger"]["url-filter-is-case-sensitive"], true);
            EXPECT_EQ(rule["action"]["type"], "block");
        }
    }

    const std::filesystem::path store =
        std::filesystem::temp_directory_path() / ("frame-only-" + std::to_string(::getpid()));
    {
        const gobject_ptr<WebKitUserContentManager> content =
            adopt(webkit_user_content_manager_new());
        FrameOnlyRules frame_only(content.get(), store);
        int answered = 0;
        int in_force = 0;
        for (const auto& c : cases) {
            frame_only.add(c.url, [&](bool ok) {
                ++answered;
                in_force += ok ? 1 : 0;
            });
        }
        GMainContext* loop = g_main_context_default();
        for (int spins = 0; answered < int(std::size(cases)) && spins < 100000; ++spins) {
            g_main_context_iteration(loop, TRUE);
        }
        EXPECT_EQ(in_force, int(std::size(cases)));
        // An address already in force is answered at once.
        bool again = false;
        frame_only.add(cases[0].url, [&](bool ok) { again = ok; });
        EXPECT_TRUE(again);
    }
    std::filesystem::remove_all(store);
}

}  // namespace
}  // namespace shell::gtk

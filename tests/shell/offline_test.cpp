// The stand-in for a page that cannot be loaded, and the tries of the service that bring the
// window back by itself (platform/shell/offline.hpp).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/offline.hpp"
#include "shell/shell.hpp"
#include "web/form.hpp"

namespace {

using shell::Reconnect;
using shell::ReconnectStep;
using std::chrono::milliseconds;

constexpr std::string_view scheme = "halmo-asset";

// The default stand-in is the offline page exactly as it is served; any other carries where the
// window was going, form-encoded, so that every character of that address comes back out of its
// query as it went in.
TEST(StandInAddress, TheDefaultPageIsExactAndAnyOtherIsToldWhereTheWindowWasGoing) {
    EXPECT_EQ(shell::stand_in_address(scheme, "/index.html", "https://halmo.app/home?id=a"),
              "halmo-asset://localhost/index.html");
    const struct {
        std::string intended;
        std::string address;
    } cases[] = {
        {"https://halmo.app/home?new=1",
         "halmo-asset://localhost/pad.html?for=https%3A%2F%2Fhalmo.app%2Fhome%3Fnew%3D1"},
        {"http://127.0.0.1:47614/home?id=a&b=c d#top",
         "halmo-asset://localhost/pad.html"
         "?for=http%3A%2F%2F127.0.0.1%3A47614%2Fhome%3Fid%3Da%26b%3Dc+d%23top"},
        {"https://halmo.app/home?id=%ED%95%9C+%2B",
         "halmo-asset://localhost/"
         "pad.html?for=https%3A%2F%2Fhalmo.app%2Fhome%3Fid%3D%25ED%2595%259C%2B%252B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intended);
        const std::string address = shell::stand_in_address(scheme, "/pad.html", c.intended);
        EXPECT_EQ(address, c.address);
        const auto url = web::parse_url(address);
        ASSERT_TRUE(url && url->query);
        EXPECT_EQ(web::form_urlencoded_parse(*url->query), (web::FormPairs{{"for", c.intended}}));
    }
}

// The shell's own pages are found by their path on the asset host alone; nothing else is one.
TEST(LocalPage, IsFoundByItsPathOnTheAssetHostOnly) {
    shell::Options options;
    options.names.asset_scheme = std::string(scheme);
    options.offline_page_html = "offline";
    options.local_pages = {{"/pad.html", "pad"}};
    const struct {
        std::string address;
        const std::string* page;
    } cases[] = {
        {"halmo-asset://localhost/index.html", &options.offline_page_html},
        {"halmo-asset://localhost/index.html?x#y", &options.offline_page_html},
        {"halmo-asset://localhost/pad.html?for=https%3A%2F%2Fhalmo.app%2Fhome#reachable",
         &options.local_pages.at("/pad.html")},
        {"halmo-asset://localhost/other.html", nullptr},
        {"halmo-asset://localhost/", nullptr},
        {"halmo-asset://localhost/PAD.html", nullptr},
        {"halmo-asset://elsewhere/pad.html", nullptr},
        {"https://localhost/pad.html", nullptr},
        {"halmo-ipc://localhost/pad.html", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto url = web::parse_url(c.address);
        ASSERT_TRUE(url);
        EXPECT_EQ(shell::local_page(options, *url), c.page);
    }
}

TEST(ProbeTarget, IsTheHostAndPortOfTheAddressOrNothing) {
    using Target = std::optional<shell::ProbeTarget>;
    const struct {
        std::string address;
        Target target;
    } cases[] = {
        {"https://halmo.app/home?new=1", shell::ProbeTarget{"halmo.app", 443}},
        {"http://127.0.0.1:47614/home", shell::ProbeTarget{"127.0.0.1", 47614}},
        {"http://example.test/", shell::ProbeTarget{"example.test", 80}},
        {"https://example.test:443/", shell::ProbeTarget{"example.test", 443}},
        {"http://[::1]:8080/home", shell::ProbeTarget{"::1", 8080}},
        {"https://한국.example/", shell::ProbeTarget{"xn--3e0b707e.example", 443}},
        {"halmo-asset://localhost/index.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"file:///tmp/a", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(shell::probe_target(c.address), c.target);
    }
}

// One event played on the window's Reconnect and the step it must answer.
struct Play {
    std::string event;
    ReconnectStep step;
};

ReconnectStep wait(int ms) {
    return {.wait = milliseconds(ms), .probe = false, .navigate = std::nullopt};
}
const ReconnectStep probe{.wait = std::nullopt, .probe = true, .navigate = std::nullopt};
const ReconnectStep idle{};
ReconnectStep go(std::string address, std::optional<int> ms = std::nullopt) {
    return {.wait = ms ? std::optional(milliseconds(*ms)) : std::nullopt,
            .probe = false,
            .navigate = std::move(address)};
}

const std::string home = "http://127.0.0.1:47614/home";
const std::string new_memo = "http://127.0.0.1:47614/home?new=1";
const std::string offline = "halmo-asset://localhost/index.html";
const std::string pad =
    "halmo-asset://localhost/pad.html?for=http%3A%2F%2F127.0.0.1%3A47614%2Fhome%3Fnew%3D1";

void play(Reconnect& reconnect, const std::vector<Play>& plays) {
    for (std::size_t i = 0; i < plays.size(); ++i) {
        const Play& p = plays[i];
        SCOPED_TRACE(std::to_string(i) + ": " + p.event);
        const std::string& e = p.event;
        ReconnectStep got;
        if (e.starts_with("failed ")) {
            got = reconnect.failed(e.substr(7));
        } else if (e.starts_with("loaded ")) {
            got = reconnect.loaded(e.substr(7));
        } else if (e == "shown") {
            got = reconnect.shown();
        } else if (e == "hidden") {
            got = reconnect.hidden();
        } else if (e == "network") {
            got = reconnect.network_changed();
        } else if (e == "timer") {
            got = reconnect.timer_fired();
        } else if (e == "down") {
            got = reconnect.probed(false);
        } else if (e == "up") {
            got = reconnect.probed(true);
        } else {
            FAIL() << "no such event";
        }
        EXPECT_EQ(got.wait, p.step.wait);
        EXPECT_EQ(got.probe, p.step.probe);
        EXPECT_EQ(got.navigate, p.step.navigate);
    }
}

// The main window's offline page: tries a few seconds after the failure, the pause doubling up to
// half a minute while the service stays down; found, the window goes to the page it was going to,
// and that page's load ends the tries.
TEST(Reconnect, TheOfflinePageBacksOffAndIsReplacedByTheIntendedPage) {
    Reconnect reconnect(std::string(scheme), "/index.html", true);
    play(reconnect, {
                        {"failed " + home + "?id=a", go(offline, 3000)},
                        {"loaded " + offline, wait(3000)},
                        {"timer", probe},
                        {"down", wait(6000)},
                        {"timer", probe},
                        {"down", wait(12000)},
                        {"timer", probe},
                        {"down", wait(24000)},
                        {"timer", probe},
                        {"down", wait(30000)},
                        {"timer", probe},
                        {"down", wait(30000)},
                        {"timer", probe},
                        {"up", go(home + "?id=a")},
                        {"timer", idle},
                        {"network", idle},
                        {"loaded " + home + "?id=a", idle},
                    });
    EXPECT_FALSE(reconnect.trying());
}

// Any other stand-in is told with the fragment and left to go by itself: nothing more is tried
// while it keeps what it holds, shown, hidden or with the network changing.
TEST(Reconnect, AnotherStandInIsToldAndLeftToGoItself) {
    Reconnect reconnect(std::string(scheme), "/pad.html", true);
    play(reconnect, {
                        {"failed " + new_memo, go(pad, 3000)},
                        {"timer", probe},
                        {"up", go(pad + "#reachable")},
                        {"loaded " + pad + "#reachable", idle},
                        {"timer", idle},
                        {"hidden", idle},
                        {"shown", idle},
                        {"network", idle},
                    });
    EXPECT_TRUE(reconnect.trying());
    EXPECT_EQ(reconnect.intended(), new_memo);
    // The pad goes; the page loads, and that ends it.
    play(reconnect, {{"loaded " + new_memo, idle}});
    EXPECT_FALSE(reconnect.trying());
}

// A service that takes connections but fails its pages: each failure right after a try that found
// it doubles the pause instead of starting it afresh, so the page is not loaded every 3 s. A page
// that loads starts the next failure afresh; so does a failure the window did not follow a try to
// (the user's own retry).
TEST(Reconnect, APageThatFailsRightAfterTheServiceWasFoundIsLeftLongerAlone) {
    Reconnect reconnect(std::string(scheme), "/index.html", true);
    play(reconnect, {
                        {"failed " + home, go(offline, 3000)},
                        {"timer", probe},
                        {"up", go(home)},
                        {"failed " + home, go(offline, 6000)},
                        {"timer", probe},
                        {"up", go(home)},
                        {"failed " + home, go(offline, 12000)},
                        {"timer", probe},
                        {"up", go(home)},
                        {"failed " + home, go(offline, 24000)},
                        {"timer", probe},
                        {"up", go(home)},
                        {"failed " + home, go(offline, 30000)},
                        {"timer", probe},
                        {"up", go(home)},
                        {"failed " + home, go(offline, 30000)},
                        {"failed " + home, go(offline, 3000)},
                        {"timer", probe},
                        {"up", go(home)},
                        {"loaded " + home, idle},
                        {"failed " + home, go(offline, 3000)},
                    });
}

// Hidden, the window waits for nobody: no pause runs, but a change of the network still tries at
// once; shown again, it tries at once. A change of the network starts the pauses afresh, and one
// during a try (which may have seen the old network) tries once more when that try ends.
TEST(Reconnect, TriesOnlyWhileShownExceptWhenTheNetworkChanges) {
    Reconnect reconnect(std::string(scheme), "/pad.html", false);
    play(reconnect, {
                        {"failed " + new_memo, go(pad)},
                        {"timer", idle},
                        {"network", probe},
                        {"down", idle},
                        {"shown", probe},
                        {"shown", idle},
                        {"down", wait(12000)},
                        {"timer", probe},
                        {"network", idle},
                        {"down", probe},
                        {"down", wait(6000)},
                        {"hidden", idle},
                        {"timer", idle},
                        {"shown", probe},
                        {"hidden", idle},
                        {"up", go(pad + "#reachable")},
                    });
}

// A try that ends after the window has gone back answers nothing; nor does anything before a
// failure, and a stand-in shown for a page whose process kept ending starts no tries.
TEST(Reconnect, NothingIsTriedForAWindowThatIsNotOnItsStandIn) {
    Reconnect reconnect(std::string(scheme), "/pad.html", true);
    play(reconnect, {
                        {"timer", idle},
                        {"network", idle},
                        {"shown", idle},
                        {"up", idle},
                        {"failed " + new_memo, go(pad, 3000)},
                        {"timer", probe},
                        {"loaded " + new_memo, idle},
                        {"up", idle},
                        {"timer", idle},
                    });
    EXPECT_EQ(reconnect.stand_in(new_memo), pad);
    EXPECT_FALSE(reconnect.trying());
}

}  // namespace

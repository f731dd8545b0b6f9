// What a window does while the page it was meant to show cannot be loaded: which of the shell's
// own pages stands in for it, and when the service is tried again, so that the window goes back
// by itself once the service answers. Pure, so that it is table-tested; each backend translates
// its engine's and its system's events into these calls and carries out the steps they answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/url.hpp"

namespace shell {

struct Options;

// The shell's own page that stands in for a window's page by default (Options::
// offline_page_html). It knows by itself where its button goes.
inline constexpr std::string_view default_stand_in = "/index.html";
// The fragment by which any other stand-in hears that the service answers again: it is then left
// to go back by itself, once it has kept what it holds.
inline constexpr std::string_view reachable_fragment = "reachable";

// The address of the stand-in `page` (a path on asset_host) for a window that was going to
// `intended`: the default page exactly as it is served, and any other with the intended address
// in its query ("?for=" and the address, form-encoded), so that it can go there itself.
[[nodiscard]] std::string stand_in_address(std::string_view asset_scheme, std::string_view page,
                                           std::string_view intended);

// The HTML of the shell's own page at an address, or nullptr: the default stand-in or one of
// Options::local_pages, found by the path alone (a query or a fragment does not matter) and only
// under asset_host on the asset scheme.
[[nodiscard]] const std::string* local_page(const Options& options, const web::Url& address);

// Where the service of an address is tried: a TCP connection to its host (an IPv6 address without
// its brackets) and its port, the scheme's default when it names none. nullopt for an address
// with no host or no port to try (a scheme without a default port, as the shell's own).
struct ProbeTarget {
    std::string host;
    std::uint16_t port = 0;

    friend bool operator==(const ProbeTarget&, const ProbeTarget&) = default;
};
[[nodiscard]] std::optional<ProbeTarget> probe_target(std::string_view address);

// What the backend does after an event: the single timer of the window stopped or set afresh,
// the service tried now, the window sent to an address. Each step says everything about the
// timer: nullopt stops it, a time sets it again from now.
struct ReconnectStep {
    std::optional<std::chrono::milliseconds> wait;
    bool probe = false;
    std::optional<std::string> navigate;

    friend bool operator==(const ReconnectStep&, const ReconnectStep&) = default;
};

// One window's stand-in and its tries of the service. The tries follow a back-off: the first a
// few seconds after the page failed, each failed one doubling the pause up to half a minute, and
// only while the window is shown (nobody waits for a hidden one). A change of the network tries at
// once, shown or not, and starts the pauses afresh. A page of the service that loads ends it all.
// When a try finds the service, the default stand-in is replaced by the intended page, and any
// other is told (the fragment) and goes itself. Should the page then fail again, the pause is not
// started afresh but doubled, so that a service that takes connections but fails its pages is not
// loaded every few seconds.
class Reconnect {
public:
    static constexpr std::chrono::milliseconds first_wait{3000};
    static constexpr std::chrono::milliseconds longest_wait{30000};

    // page: the window's stand-in, a path on asset_host; visible: whether the window is shown now.
    Reconnect(std::string asset_scheme, std::string page, bool visible);

    // The window's page could not be loaded for want of the service: the step loads the stand-in
    // for it, and the tries begin.
    [[nodiscard]] ReconnectStep failed(std::string_view intended);
    // The stand-in's address for a page that is not tried again by itself (one whose process kept
    // ending: the service answers, the page does not).
    [[nodiscard]] std::string stand_in(std::string_view intended) const;
    // A page finished loading; one of the service's ends the tries.
    [[nodiscard]] ReconnectStep loaded(std::string_view address);
    [[nodiscard]] ReconnectStep shown();
    [[nodiscard]] ReconnectStep hidden();
    [[nodiscard]] ReconnectStep network_changed();
    [[nodiscard]] ReconnectStep timer_fired();
    // The try that the last step asked for has ended.
    [[nodiscard]] ReconnectStep probed(bool reachable);

    // Whether the window shows the stand-in and tries the service, and the page it tries for.
    [[nodiscard]] bool trying() const { return m_trying; }
    [[nodiscard]] const std::string& intended() const { return m_intended; }

private:
    [[nodiscard]] ReconnectStep try_now();
    [[nodiscard]] ReconnectStep wait_on() const;

    std::string m_asset_scheme;
    std::string m_page;
    bool m_visible;
    std::string m_intended;
    bool m_trying = false;
    bool m_probing = false;
    bool m_again = false;  // the network changed during a try, which may have seen the old one
    bool m_told = false;   // the service was found, and the window sent back
    std::chrono::milliseconds m_wait = first_wait;
};

}  // namespace shell

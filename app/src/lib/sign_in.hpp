// Whether a sign-in return link answers a sign-in that this copy started.
//
// Any web page can make the browser open a halmo://auth link with a code of its choosing; routed
// as it comes, that link would sign the main window in to whatever account the code belongs to.
// So a return is taken only while a desktop sign-in that this copy handed to the browser is
// pending. What is kept is the least that tells a return from a forgery: that the sign-in start
// was handed out, and when. No code, no token and nothing on disk.
#pragma once

#include <chrono>
#include <optional>

namespace halmo {

class SignInWait {
public:
    using Clock = std::chrono::steady_clock;
    // How long a started sign-in waits for its return: time enough to sign in in the browser,
    // short enough that a return link met much later is not taken for it.
    static constexpr Clock::duration lifetime = std::chrono::minutes(10);

    // The sign-in start was handed to the browser: a return is awaited from now (a second start
    // waits afresh).
    void begin(Clock::time_point now) { m_started = now; }
    // Whether a return link that arrives now is awaited.
    [[nodiscard]] bool pending(Clock::time_point now) const;
    // A return was routed: one sign-in admits one return.
    void end() { m_started.reset(); }

private:
    std::optional<Clock::time_point> m_started;
};

}  // namespace halmo

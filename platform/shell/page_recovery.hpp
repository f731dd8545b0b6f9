// What a window does when the engine process behind its page ends unexpectedly (it crashed, or
// the system ended it): it loads its page again, at once the first time and after growing pauses
// while it keeps ending, and stops after a few ends in a short time, so that a page which brings
// its process down every time cannot keep the program busy. Pure, so that it is table-tested.
#pragma once

#include <array>
#include <chrono>
#include <deque>

namespace shell {

struct RecoveryStep {
    enum class Action {
        reload,   // load the page again after the delay
        give_up,  // show the offline page, whose button is the user's way to try again
    };
    Action action = Action::reload;
    std::chrono::milliseconds delay{0};

    friend bool operator==(const RecoveryStep&, const RecoveryStep&) = default;
};

class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;

    // The pauses before the first, second and third reload among the ends within `span`; one
    // more end within it gives up.
    static constexpr std::array<std::chrono::milliseconds, 3> delays{
        std::chrono::milliseconds(0), std::chrono::milliseconds(1000),
        std::chrono::milliseconds(4000)};
    static constexpr std::chrono::seconds span{60};

    // Counts an end of the page's process at the time given and says what to do.
    [[nodiscard]] RecoveryStep ended(Clock::time_point now);

private:
    std::deque<Clock::time_point> m_ends;  // within the span, oldest first
};

}  // namespace shell

// Events from the program to its pages, apart from any web engine: which frame may hear which
// event, what it has not heard yet, and the answers to its requests for more.
//
// A frame asks for events with a request through the command bridge (events_command) that the
// shell keeps open until there is something to say; the answer carries a position, and the
// frame's next request asks for what came after it. So a frame misses nothing between two
// requests, and every request is judged by the access policy anew, on the origin the engine
// reports for the frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell {

// The bridge path under which frames ask for events; no command has this name.
inline constexpr std::string_view events_command = "!events";

class PageEventHub {
public:
    using Clock = std::chrono::steady_clock;

    PageEventHub(std::vector<Options::PageEvent> events,
                 std::function<bool(const CommandCall&)> allowed, std::size_t kept = 256);

    // A frame's request, its body {"after": position or null, "names": [event names]}. A frame
    // that may hear none of the names is refused with not_allowed_text at once. Otherwise the
    // answer {"next": position, "events": [{"name", "detail"}]} comes at once when something
    // newer than `after` is there (or `after` is too old: then each name's missed_detail), or
    // else with the next event for it, or empty from expire().
    void poll(const CommandCall& call, Reply reply);

    void emit(std::string_view name, std::string detail_json);

    // Answers the requests that have waited longer than max_wait with no events, so that no
    // request of a frame that has gone stays open for long; the frames still there ask again.
    void expire(Clock::duration max_wait, Clock::time_point now = Clock::now());

    [[nodiscard]] std::size_t waiting() const { return m_waiters.size(); }

private:
    struct Event {
        std::uint64_t position = 0;
        std::string name;
        std::string detail;
    };
    struct Waiter {
        std::vector<std::string> names;
        std::uint64_t after = 0;
        Reply reply;
        Clock::time_point since;
    };

    // The answer for a waiter, or empty when there is nothing for it yet.
    [[nodiscard]] std::string answer_for(const Waiter& waiter) const;

    std::vector<Options::PageEvent> m_events;
    std::function<bool(const CommandCall&)> m_allowed;
    std::size_t m_kept;
    std::deque<Event> m_log;
    std::uint64_t m_next = 1;  // the position of the next event
    std::list<Waiter> m_waiters;
};

}  // namespace shell

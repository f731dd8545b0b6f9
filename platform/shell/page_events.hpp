// Events from the program to its pages, apart from any web engine: which frame may hear which
// event, what it has not heard yet, and the answers to its requests for more.
//
// A frame asks for events with a request through the command bridge (events_command), answered
// at once with what it has not heard yet, and asks again a moment later. The answer carries a
// position, and the frame's next request asks for what came after it. So a frame misses nothing
// between two requests, and every request is judged by the access policy anew, on the origin the
// engine reports for the frame. No request is kept open until there is something to say: WebKit
// holds a page's window.print() and its print dialog back while one of the page's requests is
// open, and a frame that always had one open could not print.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell {

// The bridge path under which frames ask for events; no command has this name.
inline constexpr std::string_view events_command = "!events";

class PageEventHub {
public:
    PageEventHub(std::vector<Options::PageEvent> events,
                 std::function<bool(const CommandCall&)> allowed, std::size_t kept = 256);

    // A frame's request, its body {"after": position or null, "names": [event names]}. A frame
    // that may hear none of the names is refused with not_allowed_text. Otherwise the answer is
    // {"next": position, "events": [{"name", "detail"}]}: the events newer than `after` (when
    // `after` is too old, each name's missed_detail instead), or none; null asks for what comes
    // from now on.
    void poll(const CommandCall& call, Reply reply);

    void emit(std::string_view name, std::string detail_json);

private:
    struct Event {
        std::uint64_t position = 0;
        std::string name;
        std::string detail;
    };
    // The events among names that came after the position `after`, as the answer's list.
    [[nodiscard]] std::string events_after(const std::vector<std::string>& names,
                                           std::uint64_t after) const;

    std::vector<Options::PageEvent> m_events;
    std::function<bool(const CommandCall&)> m_allowed;
    std::size_t m_kept;
    std::deque<Event> m_log;
    std::uint64_t m_next = 1;  // the position of the next event
};

}  // namespace shell

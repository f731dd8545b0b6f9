/*
 * Numbers emitted events in one shared sequence and keeps the latest in a bounded log, from which
 * each poll is answered at once. A poll first narrows the requested names to those its frame may
 * hear, then gathers their events after the frame's position. The hub stores nothing per frame:
 * the position travels in the request and the answer.
 */
#include "page_events.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json.hpp"

namespace shell {

// At least one event is kept; with none, every frame that is behind would get missed_detail
// instead of the event.
PageEventHub::PageEventHub(std::vector<Options::PageEvent> events,
                           std::function<bool(const CommandCall&)> allowed, std::size_t kept)
    : m_events(std::move(events)),
      m_allowed(std::move(allowed)),
      m_kept(std::max<std::size_t>(kept, 1)) {}

void PageEventHub::poll(const CommandCall& call, Reply reply) {
    // Malformed JSON yields a value that is no object, so no names are gathered and the poll is
    // refused below.
    const auto body = nlohmann::json::parse(call.args_json, nullptr, /*allow_exceptions=*/false);
    std::vector<std::string> names;
    std::uint64_t after = m_next - 1;
    if (body.is_object()) {
        if (const auto found = body.find("after");
            found != body.end() && found->is_number_unsigned()) {
            // The cap also keeps after + 1 from overflowing in events_after.
            after = std::min(found->get<std::uint64_t>(), m_next - 1);
        }
        if (const auto found = body.find("names"); found != body.end() && found->is_array()) {
            for (const auto& name : *found) {
                if (!name.is_string()) continue;
                const auto event =
                    std::ranges::find(m_events, name.get<std::string>(), &Options::PageEvent::name);
                if (event == m_events.end()) continue;
                // The same decision as for a call of the gate command from this frame.
                CommandCall gate = call;
                gate.command = event->gate_command;
                // Without an access function no name passes.
                if (m_allowed && m_allowed(gate)) names.push_back(event->name);
            }
        }
    }
    if (names.empty()) return reply(std::unexpected(std::string(not_allowed_text)));
    reply("{\"next\":" + std::to_string(m_next - 1) + ",\"events\":[" + events_after(names, after) +
          "]}");
}

std::string PageEventHub::events_after(const std::vector<std::string>& names,
                                       std::uint64_t after) const {
    const auto wanted = [&](std::string_view name) {
        return std::ranges::find(names, name) != names.end();
    };
    std::string events;
    const auto add = [&](std::string_view name, std::string_view detail) {
        if (!events.empty()) events += ',';
        events += "{\"name\":";
        base::append_json_string(events, name);
        events += ",\"detail\":";
        // The detail goes in unescaped, so it must already be valid JSON or the whole answer fails
        // to parse.
        events += detail;
        events += '}';
    };
    const std::uint64_t oldest = m_log.empty() ? m_next : m_log.front().position;
    // With 256 kept of 300 events, the log starts at 45: after = 44 has missed nothing, after = 43
    // has lost event 44, whatever its name.
    if (after + 1 < oldest) {
        // What the frame missed is gone: it hears once that it missed something.
        for (const auto& event : m_events) {
            if (wanted(event.name) && !event.missed_detail.empty())
                add(event.name, event.missed_detail);
        }
    } else {
        for (const auto& event : m_log) {
            if (event.position > after && wanted(event.name)) add(event.name, event.detail);
        }
    }
    return events;
}

void PageEventHub::emit(std::string_view name, std::string detail_json) {
    m_log.push_back({m_next++, std::string(name), std::move(detail_json)});
    while (m_log.size() > m_kept) m_log.pop_front();
}

}  // namespace shell

/*
 * Records, per note key, a time handed out or written while its step was open, with a hash of the
 * content known for it. Both answered and content store through remember, and may_replace later
 * compares that hash with the note's present content.
 */
#include "vault/fresh_times.hpp"

#include <algorithm>
#include <functional>

namespace halmo::vault {

using std::chrono::nanoseconds;

nanoseconds time_step(nanoseconds file_system_step, nanoseconds clock_step) {
    // A 2 s step and a 4 ms clock give 2.004 s; a zero step counts as 1 ms.
    return std::max<nanoseconds>(file_system_step, std::chrono::milliseconds(1)) +
           std::max<nanoseconds>(clock_step, nanoseconds(0));
}

bool step_open(std::uint64_t mtime, nanoseconds now, nanoseconds step) {
    const auto start = std::chrono::milliseconds(mtime);
    // A time ahead of now also counts as open.
    return now < start + step;
}

std::size_t FreshTimes::digest(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}

FreshTimes::Note& FreshTimes::remember(const std::string& key, std::uint64_t mtime) {
    if (m_notes.size() >= capacity && !m_notes.contains(key)) {
        m_notes.erase(std::min_element(m_notes.begin(), m_notes.end(), [](auto& a, auto& b) {
            return a.second.order < b.second.order;
        }));
    }
    const auto [found, added] = m_notes.try_emplace(key);
    Note& note = found->second;
    // A digest vouches for one time only, so a new time drops it.
    if (added || note.mtime != mtime) note = Note{mtime, std::nullopt, 0};
    note.order = ++m_next;
    return note;
}

void FreshTimes::answered(const std::string& key, std::uint64_t mtime, bool open) {
    if (open) {
        (void)remember(key, mtime);  // a content known for the time stays known
        return;
    }
    // Handed out for good: every later write gives the note a later time.
    if (const auto found = m_notes.find(key); found != m_notes.end()) m_notes.erase(found);
}

void FreshTimes::content(const std::string& key, std::uint64_t mtime, bool open,
                         std::string_view bytes) {
    const auto found = m_notes.find(key);
    const bool remembered = found != m_notes.end() && found->second.mtime == mtime;
    // A closed step adds no record, but one already kept for this time must take the newer digest,
    // or may_replace would judge by the older content.
    if (open || remembered) remember(key, mtime).digest = digest(bytes);
}

}  // namespace halmo::vault

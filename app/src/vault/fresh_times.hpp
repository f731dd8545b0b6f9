// Writes that name the note's time they replace, on clocks coarser than the writes.
//
// A file system stores a note's time in steps (two seconds on FAT, one on ext4 with small inodes,
// the kernel's clock tick on the rest), and the page compares whole milliseconds. Two writes
// within one step leave the note the same time, so a time handed out while its step was still
// open may stand for more than one content. The vault remembers such answers, with the content
// it handed out or wrote under that time where it knows it, and a write that expects such a time
// replaces the note only when the note still holds that content:
//
//   the page's time was handed out    the note now holds                    the write
//   after its step had closed         that time                             replaces it
//   while its step was open           the content handed out or written     replaces it
//   while its step was open           other content, or none is known       is refused
//   (nothing remembered)              a time whose step is still open       is refused
//
// A refusal is cured by reading again: a read hands out the content under the time, and a stat
// after the step has closed hands out the time for good. Several pages share what was handed out
// last: a page that holds an older copy of the same time is judged by the newest one's content.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace halmo::vault {

// How far apart two writes may lie and still give a note the same time as the page sees it: the
// file system's step, at least the page's millisecond, and the coarse clock the kernel stamps
// files with (a write stamps the time of the clock's latest tick).
[[nodiscard]] std::chrono::nanoseconds time_step(std::chrono::nanoseconds file_system_step,
                                                 std::chrono::nanoseconds clock_step);

// Whether a write at `now` (since 1970) could still give a note the time `mtime` (whole
// milliseconds, as FileStat gives it).
[[nodiscard]] bool step_open(std::uint64_t mtime, std::chrono::nanoseconds now,
                             std::chrono::nanoseconds step);

// What one vault handed out.
class FreshTimes {
public:
    // The time `mtime` handed out for the note at key (a stat, a listing, a write's answer).
    void answered(const std::string& key, std::uint64_t mtime, bool open);
    // Content handed out (a read) or written under the time `mtime`.
    void content(const std::string& key, std::uint64_t mtime, bool open, std::string_view bytes);
    // Whether a write that expects the time `mtime` may replace the note at key, which holds that
    // time now (`open`: its step is still open). current reads the note's content, and is called
    // only when the answer depends on it.
    template <class Read>
    [[nodiscard]] bool may_replace(const std::string& key, std::uint64_t mtime, bool open,
                                   Read&& current) const {
        const auto found = m_notes.find(key);
        if (found == m_notes.end() || found->second.mtime != mtime) return !open;
        if (!found->second.digest) return false;
        const std::optional<std::string> bytes = current();
        return bytes && digest(*bytes) == *found->second.digest;
    }

    // No more notes than this are remembered; the oldest answer goes first.
    static constexpr std::size_t capacity = 1024;

private:
    struct Note {
        std::uint64_t mtime = 0;
        std::optional<std::size_t> digest;
        std::uint64_t order = 0;
    };
    [[nodiscard]] static std::size_t digest(std::string_view bytes);
    Note& remember(const std::string& key, std::uint64_t mtime);

    std::unordered_map<std::string, Note> m_notes;
    std::uint64_t m_next = 0;
};

}  // namespace halmo::vault

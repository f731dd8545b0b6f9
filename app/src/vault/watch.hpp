// Watching the vault for changes made by anyone, this program included: which notes were
// created, changed, removed or renamed, as paths in the listing's form. The backend is the
// system's (watch_inotify.cpp on Linux); what it reports and how bursts are folded is here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/errors.hpp"
#include "vault/files.hpp"

namespace halmo::vault {

struct Change {
    enum class Kind { created, changed, removed, renamed };
    Kind kind = Kind::changed;
    std::string path;  // relative to the vault root, as vault_list gives it
    std::string from;  // renamed: the path the note had before; empty otherwise

    bool operator==(const Change&) const = default;
};

struct ChangeBatch {
    std::vector<Change> changes;
    // Changes were lost (the system's queue overflowed, or folders could not be watched): the
    // listing must be read again.
    bool overflow = false;

    bool operator==(const ChangeBatch&) const = default;
};

[[nodiscard]] std::string_view kind_name(Change::Kind kind);

// The batch as the pages receive it:
// {"changes":[{"path":…,"kind":…[,"from":…]}][,"overflow":true]}.
[[nodiscard]] std::string change_batch_json(const ChangeBatch& batch);

// What one note did within one quiet period, and what the batch says of it. A note is judged by
// what was there when the period began and what is there when it ends, so a burst of writes is
// one change and a note that came and went again is none.
struct NoteState {
    bool before = false;  // a note under this path when the period began
    bool after = false;   // a note under this path when it ended
};
// The change for one touched path, if any.
[[nodiscard]] std::optional<Change::Kind> judge(NoteState state);

// The changes of one quiet period, the same for every system's watch: first each rename whose
// note left its old place and is at its new one (each note named once), then every other touched
// note as judge() says, in the order they were touched. Key is the watch's own name for a note,
// path_of gives its path in the listing's form.
template <class Key, class PathOf>
void fold_period(const std::vector<Key>& touched, const std::map<Key, NoteState>& states,
                 const std::vector<std::pair<Key, Key>>& renames, PathOf&& path_of,
                 std::vector<Change>& out) {
    std::set<Key> reported;
    for (const auto& [from, to] : renames) {
        const auto before = states.find(from);
        const auto after = states.find(to);
        if (before == states.end() || after == states.end()) continue;
        if (!before->second.before || before->second.after || !after->second.after) continue;
        if (reported.contains(from) || reported.contains(to)) continue;
        reported.insert(from);
        reported.insert(to);
        out.push_back({Change::Kind::renamed, path_of(to), path_of(from)});
    }
    for (const auto& key : touched) {
        const auto state = states.find(key);
        if (state == states.end() || reported.contains(key)) continue;
        if (const auto kind = judge(state->second)) out.push_back({*kind, path_of(key), {}});
    }
}

// What the watch tells its owner. Every call comes on the watch's own thread, never after the
// watch has been destroyed.
struct WatchSink {
    std::function<void(ChangeBatch)> changes;
    // Called once, when every folder of the tree is watched.
    std::function<void()> ready;
    // Called once per watch when the system's limit on watches (or on memory for them) stops a
    // folder from being watched, with the errno; a batch with overflow follows.
    std::function<void(int error)> limit_reached;
};

struct WatchOptions {
    // Changes are gathered for this long after the first one and then sent as one batch, so a
    // path is named at most once per period.
    std::chrono::milliseconds period{100};
};

class VaultWatch {
public:
    VaultWatch() = default;
    VaultWatch(const VaultWatch&) = delete;
    VaultWatch& operator=(const VaultWatch&) = delete;
    // Stops the watch and waits for its thread.
    virtual ~VaultWatch() = default;

    // Whether the vault folder itself has gone (moved or removed), after which the watch says
    // nothing more: a folder under the same name is another folder. Safe from any thread.
    [[nodiscard]] virtual bool lost() const = 0;
};

// Starts watching the canonical vault root and every folder below it (new ones as they come).
// Returns at once: the tree is walked on the watch's own thread, so a large vault never holds up
// the caller. Fails only when the system gives no watch at all.
[[nodiscard]] result<std::unique_ptr<VaultWatch>> watch_vault(std::string root, WatchSink sink,
                                                              WatchOptions options = {});

}  // namespace halmo::vault

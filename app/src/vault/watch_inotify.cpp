// The vault's watch on Linux: one inotify instance with one watch per folder, read by one
// thread of its own.
//
// Why inotify directly rather than GIO's file monitors: a GFileMonitor watches one folder, so a
// vault of 10,000 folders would need 10,000 GObjects, each with its own inotify watch underneath
// and its own signal emissions on the main loop; here the same watches cost one small record
// each, the tree is walked off the main loop, and the queue's overflow and the limit on watches
// (which GIO hides) are seen and reported.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fd.hpp"
#include "vault/folder_read.hpp"
#include "vault/watch.hpp"

namespace halmo::vault {

namespace {

using base::UniqueFd;
using Clock = std::chrono::steady_clock;

UniqueFd new_inotify() {
    return UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

// Watches the folder open as fd with mask: the watch goes on what the descriptor holds, not on
// whatever a path names by then. inotify takes only a path, so the descriptor's own is given.
// The watch descriptor, or -1 with errno.
int watch_open_folder(int inotify, int fd, std::uint32_t mask) {
    return ::inotify_add_watch(inotify, ("/proc/self/fd/" + std::to_string(fd)).c_str(), mask);
}

// IN_ATTRIB: a touch changes the time the listing shows. Moves of the folder itself matter only
// for the root, whose loss ends what the watch can say.
constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// How long a move out of one folder waits for its other half before it counts as a move out
// of the vault. The kernel queues both halves together, so this only covers a read that ended
// between them.
constexpr int move_pair_wait_ms = 5;

// A watched folder. The root has parent -1 and an empty name.
struct Folder {
    int parent = -1;
    std::string name;
    std::unordered_map<std::string, int> children;  // folder name to watch descriptor
    std::unordered_set<std::string> notes;          // the Markdown files as of the last batch
};

class InotifyWatch final : public VaultWatch {
public:
    InotifyWatch(std::string root, WatchSink sink, WatchOptions options, UniqueFd inotify,
                 UniqueFd stop)
        : m_root(std::move(root)),
          m_sink(std::move(sink)),
          m_options(options),
          m_inotify(std::move(inotify)),
          m_stop(std::move(stop)) {
        m_thread = std::thread([this] { run(); });
    }

    ~InotifyWatch() override {
        const std::uint64_t one = 1;
        (void)::write(m_stop.get(), &one, sizeof one);  // an eventfd write cannot fail here
        m_thread.join();
    }

    [[nodiscard]] bool lost() const override { return m_lost; }

private:
    // What happened to one note within the period, keyed by folder and name.
    using NoteKey = std::pair<int, std::string>;
    struct Rename {
        NoteKey from;
        NoteKey to;
    };
    struct MoveOut {
        std::uint32_t cookie = 0;
        int wd = -1;
        std::string name;
        bool is_folder = false;
    };

    void run() {
        build();
        if (m_sink.ready) m_sink.ready();
        for (;;) {
            int timeout = -1;
            if (m_period_end) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*m_period_end - Clock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd fds[2] = {{m_stop.get(), POLLIN, 0}, {m_inotify.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) return;
            if (fds[0].revents != 0) return;
            if (ready > 0 && fds[1].revents != 0) read_events();
            if (m_period_end && Clock::now() >= *m_period_end) flush();
        }
    }

    // The path of a folder relative to the root; empty for the root.
    [[nodiscard]] std::string folder_path(int wd) const {
        std::vector<const std::string*> names;
        for (auto it = m_folders.find(wd); it != m_folders.end() && it->second.parent != -1;
             it = m_folders.find(it->second.parent)) {
            names.push_back(&it->second.name);
        }
        std::string path;
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (!path.empty()) path += '/';
            path += **name;
        }
        return path;
    }

    [[nodiscard]] std::string note_path(int wd, std::string_view name) const {
        std::string path = folder_path(wd);
        if (!path.empty()) path += '/';
        path += listing_name(name);
        return path;
    }

    // Opens a folder of the tree from the root, one name at a time, never through a link.
    [[nodiscard]] UniqueFd open_folder(int wd) const {
        std::vector<const std::string*> names;
        for (auto it = m_folders.find(wd); it != m_folders.end() && it->second.parent != -1;
             it = m_folders.find(it->second.parent)) {
            names.push_back(&it->second.name);
        }
        UniqueFd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (auto name = names.rbegin(); name != names.rend() && fd; ++name) {
            fd = UniqueFd(::openat(fd.get(), (*name)->c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        return fd;
    }

    void start_period() {
        if (!m_period_end) m_period_end = Clock::now() + m_options.period;
    }

    void touch(int wd, std::string name) {
        NoteKey key{wd, std::move(name)};
        if (m_touched.insert(key).second) m_touch_order.push_back(std::move(key));
        start_period();
    }

    // Said once per watch: the folders that could not be watched stay silent until the vault is
    // chosen again, and the pages learn once that their listing may go stale.
    void limit(int error) {
        if (m_limit_told) return;
        m_limit_told = true;
        m_overflow = true;
        start_period();
        if (m_sink.limit_reached) m_sink.limit_reached(error);
    }

    // Watches the folder open as fd (named name under parent, or the root) and everything below
    // it. With announce, the notes found are reported as created; otherwise they are the state
    // the next changes are judged against.
    void add_tree(UniqueFd fd, int parent, const std::string& name, bool announce) {
        // The watch goes on the folder the descriptor holds, whatever its path has become; the
        // walk reads the same folder through that descriptor.
        const int wd = watch_open_folder(m_inotify.get(), fd.get(), watch_mask);
        const int error = errno;
        const UniqueDir dir = read_folder(std::move(fd));
        if (wd < 0) {
            if (error == ENOSPC || error == ENOMEM) limit(error);
            return;
        }
        if (m_folders.contains(wd)) return;  // the same folder, met again (a bind mount)
        Folder& folder = m_folders[wd];
        folder.parent = parent;
        folder.name = name;
        if (parent != -1) m_folders[parent].children[name] = wd;
        if (!dir) return;
        const int dir_fd = ::dirfd(dir.get());
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view raw = entry->d_name;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = static_cast<unsigned char>(IFTODT(info.st_mode));
            }
            if (type == DT_DIR && is_vault_name(raw, true)) {
                UniqueFd sub(::openat(dir_fd, entry->d_name,
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub) add_tree(std::move(sub), wd, listing_name(raw), announce);
            } else if (type == DT_REG && is_vault_name(raw, false)) {
                if (announce) {
                    touch(wd, std::string(raw));
                } else {
                    m_folders[wd].notes.insert(std::string(raw));
                }
            }
        }
    }

    void build() {
        UniqueFd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root) add_tree(std::move(root), -1, "", false);
        m_root_wd = m_folders.empty() ? -1 : m_folders.begin()->first;
        for (const auto& [wd, folder] : m_folders) {
            if (folder.parent == -1) m_root_wd = wd;
        }
    }

    // A folder and everything below it leave the watch; their notes are reported removed, or
    // renamed when moved_to names the folder's new place in the vault.
    void drop_tree(int wd, bool remove_watch) {
        const auto it = m_folders.find(wd);
        if (it == m_folders.end()) return;
        const std::string prefix = folder_path(wd);
        for (const auto& note : it->second.notes) {
            m_direct.push_back({Change::Kind::removed, prefix + "/" + listing_name(note), {}});
        }
        for (const auto& [name, child] : it->second.children) drop_tree(child, remove_watch);
        if (remove_watch) (void)::inotify_rm_watch(m_inotify.get(), wd);  // gone already: fine
        const int parent = it->second.parent;
        const std::string name = it->second.name;
        m_folders.erase(it);
        if (const auto up = m_folders.find(parent); up != m_folders.end()) {
            up->second.children.erase(name);
        }
        start_period();
    }

    // Reports every note below the folder as renamed from its old path.
    void report_renamed(int wd, const std::string& old_prefix) {
        const auto it = m_folders.find(wd);
        if (it == m_folders.end()) return;
        const std::string prefix = folder_path(wd);
        for (const auto& note : it->second.notes) {
            const std::string name = listing_name(note);
            m_direct.push_back(
                {Change::Kind::renamed, prefix + "/" + name, old_prefix + "/" + name});
        }
        for (const auto& [name, child] : it->second.children) {
            report_renamed(child, old_prefix + "/" + name);
        }
    }

    [[nodiscard]] int child_folder(int wd, const std::string& name) const {
        const auto it = m_folders.find(wd);
        if (it == m_folders.end()) return -1;
        const auto child = it->second.children.find(name);
        return child == it->second.children.end() ? -1 : child->second;
    }

    void folder_arrived(int wd, std::string_view raw) {
        if (!m_folders.contains(wd) || !is_vault_name(raw, true)) return;
        const UniqueFd parent = open_folder(wd);
        if (!parent) return;
        UniqueFd fd(::openat(parent.get(), std::string(raw).c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd) add_tree(std::move(fd), wd, listing_name(raw), true);
    }

    void folder_left(int wd, std::string_view raw) {
        const int child = child_folder(wd, listing_name(raw));
        if (child != -1) drop_tree(child, true);
    }

    // The second half of a move: from is the pending first half with the same cookie, or none
    // for a move into the vault from elsewhere.
    void moved_in(int wd, std::string_view raw, bool is_folder, const MoveOut* from) {
        if (!is_folder) {
            if (from != nullptr)
                m_renames.push_back({{from->wd, from->name}, {wd, std::string(raw)}});
            if (from != nullptr && is_vault_name(from->name, false)) touch(from->wd, from->name);
            if (is_vault_name(raw, false) && m_folders.contains(wd)) touch(wd, std::string(raw));
            return;
        }
        const int moved = from != nullptr ? child_folder(from->wd, listing_name(from->name)) : -1;
        if (moved == -1 || !is_vault_name(raw, true) || !m_folders.contains(wd)) {
            if (moved != -1) drop_tree(moved, true);
            folder_arrived(wd, raw);
            return;
        }
        // A folder moved within the vault keeps its watches; only its place in the tree changes.
        const std::string old_prefix = folder_path(moved);
        Folder& folder = m_folders[moved];
        m_folders[folder.parent].children.erase(folder.name);
        folder.parent = wd;
        folder.name = listing_name(raw);
        m_folders[wd].children[folder.name] = moved;
        report_renamed(moved, old_prefix);
        start_period();
    }

    void moved_out(const MoveOut& from) {
        if (from.is_folder) {
            folder_left(from.wd, from.name);
        } else if (is_vault_name(from.name, false)) {
            touch(from.wd, from.name);
        }
    }

    void overflowed() {
        // The queue lost events, so nothing known can be trusted: every watch starts afresh
        // from what is on the disk now, and the pages are told to read the listing again.
        m_inotify = new_inotify();
        m_folders.clear();
        m_touched.clear();
        m_touch_order.clear();
        m_renames.clear();
        m_direct.clear();
        m_move.reset();
        if (m_inotify) build();
        m_overflow = true;
        start_period();
    }

    void handle(const inotify_event& event) {
        const std::string_view name = event.len > 0 ? std::string_view(event.name) : "";
        const bool is_folder = (event.mask & IN_ISDIR) != 0;

        // A move's first half waits for its second; anything else in between ends the wait.
        if (m_root_gone) return;
        if (m_move && !((event.mask & IN_MOVED_TO) && event.cookie == m_move->cookie)) {
            const MoveOut from = std::move(*m_move);
            m_move.reset();
            moved_out(from);
        }
        if (event.mask & IN_Q_OVERFLOW) return overflowed();
        if (event.wd == m_root_wd && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            // The vault folder itself went: its listing now fails, which the pages learn by
            // reading it again. What happens in the folder from now on is no longer the vault's
            // (it may have been moved anywhere), so the watch says nothing more.
            m_root_gone = true;
            m_lost = true;
            m_touched.clear();
            m_touch_order.clear();
            m_renames.clear();
            m_direct.clear();
            m_overflow = true;
            start_period();
            return;
        }
        if (event.mask & IN_IGNORED) {
            if (event.wd != m_root_wd) drop_tree(event.wd, false);
            return;
        }
        if (!m_folders.contains(event.wd) || name.empty()) return;

        if (event.mask & IN_MOVED_FROM) {
            m_move = MoveOut{event.cookie, event.wd, std::string(name), is_folder};
            return;
        }
        if (event.mask & IN_MOVED_TO) {
            const std::optional<MoveOut> from = std::exchange(m_move, std::nullopt);
            return moved_in(event.wd, name, is_folder, from ? &*from : nullptr);
        }
        if (is_folder) {
            if (event.mask & IN_CREATE) folder_arrived(event.wd, name);
            if (event.mask & IN_DELETE) folder_left(event.wd, name);
            return;
        }
        if (is_vault_name(name, false)) touch(event.wd, std::string(name));
    }

    void read_events() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(m_inotify.get(), buffer, sizeof buffer);
            if (count <= 0) {
                if (count < 0 && errno == EINTR) continue;
                break;
            }
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
            // A first half of a move at the end of what was read may have its second half
            // still to come.
            if (m_move) {
                pollfd more{m_inotify.get(), POLLIN, 0};
                if (::poll(&more, 1, move_pair_wait_ms) > 0) continue;
                const MoveOut from = std::move(*m_move);
                m_move.reset();
                moved_out(from);
            }
        }
    }

    // Whether a note is under the name now: a regular file, not a link.
    [[nodiscard]] bool note_exists(int wd, const std::string& name) const {
        const UniqueFd folder = open_folder(wd);
        struct stat info {};
        return folder && ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(info.st_mode);
    }

    void flush() {
        ChangeBatch batch;
        batch.overflow = std::exchange(m_overflow, false);
        batch.changes = std::exchange(m_direct, {});

        std::map<NoteKey, NoteState> states;
        for (const auto& key : m_touch_order) {
            const auto folder = m_folders.find(key.first);
            if (folder == m_folders.end()) continue;
            states[key] = {folder->second.notes.contains(key.second),
                           note_exists(key.first, key.second)};
        }
        std::vector<std::pair<NoteKey, NoteKey>> renames;
        renames.reserve(m_renames.size());
        for (const auto& rename : m_renames) renames.emplace_back(rename.from, rename.to);
        fold_period(
            m_touch_order, states, renames,
            [this](const NoteKey& key) { return note_path(key.first, key.second); }, batch.changes);
        for (const auto& key : m_touch_order) {
            const auto state = states.find(key);
            if (state == states.end()) continue;
            auto& notes = m_folders[key.first].notes;
            if (state->second.after) {
                notes.insert(key.second);
            } else {
                notes.erase(key.second);
            }
        }
        m_touched.clear();
        m_touch_order.clear();
        m_renames.clear();
        m_period_end.reset();
        if ((!batch.changes.empty() || batch.overflow) && m_sink.changes) {
            m_sink.changes(std::move(batch));
        }
    }

    const std::string m_root;
    const WatchSink m_sink;
    const WatchOptions m_options;
    UniqueFd m_inotify;
    UniqueFd m_stop;

    // The watch thread's own; nothing else touches them.
    std::unordered_map<int, Folder> m_folders;
    int m_root_wd = -1;
    std::set<NoteKey> m_touched;
    std::vector<NoteKey> m_touch_order;
    std::vector<Rename> m_renames;
    std::vector<Change> m_direct;
    std::optional<MoveOut> m_move;
    std::optional<Clock::time_point> m_period_end;
    bool m_overflow = false;
    bool m_limit_told = false;
    bool m_root_gone = false;
    std::atomic<bool> m_lost = false;  // m_root_gone, for the owner's thread

    std::thread m_thread;  // last: starts when everything above is ready
};

}  // namespace

result<std::unique_ptr<VaultWatch>> watch_vault(std::string root, WatchSink sink,
                                                WatchOptions options) {
    UniqueFd inotify = new_inotify();
    if (!inotify) return std::unexpected(last_os_error());
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) return std::unexpected(last_os_error());
    return std::make_unique<InotifyWatch>(std::move(root), std::move(sink), options,
                                          std::move(inotify), std::move(stop));
}

}  // namespace halmo::vault

// The vault's watch on Windows: one ReadDirectoryChangesW over the vault folder's whole tree, read
// with overlapped I/O by one thread of its own, and one over the folder that holds the vault.
//
// A record names what changed, but not whether it is a note or a folder, and a folder renamed or
// moved in is one record for everything below it. So the watch keeps the notes as the
// last batch left them, and at the end of each quiet period looks on the disk at every name that
// was touched, walking a folder with the listing's own walk (collect_markdown): what the pages are
// told is exactly what vault_list would show them before and after.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "base/win32/win32.file.hpp"
#include "vault/watch.hpp"
#include "vault/win32/win32.vault.hpp"

namespace halmo::vault {

namespace {

using base::win32::to_utf8;
using base::win32::to_wide;
using base::win32::UniqueHandle;
using Clock = std::chrono::steady_clock;

// Names made, renamed or removed, and writes (their time and size): everything that can change
// what the listing shows.
constexpr DWORD tree_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// The size of each read's buffer, and of the queue the system keeps for the handle between two
// reads. 64 KiB is the most a folder shared over the network accepts.
constexpr DWORD buffer_bytes = 64 * 1024;

struct FindClose {
    void operator()(HANDLE find) const { (void)::FindClose(find); }
};

// The directory record of one path, as the listing's walk would see it in its folder.
std::optional<WIN32_FIND_DATAW> record_of(const std::wstring& path) {
    WIN32_FIND_DATAW record{};
    HANDLE found = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &record, FindExSearchNameMatch,
                                      nullptr, 0);
    if (found == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::unique_ptr<void, FindClose> closer(found);
    return record;
}

// Whether an open handle holds the file of that ID.
bool holds(HANDLE handle, const base::win32::FileId& id) {
    const auto found = base::win32::file_id(handle);
    return found && *found == id;
}

UniqueHandle open_to_watch(const std::wstring& path) {
    // Shared for delete as well, so that the watch never keeps anyone from renaming or removing
    // the folder or anything in it.
    return UniqueHandle(::CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
}

// The folder that holds path (an extended-length path, as vault_root gives it), or nothing for
// the root of a drive or share.
std::wstring parent_of(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    const auto cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos) return {};
    std::wstring parent = path.substr(0, cut);
    if (parent.empty() || parent.ends_with(L"\\?") || parent.ends_with(L"\\UNC")) return {};
    if (parent.back() == L':') parent += L'\\';
    return parent;
}

// One folder's overlapped read of its changes, never more than one pending. Owned by the watch's
// thread; the read is cancelled and waited for before the buffer goes.
class Reader {
public:
    Reader(UniqueHandle folder, UniqueHandle event, bool subtree, DWORD filter)
        : m_folder(std::move(folder)),
          m_event(std::move(event)),
          m_subtree(subtree),
          m_filter(filter),
          m_buffer(std::make_unique<DWORD[]>(buffer_bytes / sizeof(DWORD))) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { cancel(); }

    [[nodiscard]] HANDLE folder() const { return m_folder.get(); }
    [[nodiscard]] HANDLE event() const { return m_event.get(); }
    [[nodiscard]] bool pending() const { return m_pending; }
    [[nodiscard]] bool completed() const { return m_pending && HasOverlappedIoCompleted(&m_io); }
    [[nodiscard]] const void* buffer() const { return m_buffer.get(); }

    // Asks for the next changes; false when the system will not watch the folder.
    bool start() {
        m_io = OVERLAPPED{};
        m_io.hEvent = m_event.get();
        (void)::ResetEvent(m_event.get());  // an event handle of our own cannot fail here
        m_pending = ::ReadDirectoryChangesW(m_folder.get(), m_buffer.get(), buffer_bytes,
                                            m_subtree ? TRUE : FALSE, m_filter, nullptr, &m_io,
                                            nullptr) != 0;
        return m_pending;
    }

    // The completed read: the bytes in the buffer, or the error it ended with.
    std::expected<DWORD, DWORD> finish() {
        m_pending = false;
        DWORD bytes = 0;
        if (::GetOverlappedResult(m_folder.get(), &m_io, &bytes, FALSE) == 0) {
            return std::unexpected(::GetLastError());
        }
        return bytes;
    }

    void cancel() {
        if (!m_pending) return;
        // The read must be over before its buffer and OVERLAPPED may go: cancelled, or completed
        // just before.
        (void)::CancelIoEx(m_folder.get(), &m_io);
        DWORD bytes = 0;
        (void)::GetOverlappedResult(m_folder.get(), &m_io, &bytes, TRUE);
        m_pending = false;
    }

private:
    UniqueHandle m_folder;
    UniqueHandle m_event;
    bool m_subtree = false;
    DWORD m_filter = 0;
    std::unique_ptr<DWORD[]> m_buffer;  // DWORD-aligned, as the call requires
    OVERLAPPED m_io{};
    bool m_pending = false;
};

std::unique_ptr<Reader> make_reader(const std::wstring& path, bool subtree, DWORD filter) {
    UniqueHandle folder = open_to_watch(path);
    if (!folder) return nullptr;
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return nullptr;
    return std::make_unique<Reader>(std::move(folder), std::move(event), subtree, filter);
}

class Win32Watch final : public VaultWatch {
public:
    Win32Watch(std::string root, WatchSink sink, WatchOptions options, UniqueHandle stop)
        : m_root(std::move(root)),
          m_wide_root(to_wide(m_root)),
          m_prefix(m_wide_root.ends_with(L'\\') ? m_wide_root : m_wide_root + L'\\'),
          m_sink(std::move(sink)),
          m_options(options),
          m_stop(std::move(stop)) {
        m_thread = std::thread([this] { run(); });
    }

    ~Win32Watch() override {
        (void)::SetEvent(m_stop.get());  // an event handle of our own cannot fail here
        m_thread.join();
    }

    [[nodiscard]] bool lost() const override { return m_lost; }

private:
    struct Rename {
        std::string from;
        std::string to;
    };

    void run() {
        start();
        if (m_sink.ready) m_sink.ready();
        for (;;) {
            DWORD timeout = INFINITE;
            if (m_period_end) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*m_period_end - Clock::now());
                timeout = static_cast<DWORD>(std::max<long long>(0, left.count()));
            }
            HANDLE waits[3] = {m_stop.get()};
            DWORD count = 1;
            for (const auto* reader : {m_tree.get(), m_parent.get()}) {
                if (reader != nullptr && reader->pending()) waits[count++] = reader->event();
            }
            const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
            if (m_tree && m_tree->completed()) tree_read();
            if (m_parent && m_parent->completed()) parent_read();
            if (m_period_end && Clock::now() >= *m_period_end) flush();
        }
        // The reads are cancelled and waited for here, on the thread that started them.
        m_tree.reset();
        m_parent.reset();
    }

    void start() {
        m_tree = make_reader(m_wide_root, true, tree_filter);
        if (!m_tree) return;
        // Which folder the watch started on: its ID, which a rename keeps and a folder made again
        // under the same name does not.
        if (const auto id = base::win32::file_id(m_tree->folder())) m_root_id = *id;
        // The first read is asked for before the notes are read, so that nothing done meanwhile
        // is missed, and before ready, so that everything after it is reported.
        if (!m_tree->start()) {
            // A file system that offers no watch (ERROR_INVALID_FUNCTION): nothing can be said.
            m_tree.reset();
            return;
        }
        m_notes = notes_on_disk_below("");
        // A watch on a folder never reports the folder's own rename or removal; the watch on
        // the folder that holds it does. Without one (the root of a drive, a parent that cannot
        // be opened) the removal is still seen, as the tree's read then ends.
        if (const std::wstring parent = parent_of(m_wide_root); !parent.empty()) {
            m_parent = make_reader(parent, false, FILE_NOTIFY_CHANGE_DIR_NAME);
            if (m_parent && !m_parent->start()) m_parent.reset();
        }
    }

    void start_period() {
        if (!m_period_end) m_period_end = Clock::now() + m_options.period;
    }

    // A path from a record: relative to the root, '/' between names, in UTF-8. The system may
    // give a name in its short form (8.3) where the file has one; the long one is looked up
    // while the file is there, and a name already gone stays as given.
    [[nodiscard]] std::string relative_path(std::wstring_view name) const {
        std::wstring path(name);
        if (path.find(L'~') != std::wstring::npos) {
            const std::wstring full = m_prefix + path;
            std::wstring longer(MAX_PATH, L'\0');
            for (int tries = 0; tries < 2; ++tries) {
                const DWORD size = ::GetLongPathNameW(full.c_str(), longer.data(),
                                                      static_cast<DWORD>(longer.size()));
                if (size == 0) break;
                if (size < longer.size()) {
                    longer.resize(size);
                    if (longer.size() > m_prefix.size() && longer.starts_with(m_prefix)) {
                        path = longer.substr(m_prefix.size());
                    }
                    break;
                }
                longer.assign(size, L'\0');
            }
        }
        std::ranges::replace(path, L'\\', L'/');
        return to_utf8(path);
    }

    // Whether a path can name a note or a folder of the listing: every name in it one that
    // is_vault_name takes for a folder (the last may also be a note; the disk tells at the end).
    [[nodiscard]] static bool may_be_listed(std::string_view path) {
        if (path.empty()) return false;
        for (std::size_t at = 0;;) {
            const auto slash = path.find('/', at);
            if (!is_vault_name(path.substr(at, slash - at), true)) return false;
            if (slash == std::string_view::npos) return true;
            at = slash + 1;
        }
    }

    // A name made, renamed or removed stands for everything below it, a folder's notes too; a
    // name only written to is looked at as a note, since the time of a folder changes with each
    // name made or removed in it, and those come with records of their own.
    void touch(const std::string& path, bool named) {
        if (!may_be_listed(path)) return;
        const auto [it, added] = m_touched.try_emplace(path, named);
        if (added) {
            m_touch_order.push_back(path);
        } else {
            it->second = it->second || named;
        }
        start_period();
    }

    void record(DWORD action, std::string path) {
        // A rename's old name is followed by its new one; anything else ends the wait for it.
        std::optional<std::string> old_name = std::exchange(m_old_name, std::nullopt);
        touch(path, action != FILE_ACTION_MODIFIED);
        if (action == FILE_ACTION_RENAMED_OLD_NAME) {
            m_old_name = std::move(path);
        } else if (action == FILE_ACTION_RENAMED_NEW_NAME && old_name) {
            m_renames.push_back({std::move(*old_name), std::move(path)});
        }
    }

    void tree_read() {
        const auto read = m_tree->finish();
        if (read && *read > 0) {
            const auto* at = static_cast<const unsigned char*>(m_tree->buffer());
            for (;;) {
                const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
                record(info->Action,
                       relative_path({info->FileName, info->FileNameLength / sizeof(WCHAR)}));
                if (info->NextEntryOffset == 0) break;
                at += info->NextEntryOffset;
            }
        } else if (read || read.error() == ERROR_NOTIFY_ENUM_DIR) {
            // More changed than the system could hold until this read: nothing known can be
            // trusted, so the notes are read afresh and the pages are told to list again.
            overflowed();
        } else {
            // The read ended in an error: the folder is being removed, mostly. Anything else (a
            // network folder gone) would most likely end the next read the same way, so the
            // watch gives up rather than spin, and the pages hear once that they must list.
            check_root();
            if (m_lost) return;
            give_up();
            return;
        }
        if (!m_tree->start()) give_up();
    }

    void give_up() {
        m_tree.reset();
        m_parent.reset();
        m_overflow = true;
        start_period();
    }

    void parent_read() {
        // Whatever the record, the one question is whether the vault folder is still there.
        const auto read = m_parent->finish();
        check_root();
        if (m_lost) return;
        // A read that ended in an error is not asked for again, which could spin; the tree's
        // own read still ends when the vault folder is removed.
        if ((!read && read.error() != ERROR_NOTIFY_ENUM_DIR) || !m_parent->start()) {
            m_parent.reset();
        }
    }

    void overflowed() {
        m_touched.clear();
        m_touch_order.clear();
        m_renames.clear();
        m_old_name.reset();
        m_notes = notes_on_disk_below("");
        m_overflow = true;
        start_period();
    }

    // Whether the vault folder is still where it was: its path opens the folder the watch was
    // started on, and that is not being deleted.
    void check_root() {
        if (m_lost || !m_tree) return;
        FILE_STANDARD_INFO standard{};
        const bool deleting = ::GetFileInformationByHandleEx(m_tree->folder(), FileStandardInfo,
                                                             &standard, sizeof standard) != 0 &&
                              standard.DeletePending != FALSE;
        const UniqueHandle again(
            ::CreateFileW(m_wide_root.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // Without the folder's identity (a file system that gives none), the path alone counts.
        if (!deleting && again && (!m_root_id || holds(again.get(), *m_root_id))) return;
        root_gone();
    }

    void root_gone() {
        // The vault folder itself went: its listing now fails, which the pages learn by reading
        // it again. What happens in the folder from now on is no longer the vault's, so the
        // watch says nothing more, and lets go of the folder at once: a folder that is being
        // deleted keeps its name while a handle on it is open, and the name is free again only
        // then.
        m_lost = true;
        m_tree.reset();
        m_parent.reset();
        m_touched.clear();
        m_touch_order.clear();
        m_renames.clear();
        m_old_name.reset();
        m_overflow = true;
        start_period();
    }

    // The notes on the disk at path (relative, '/' between names): the note itself, or with
    // below the notes under the folder, exactly as the listing finds them and under the names
    // the folders hold (a rename that only changed a letter's case is a rename); nothing when a
    // name on the way is not a folder of the listing.
    [[nodiscard]] std::set<std::string> notes_on_disk_below(const std::string& path,
                                                            bool below = true) const {
        std::set<std::string> out;
        std::wstring wide = m_wide_root;
        std::string listed_path;  // path, in the names the records give
        Listed listed = Listed::folder;
        for (std::size_t at = 0; !path.empty();) {
            if (listed != Listed::folder) return out;
            const auto slash = path.find('/', at);
            if (at == 0) {
                wide = m_prefix;
            } else {
                wide += L'\\';
                listed_path += '/';
            }
            wide += to_wide(std::string_view(path).substr(at, slash - at));
            const auto record = record_of(wide);
            std::string name;
            listed = record ? listed_as(*record, name) : Listed::no;
            if (listed == Listed::no) return out;
            listed_path += name;
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        if (listed == Listed::note) {
            out.insert(std::move(listed_path));
            return out;
        }
        if (!below) return out;
        std::vector<VaultEntry> entries;
        collect_markdown(to_utf8(wide), listed_path, entries);
        for (auto& entry : entries) out.insert(std::move(entry.path));
        return out;
    }

    // The notes of the last batch at path, or with below at it and under it.
    [[nodiscard]] std::vector<std::string> notes_known_below(const std::string& path,
                                                             bool below = true) const {
        std::vector<std::string> out;
        if (!below) {
            if (m_notes.contains(path)) out.push_back(path);
            return out;
        }
        for (auto it = m_notes.lower_bound(path); it != m_notes.end() && it->starts_with(path);
             ++it) {
            if (it->size() == path.size() || (*it)[path.size()] == '/') out.push_back(*it);
        }
        return out;
    }

    void flush() {
        check_root();
        ChangeBatch batch;
        batch.overflow = std::exchange(m_overflow, false);

        // Every note under a touched name, before and after: a folder's notes with the folder.
        std::map<std::string, NoteState> states;
        std::vector<std::string> order;
        const auto state_of = [&](const std::string& note) -> NoteState& {
            const auto [it, added] = states.try_emplace(note);
            if (added) order.push_back(note);
            return it->second;
        };
        for (const auto& path : m_touch_order) {
            const bool named = m_touched[path];
            for (const auto& note : notes_known_below(path, named)) state_of(note).before = true;
            for (const auto& note : notes_on_disk_below(path, named)) state_of(note).after = true;
        }
        // A rename names the note's old path when the note left it and is at the new one: for a
        // folder, every note that was below it.
        std::vector<std::pair<std::string, std::string>> renames;
        for (const auto& rename : m_renames) {
            for (auto from = states.lower_bound(rename.from);
                 from != states.end() && from->first.starts_with(rename.from); ++from) {
                const std::string& note = from->first;
                if (note.size() != rename.from.size() && note[rename.from.size()] != '/') continue;
                renames.emplace_back(note, rename.to + note.substr(rename.from.size()));
            }
        }
        fold_period(
            order, states, renames, [](const std::string& note) { return note; }, batch.changes);
        for (const auto& note : order) {
            if (states[note].after) {
                m_notes.insert(note);
            } else {
                m_notes.erase(note);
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
    const std::wstring m_wide_root;
    const std::wstring m_prefix;  // the root ending in one backslash, for the names below it
    const WatchSink m_sink;
    const WatchOptions m_options;
    UniqueHandle m_stop;

    // The watch thread's own; nothing else touches them.
    std::unique_ptr<Reader> m_tree;
    std::unique_ptr<Reader> m_parent;
    std::optional<base::win32::FileId> m_root_id;
    std::set<std::string> m_notes;          // the notes as of the last batch
    std::map<std::string, bool> m_touched;  // whether the name was made, renamed or removed
    std::vector<std::string> m_touch_order;
    std::vector<Rename> m_renames;
    std::optional<std::string> m_old_name;
    std::optional<Clock::time_point> m_period_end;
    bool m_overflow = false;
    std::atomic<bool> m_lost = false;

    std::thread m_thread;  // last: starts when everything above is ready
};

}  // namespace

result<std::unique_ptr<VaultWatch>> watch_vault(std::string root, WatchSink sink,
                                                WatchOptions options) {
    UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop) return std::unexpected(last_win32_error());
    return std::make_unique<Win32Watch>(std::move(root), std::move(sink), options, std::move(stop));
}

}  // namespace halmo::vault

#include "lib/vault_events.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace halmo {

shell::Options::PageEvent vault_change_page_event() {
    return {.name = std::string(vault_change_event),
            .gate_command = "vault_list",
            .missed_detail = vault::change_batch_json({.changes = {}, .overflow = true})};
}

namespace {

std::pair<dev_t, ino_t> folder_id(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {info.st_dev, info.st_ino};
}

}  // namespace

void VaultEvents::refresh(const std::optional<vault::RootCheck>& look) {
    // The command's own look, when it shows the watched folder under the same text, is the check.
    if (look && look->found && m_watch && !m_watch->lost() && look->folder == m_folder &&
        std::pair<dev_t, ino_t>(look->dev, look->ino) == m_root_id) {
        return;
    }
    // This runs after every command, so the common case takes two looks: vault.json still names
    // the folder text it named when the watch started (the store proves that without reading the
    // file when it can), and that text still leads to the folder the watch is on, which the
    // watch has not lost. The folder's canonical path may have changed meanwhile (a parent
    // renamed, a link on the way pointed elsewhere), but the watch is on the folder itself and
    // names notes relative to it, so it needs no move for that.
    const auto folder = m_vault.saved_folder();
    if (m_watch && !m_watch->lost() && folder && folder == m_folder &&
        folder_id(*folder) == m_root_id) {
        return;
    }
    m_folder = folder;
    const auto root = m_vault.root();
    std::optional<std::string> wanted;
    if (root) wanted = *root;
    const auto id = wanted ? folder_id(*wanted) : std::pair<dev_t, ino_t>{};
    if (wanted == m_root && id == m_root_id && !(m_watch && m_watch->lost())) return;
    m_root_id = id;
    // The old watch ends first: its thread is joined here, and what it had not sent yet is
    // dropped by the generation below.
    m_watch.reset();
    ++*m_generation;
    m_root = wanted;
    if (m_root) start(*m_root);
}

void VaultEvents::start(const std::string& root) {
    shell::App& app = m_app;
    const std::weak_ptr<std::uint64_t> generation = m_generation;
    const std::uint64_t mine = *m_generation;
    // The sink runs on the watch's thread; everything it does goes through the event loop.
    const auto on_loop = [&app, generation, mine](std::function<void()> task) {
        app.post([generation, mine, task = std::move(task)] {
            const auto current = generation.lock();
            if (current && *current == mine) task();
        });
    };
    vault::WatchSink sink;
    sink.changes = [&app, on_loop](vault::ChangeBatch batch) {
        on_loop([&app, json = vault::change_batch_json(batch)]() mutable {
            app.emit_event(vault_change_event, std::move(json));
        });
    };
    sink.limit_reached = [this, on_loop](int error) {
        on_loop([this, error] { limit_reached(error); });
    };
    auto watch = vault::watch_vault(root, std::move(sink));
    if (!watch) {
        // No watch at all (the limit on inotify instances, or a system without a watch): the
        // pages hear once that they cannot rely on events, and read the listing themselves.
        if (watch.error().kind == vault::ErrorKind::system) {
            limit_reached(watch.error().code);
        } else {
            no_watch(watch.error().text);
        }
        m_app.emit_event(vault_change_event,
                         vault::change_batch_json({.changes = {}, .overflow = true}));
        return;
    }
    m_watch = std::move(*watch);
}

void VaultEvents::no_watch(const std::string& why) {
    // Said once in the program's life, as the limit is: nothing the user can do changes it.
    if (m_limit_told) return;
    m_limit_told = true;
    const std::string line = "halmo: changes in the vault folder are not followed (" + why +
                             "); the pages see them when they list the folder again\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

void VaultEvents::limit_reached(int error) {
    // Said once in the program's life: the remedy (a higher fs.inotify.max_user_watches or
    // max_user_instances) is the same every time.
    if (m_limit_told) return;
    m_limit_told = true;
    const std::string line = std::string("halmo: the vault folder is too large to watch (") +
                             std::strerror(error) +
                             "); raise fs.inotify.max_user_watches to see every change\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace halmo

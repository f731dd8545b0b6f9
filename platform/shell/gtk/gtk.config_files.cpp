#include "gtk.config_files.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace shell::gtk {
namespace {

// How long the file must stay unchanged before the change is told: an editor's save is a burst
// of events (a truncation and the writes, or a new file, a rename and the old one's removal),
// and the file is read once it is over.
constexpr guint quiet_ms = 300;

bool names(GFile* file, const std::string& name) {
    if (file == nullptr) {
        return false;
    }
    const gchar_ptr base(g_file_get_basename(file));
    return base != nullptr && name == base.get();
}

}  // namespace

result<std::unique_ptr<ConfigWatch>> ConfigWatch::create(const std::filesystem::path& folder,
                                                         std::string name,
                                                         std::function<void()> changed) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        return std::unexpected("cannot make " + folder.string() + ": " +
                               base::os_error_message(errno));
    }
    const auto directory = adopt(g_file_new_for_path(folder.c_str()));
    GError* raw = nullptr;
    auto monitor =
        adopt(g_file_monitor_directory(directory.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &raw));
    const gerror_ptr error(raw);
    if (monitor == nullptr) {
        return std::unexpected(error_text(error, "the folder cannot be watched"));
    }
    std::unique_ptr<ConfigWatch> watch(new ConfigWatch());
    watch->m_monitor = std::move(monitor);
    watch->m_name = std::move(name);
    watch->m_changed = std::move(changed);
    connect(watch->m_monitor.get(), "changed", &ConfigWatch::on_changed, watch.get());
    return watch;
}

ConfigWatch::~ConfigWatch() {
    if (m_quiet_source != 0) {
        g_source_remove(m_quiet_source);
    }
    g_signal_handlers_disconnect_by_data(m_monitor.get(), this);
    g_file_monitor_cancel(m_monitor.get());
}

void ConfigWatch::on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent,
                             ConfigWatch* self) {
    // A rename names the file it came from and the one it went to; either may be ours.
    if (!names(file, self->m_name) && !names(other, self->m_name)) {
        return;
    }
    if (self->m_quiet_source != 0) {
        g_source_remove(self->m_quiet_source);
    }
    self->m_quiet_source = g_timeout_add(
        quiet_ms,
        [](gpointer data) {
            auto* watch = static_cast<ConfigWatch*>(data);
            watch->m_quiet_source = 0;
            // A copy: the handler may end this watch.
            const auto changed = watch->m_changed;
            changed();
            return G_SOURCE_REMOVE;
        },
        self);
}

result<> write_if_missing(const std::filesystem::path& file, std::string_view text) {
    const std::filesystem::path folder_path = file.parent_path();
    if (g_mkdir_with_parents(folder_path.c_str(), 0700) != 0) {
        return std::unexpected("cannot make " + folder_path.string() + ": " +
                               base::os_error_message(errno));
    }
    const base::UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return std::unexpected("cannot open " + folder_path.string() + ": " +
                               base::os_error_message(errno));
    }
    const std::string name = file.filename().string();
    // Written whole and renamed into place only where the name is free, so that the editor
    // never opens half a file, and a file the user made a moment ago is never replaced.
    const auto written = base::replace_file_at_if(
        folder.get(), name, "." + name + ".tmp", text, 0600,
        base::ReplaceCondition{.must_not_exist = true, .before_rename = {}});
    if (!written && written.error() != EEXIST) {
        return std::unexpected("cannot write " + file.string() + ": " +
                               base::os_error_message(written.error()));
    }
    return {};
}

result<> open_in_editor(const std::filesystem::path& file, GAppLaunchContext* context) {
    const auto target = adopt(g_file_new_for_path(file.c_str()));
    // A settings file is text to change: the program the user reads and writes plain text with
    // is the editor, where the default for JSON is often a browser that only shows it.
    if (const auto editor = adopt(g_app_info_get_default_for_type("text/plain", FALSE))) {
        GList files{target.get(), nullptr, nullptr};
        GError* raw = nullptr;
        const bool launched = g_app_info_launch(editor.get(), &files, context, &raw) != FALSE;
        const gerror_ptr error(raw);
        if (launched) {
            return {};
        }
    }
    const gchar_ptr uri(g_file_get_uri(target.get()));
    GError* raw = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.get(), context, &raw) != FALSE;
    const gerror_ptr error(raw);
    if (!launched) {
        return std::unexpected(error_text(error, "no program opens this file"));
    }
    return {};
}

}  // namespace shell::gtk

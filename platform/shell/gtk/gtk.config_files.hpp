// The files of the configuration folder that the user edits: a watch on one of them, and the
// editor that opens one.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "gtk.gobject.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

// Watches the folder (GFileMonitor, moves included, so that an editor's save by renaming a new
// file over the old one counts) and calls changed on the main loop once the file `name` has had
// no change for a short while. The folder is made when missing: a folder that does not exist
// cannot be watched.
class ConfigWatch {
public:
    static result<std::unique_ptr<ConfigWatch>> create(const std::filesystem::path& folder,
                                                       std::string name,
                                                       std::function<void()> changed);
    ~ConfigWatch();
    ConfigWatch(const ConfigWatch&) = delete;
    ConfigWatch& operator=(const ConfigWatch&) = delete;

private:
    ConfigWatch() = default;
    static void on_changed(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent,
                           ConfigWatch* self);

    gobject_ptr<GFileMonitor> m_monitor;
    std::string m_name;
    std::function<void()> m_changed;
    guint m_quiet_source = 0;  // the wait for the end of a burst of changes
};

// Writes text into the file when there is none under its name (never over one that appears
// meanwhile), the folder made when missing.
[[nodiscard]] result<> write_if_missing(const std::filesystem::path& file, std::string_view text);

// Opens the file in the user's default text editor (the default application for plain text),
// or else in the default application for the file's own type.
[[nodiscard]] result<> open_in_editor(const std::filesystem::path& file,
                                      GAppLaunchContext* context);

}  // namespace shell::gtk

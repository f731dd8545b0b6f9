// The start at login: an entry in the user's autostart folder (the freedesktop Desktop
// Application Autostart rules), named as the program's desktop entry.
#include <cerrno>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "gtk.desktop_entry.hpp"
#include "gtk.internal.hpp"

namespace shell::gtk {

result<LoginStart> GtkShellApp::set_login_start(bool on, std::string_view argument) {
    GError* raw = nullptr;
    const gchar_ptr executable(g_file_read_link("/proc/self/exe", &raw));
    const gerror_ptr link_error(raw);
    if (executable == nullptr) {
        return std::unexpected(error_text(link_error, "the program's own path is unknown"));
    }
    const std::filesystem::path entry = std::filesystem::path(g_get_user_config_dir()) /
                                        "autostart" / (m_options.app_id + ".desktop");
    const LoginEntry found = autostart_state(entry, executable.get(), argument);
    switch (decide_login_step(found, on)) {
        case LoginStep::none:
            break;
        case LoginStep::write: {
            // Readable by all, as the desktop entries it stands beside; it holds nothing private.
            const auto written =
                base::replace_file(entry,
                                   autostart_entry(m_options.names.display_name, executable.get(),
                                                   argument, m_options.app_id),
                                   0644);
            if (!written) {
                return std::unexpected("cannot write " + entry.string() + ": " +
                                       base::os_error_message(written.error()));
            }
            break;
        }
        case LoginStep::remove: {
            std::error_code error;
            if (!std::filesystem::remove(entry, error) && error) {
                return std::unexpected("cannot remove " + entry.string() + ": " + error.message());
            }
            break;
        }
    }
    return LoginStart{.kept_off = on && found.turned_off, .where = entry};
}

}  // namespace shell::gtk

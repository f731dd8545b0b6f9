#include "gtk.desktop_entry.hpp"

#include <gio/gio.h>

#include <system_error>

#include "gtk.gobject.hpp"

namespace shell::gtk {
namespace {

// The command line that the Exec line of the entry file runs, unquoted as the desktop unquotes
// it when it launches the entry, "%%" standing for one '%'. Read from the file itself: GIO's
// getter cuts the line at its first space and keeps the quotes, and GIO loads no entry whose
// program is missing.
std::optional<std::vector<std::string>> exec_argv(GKeyFile* file) {
    const gchar_ptr exec(g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP,
                                               G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    gchar** raw = nullptr;
    if (exec == nullptr || g_shell_parse_argv(exec.get(), nullptr, &raw, nullptr) == FALSE) {
        return std::nullopt;
    }
    const gstrv_ptr argv(raw);
    std::vector<std::string> words;
    for (gchar** word = argv.get(); *word != nullptr; ++word) {
        std::string text;
        for (const char* c = *word; *c != '\0'; ++c) {
            text += *c;
            if (c[0] == '%' && c[1] == '%') {
                ++c;
            }
        }
        words.push_back(std::move(text));
    }
    return words;
}

gkeyfile_ptr load_entry(const std::filesystem::path& entry) {
    gkeyfile_ptr file(g_key_file_new());
    if (g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr) == FALSE) {
        return nullptr;
    }
    return file;
}

// The program that the Exec line of the entry file starts.
std::optional<std::string> exec_program(const std::filesystem::path& entry) {
    const auto file = load_entry(entry);
    const auto argv = file != nullptr ? exec_argv(file.get()) : std::nullopt;
    if (!argv) {
        return std::nullopt;
    }
    return argv->front();
}

// Whether the program named in an Exec line is the executable: a bare name is looked up in
// PATH, as the desktop does when it launches the entry, and the two are compared as files, not
// as texts (/bin and /usr/bin are one folder on a merged system).
bool is_program(const std::string& program, const std::filesystem::path& executable) {
    const gchar_ptr found(g_find_program_in_path(program.c_str()));
    std::error_code error;
    return found != nullptr && std::filesystem::equivalent(found.get(), executable, error);
}

// A boolean key of the entry's main group; fallback when it is absent or no boolean.
bool entry_flag(GKeyFile* file, const char* key, bool fallback) {
    GError* raw = nullptr;
    const gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &raw);
    const gerror_ptr error(raw);
    return error != nullptr ? fallback : value != FALSE;
}

}  // namespace

std::string key_file_string(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    // A leading space would be taken for the white space around the value.
    if (escaped.starts_with(' ')) {
        escaped.replace(0, 1, "\\s");
    }
    return escaped;
}

std::string quote_exec_argument(std::string_view argument) {
    // Quoting always, even when no reserved character appears, keeps one rule for every path;
    // a quoted argument without reserved characters means the same as the bare one.
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                // The quote rule puts one backslash before these; the key file's string escapes are
                // undone before the quotes are read, so that backslash is itself written doubled.
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                // The quote rule turns \ into \\, and the key file doubles each of those again.
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\r':
                quoted += "\\r";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string scheme_handler_entry(std::string_view name, std::string_view executable,
                                 std::string_view scheme,
                                 const std::vector<Options::DesktopAction>& actions) {
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + std::string(name) + "\n";
    entry += "Exec=" + quote_exec_argument(executable) + " %u\n";
    entry += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
    entry += "NoDisplay=true\n";
    entry += "Terminal=false\n";
    if (actions.empty()) {
        return entry;
    }
    entry += "Actions=";
    for (const auto& action : actions) {
        entry += action.id + ";";
    }
    entry += "\n";
    for (const auto& action : actions) {
        entry += "\n[Desktop Action " + action.id + "]\n";
        entry += "Name=" + action.name + "\n";
        entry += "Exec=" + quote_exec_argument(executable) + " " +
                 quote_exec_argument(action.argument) + "\n";
    }
    return entry;
}

std::optional<std::filesystem::path> installed_entry(
    const std::vector<std::filesystem::path>& data_dirs, std::string_view desktop_id,
    const std::filesystem::path& executable) {
    for (const auto& dir : data_dirs) {
        const std::filesystem::path entry = dir / "applications" / desktop_id;
        std::error_code error;
        if (!std::filesystem::is_regular_file(entry, error)) {
            continue;
        }
        // The first folder that holds the name hides the same name in every later one, so this
        // entry alone decides.
        const auto program = exec_program(entry);
        if (program && is_program(*program, executable)) {
            return entry;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_scheme_handler_entry(const std::filesystem::path& path, std::string_view name,
                             std::string_view scheme,
                             const std::vector<Options::DesktopAction>& actions) {
    gchar* raw = nullptr;
    gsize length = 0;
    if (g_file_get_contents(path.c_str(), &raw, &length, nullptr) == FALSE) {
        return false;
    }
    const gchar_ptr text(raw);
    const auto program = exec_program(path);
    return program && std::string_view(text.get(), length) ==
                          scheme_handler_entry(name, *program, scheme, actions);
}

std::string autostart_entry(std::string_view name, std::string_view executable,
                            std::string_view argument, std::string_view icon) {
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + std::string(name) + "\n";
    entry += "Exec=" + quote_exec_argument(executable) + " " + quote_exec_argument(argument) + "\n";
    // Once the program is gone (its package removed, its build folder deleted) the desktop skips
    // the entry instead of failing to start it at every login.
    entry += "TryExec=" + key_file_string(executable) + "\n";
    entry += "Icon=" + std::string(icon) + "\n";
    entry += "Terminal=false\n";
    // Shown in the desktops' lists of programs started at login (GNOME Tweaks, XFCE's and KDE's
    // session settings), so that it can be turned off there.
    entry += "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

LoginEntry autostart_state(const std::filesystem::path& path,
                           const std::filesystem::path& executable, std::string_view argument) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        return LoginEntry{};
    }
    LoginEntry state{.present = true, .current = false, .turned_off = false};
    const auto file = load_entry(path);
    if (file == nullptr) {
        return state;  // not an entry the desktop can read: one to write again
    }
    // Hidden is how the freedesktop autostart rules mark an entry as deleted, and what XFCE's
    // and KDE's session settings set to turn one off; GNOME's tools clear this key of their own.
    state.turned_off = entry_flag(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) ||
                       !entry_flag(file.get(), "X-GNOME-Autostart-enabled", true);
    const auto argv = exec_argv(file.get());
    state.current = argv && argv->size() == 2 && (*argv)[1] == argument &&
                    is_program(argv->front(), executable);
    return state;
}

}  // namespace shell::gtk

#include "gtk.desktop_entry.hpp"

#include <gio/gio.h>

#include <memory>
#include <system_error>

#include "gtk.gobject.hpp"

namespace shell::gtk {
namespace {

struct KeyFileUnref {
    void operator()(GKeyFile* file) const noexcept { g_key_file_unref(file); }
};

// The program that the Exec line of the entry file starts, unquoted as the desktop unquotes it
// when it launches the entry, "%%" standing for one '%'. Read from the file itself: GIO's getter
// cuts the line at its first space and keeps the quotes, and GIO loads no entry whose program is
// missing.
std::optional<std::string> exec_program(const std::filesystem::path& entry) {
    const std::unique_ptr<GKeyFile, KeyFileUnref> file(g_key_file_new());
    if (g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr) == FALSE) {
        return std::nullopt;
    }
    const gchar_ptr exec(g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP,
                                               G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    gchar** raw = nullptr;
    if (exec == nullptr || g_shell_parse_argv(exec.get(), nullptr, &raw, nullptr) == FALSE) {
        return std::nullopt;
    }
    const gstrv_ptr argv(raw);
    std::string program;
    for (const char* c = argv.get()[0]; *c != '\0'; ++c) {
        program += *c;
        if (c[0] == '%' && c[1] == '%') {
            ++c;
        }
    }
    return program;
}

}  // namespace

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
        const gchar_ptr found(program ? g_find_program_in_path(program->c_str()) : nullptr);
        // Compared as files, not as texts: /bin and /usr/bin are one folder on a merged system.
        if (found != nullptr && std::filesystem::equivalent(found.get(), executable, error)) {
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

}  // namespace shell::gtk

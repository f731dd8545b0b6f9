#include "gtk.desktop_entry.hpp"

namespace shell::gtk {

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

}  // namespace shell::gtk

#include "request_log.hpp"

#include <glib.h>

namespace demo {

// Append mode keeps earlier lines. If opening fails the pointer stays null, which ok() reports and
// write() ignores.
RequestLog::RequestLog(const std::string& path)
    : m_file(path.empty() ? stderr : std::fopen(path.c_str(), "a")) {}

void RequestLog::write(std::string_view line) {
    if (!m_file) return;
    // One report is one line, whatever its body holds.
    std::string one_line;
    one_line.reserve(line.size() + 1);
    for (char c : line) one_line += (c == '\n' || c == '\r') ? ' ' : c;
    one_line += '\n';
    std::fwrite(one_line.data(), 1, one_line.size(), m_file.get());
    std::fflush(m_file.get());
}

std::string request_line(std::string_view method, std::string_view path,
                         std::string_view raw_query) {
    std::string line(method);
    line += ' ';
    line += path;
    if (raw_query.empty()) return line;
    line += '?';
    bool first = true;
    while (true) {
        const auto amp = raw_query.find('&');
        const std::string_view pair = raw_query.substr(0, amp);
        const std::string_view name = pair.substr(0, pair.find('='));
        // The name is compared decoded, so "co%64e" is redacted as well.
        const std::string raw_name(name);
        char* decoded = g_uri_unescape_string(raw_name.c_str(), nullptr);
        const bool secret = decoded != nullptr && std::string_view(decoded) == "code";
        g_free(decoded);
        if (!first) line += '&';
        first = false;
        if (secret) {
            line += name;
            line += "=<redacted>";
        } else {
            line += pair;
        }
        if (amp == std::string_view::npos) break;
        raw_query.remove_prefix(amp + 1);
    }
    return line;
}

}  // namespace demo

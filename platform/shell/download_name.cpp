/*
 * Cleans a suggested name in a fixed order: path off, control bytes out, UTF-8 repaired, ends
 * trimmed, length capped. The repair precedes the cap because cut_utf8() finds character borders
 * by their byte patterns. numbered_name() then builds alternatives, for which the cap leaves room.
 */
#include "download_name.hpp"

#include "web/utf8.hpp"

namespace shell {
namespace {

// Room for " (9999)" below NAME_MAX (255 bytes on the file systems of a desktop).
constexpr std::size_t max_name_bytes = 240;

bool is_trimmed(char c) {
    return c == '.' || c == ' ';
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
    // text[end] is the first byte dropped; while it continues a character, the cut moves back to
    // that character's lead byte. A three-byte character at 239 to 241 turns a cut at 240 into
    // 239.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    text.resize(end);
    return text;
}

}  // namespace

std::string plain_download_name(std::string_view suggested, std::string_view fallback) {
    if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            name += c;
        }
    }
    name = web::to_utf8_lossy(name);
    std::size_t first = 0;
    while (first < name.size() && is_trimmed(name[first])) {
        ++first;
    }
    std::size_t last = name.size();
    while (last > first && is_trimmed(name[last - 1])) {
        --last;
    }
    name = name.substr(first, last - first);
    if (name.size() > max_name_bytes) {
        // Keeps the extension, which tells the desktop what the file is.
        const std::size_t dot = name.rfind('.');
        // Up to 16 bytes, dot included, count as an extension. A 300-byte name ending in ".pdf"
        // keeps 236 bytes of stem plus 4.
        const std::string extension =
            dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
        name = cut_utf8(name.substr(0, name.size() - extension.size()),
                        max_name_bytes - extension.size()) +
               extension;
    }
    return name.empty() ? std::string(fallback) : name;
}

std::string numbered_name(std::string_view name, int n) {
    std::size_t dot = name.rfind('.');
    // A lone leading dot starts no extension, so ".profile" becomes ".profile (2)".
    if (dot == std::string_view::npos || dot == 0) {
        dot = name.size();
    }
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
           std::string(name.substr(dot));
}

}  // namespace shell

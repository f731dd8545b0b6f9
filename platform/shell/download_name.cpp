#include "download_name.hpp"

namespace shell {
namespace {

// Room for " (9999)" below NAME_MAX (255 bytes on the file systems of a desktop).
constexpr std::size_t max_name_bytes = 240;

bool is_trimmed(char c) {
    return c == '.' || c == ' ';
}

// The length of the well-formed UTF-8 sequence at the start of text (no overlong form, no
// surrogate, nothing above U+10FFFF), or 0 when it is not one.
std::size_t valid_sequence(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return 0;
        }
    }
    return length;
}

// The text with every byte that begins no well-formed character replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        if (const std::size_t length = valid_sequence(text); length > 0) {
            valid.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            valid.append("\xEF\xBF\xBD");
            text.remove_prefix(1);
        }
    }
    return valid;
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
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
    name = make_valid_utf8(name);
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
    if (dot == std::string_view::npos || dot == 0) {
        dot = name.size();
    }
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
           std::string(name.substr(dot));
}

}  // namespace shell

#include "vault/system.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vault/texts.hpp"

namespace halmo::vault {

int UniqueFd::close() {
    const int fd = std::exchange(m_fd, -1);
    if (fd < 0) return 0;
    // Linux releases the descriptor even when close() fails, so it is never retried.
    return ::close(fd) == 0 ? 0 : errno;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) (void)::close(m_fd);  // Nothing is left to do about a failed close here.
    m_fd = fd;
}

std::string system_error_text(int errnum) {
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not point into buffer.
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r' || text.back() == '\v' || text.back() == '\f')) {
        text.pop_back();
    }
    text += texts::os_error_open;
    text += std::to_string(errnum);
    text += ')';
    return text;
}

std::string errno_text() {
    return system_error_text(errno);
}

int read_to_end(int fd, std::string& out) {
    // Whole files are read in large steps; the size is not trusted, as the file may grow.
    constexpr std::size_t step = 64 * 1024;
    for (;;) {
        const std::size_t used = out.size();
        out.resize(used + step);
        const ssize_t got = ::read(fd, out.data() + used, step);
        if (got < 0) {
            out.resize(used);
            if (errno == EINTR) continue;
            return errno;
        }
        out.resize(used + static_cast<std::size_t>(got));
        if (got == 0) return 0;
    }
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0 when it is ill-formed;
// `maximal` receives the length of the maximal ill-formed prefix in that case (at least 1).
std::size_t utf8_sequence(std::string_view bytes, std::size_t& maximal) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    maximal = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong forms
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong forms
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return 0;
        const unsigned char c = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
        maximal = i + 1;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are by far the most common case in notes.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t maximal = 0;
        const std::size_t length = utf8_sequence(bytes.substr(i), maximal);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t maximal = 0;
        const std::size_t length = utf8_sequence(bytes.substr(i), maximal);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += maximal;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain_start, i - plain_start));
        plain_start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text.substr(plain_start));
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

}  // namespace halmo::vault

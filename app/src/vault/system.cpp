/*
 * Owns descriptors, moves whole byte sequences through them, and builds error and JSON texts.
 * read_to_end and write_all repeat their system call until all bytes are through, retry when a
 * signal interrupts, and return the errno of any other failure. They borrow the descriptor, so
 * closing it stays with UniqueFd or the caller.
 */
#include "vault/system.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vault/texts.hpp"

namespace halmo::vault {

int UniqueFd::close() {
    // Emptied before the close, so the destructor cannot close the number again after the system
    // has given it to another file.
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
        // Bytes already in out are kept; each read is appended after them, and a failed one is cut
        // off again.
        const std::size_t used = out.size();
        out.resize(used + step);
        const ssize_t got = ::read(fd, out.data() + used, step);
        if (got < 0) {
            out.resize(used);
            if (errno == EINTR) continue;
            return errno;
        }
        out.resize(used + static_cast<std::size_t>(got));
        // Only a read of zero bytes means the end; a short read just leads to another round.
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
        // write may take fewer bytes than offered: if 4 of 10 go out, the next round offers the
        // remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}


void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
        // control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Plain bytes are copied in runs: for a"b the quote at index 1 flushes a, the next run
        // starts at 2, and b follows after the loop.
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

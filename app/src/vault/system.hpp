// Small pieces the vault's file code shares: owned file descriptors, the system error text,
// UTF-8 checks and JSON string quoting.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "web/utf8.hpp"

namespace halmo::vault {

template <class T = void>
using result = std::expected<T, std::string>;

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] explicit operator bool() const { return m_fd >= 0; }
    // Closes the descriptor and reports close()'s errno, or 0; a write is only known to have
    // reached the file system once close() has said so.
    int close();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The C library's message for errnum in the user's locale, trailing white space removed,
// followed by " (os error N)".
[[nodiscard]] std::string system_error_text(int errnum);

// The same for the current errno; call it right after the failing call.
[[nodiscard]] std::string errno_text();

using web::is_valid_utf8;
using web::to_utf8_lossy;

// Appends text as a JSON string literal: quotation mark, reverse solidus and control characters
// escaped, everything else (Hangul included) written as it is. text must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace halmo::vault

namespace halmo::vault {

// Reads fd from its current position to the end into out; 0 or the errno of the failed read.
[[nodiscard]] int read_to_end(int fd, std::string& out);

// Writes all of bytes to fd; 0 or the errno of the failed write.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

}  // namespace halmo::vault

// Owned file descriptors and the two loops that every whole-file read and write needs.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace base {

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
    [[nodiscard]] int close();
    void reset(int fd = -1);
    // Gives the descriptor up without closing it, to an owner such as fdopendir()'s DIR.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// Reads fd from its current position to the end into out; 0 or the errno of the failed read.
// Room reserved in out beforehand (the file's size and one byte more) is filled first.
[[nodiscard]] int read_to_end(int fd, std::string& out);

// Writes all of bytes to fd; 0 or the errno of the failed write.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

}  // namespace base

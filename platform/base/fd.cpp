#include "base/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace base {

int CloseFd::operator()(int fd) const noexcept {
    // Linux releases the descriptor even when close() fails, so it is never retried.
    return ::close(fd) == 0 ? 0 : errno;
}

int read_to_end(int fd, std::string& out) {
    // Whole files are read into the room the caller reserved (a file's size and one byte more
    // take one read and the read that finds the end), then in large steps: the size is not
    // trusted, as the file may grow. The room for a step is not cleared first. A small note
    // thus never costs 64 KiB of fresh memory, which the allocator would take from the system
    // and give back at every read.
    constexpr std::size_t large_step = 64 * 1024;
    for (;;) {
        const std::size_t used = out.size();
        const std::size_t step = out.capacity() > used ? out.capacity() - used : large_step;
        ssize_t got = 0;
        out.resize_and_overwrite(used + step, [&](char* data, std::size_t) {
            got = ::read(fd, data + used, step);
            return got < 0 ? used : used + static_cast<std::size_t>(got);
        });
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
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

}  // namespace base

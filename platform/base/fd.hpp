// Owned file descriptors and the two loops that every whole-file read and write needs.
#pragma once

#include <string>
#include <string_view>

#include "base/unique_resource.hpp"

namespace base {

// Closes a descriptor and answers close()'s errno, or 0: a write is only known to have reached
// the file system once close() has said so. Every negative value is no descriptor.
struct CloseFd {
    int operator()(int fd) const noexcept;
    static constexpr bool empty(int fd) { return fd < 0; }
};

// An owned file descriptor, closed when it goes out of scope. close() closes it at once and
// answers the errno; release() gives it up to an owner such as fdopendir()'s DIR.
using UniqueFd = unique_resource<int, CloseFd, -1>;

// Reads fd from its current position to the end into out; 0 or the errno of the failed read.
// Room reserved in out beforehand (the file's size and one byte more) is filled first.
[[nodiscard]] int read_to_end(int fd, std::string& out);

// Writes all of bytes to fd; 0 or the errno of the failed write.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

}  // namespace base

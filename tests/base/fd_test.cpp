// Whole-file reads: the room a caller reserves is filled first, and anything beyond it still
// comes in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/fd.hpp"

namespace base {
namespace {

// A pipe that holds text and then ends, as a file would.
UniqueFd pipe_with(const std::string& text) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return UniqueFd();
    UniqueFd writer(ends[1]);
    if (write_all(writer.get(), text) != 0) return UniqueFd();
    return UniqueFd(ends[0]);
}

// A small note read into room reserved for its size and one byte more stays in that room: no
// 64 KiB step is taken from the allocator for it.
TEST(ReadToEndTest, ReservedRoomIsFilledWithoutGrowing) {
    const std::string note = "# 메모\n\n벤치마크용 메모.\n";
    const UniqueFd fd = pipe_with(note);
    ASSERT_TRUE(fd);
    std::string out;
    out.reserve(note.size() + 1);
    const char* const room = out.data();
    const std::size_t capacity = out.capacity();
    ASSERT_EQ(read_to_end(fd.get(), out), 0);
    EXPECT_EQ(out, note);
    EXPECT_EQ(out.data(), room);
    EXPECT_EQ(out.capacity(), capacity);
}

// More than the reserved room, and more than one large step, with or without room reserved.
TEST(ReadToEndTest, ContentBeyondTheRoomIsReadWhole) {
    std::string text;
    for (int i = 0; text.size() < 60 * 1024; ++i) text += std::to_string(i) + ' ';
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{10}, text.size() + 1}) {
        // A pipe holds 64 KiB at most, so a file stands in for it.
        char name[] = "/tmp/halmo-fd-XXXXXX";
        const UniqueFd file(::mkstemp(name));
        ASSERT_TRUE(file);
        ::unlink(name);
        const std::string content = text + text + text;  // about 180 KiB
        ASSERT_EQ(write_all(file.get(), content), 0);
        ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
        std::string out;
        out.reserve(reserved);
        ASSERT_EQ(read_to_end(file.get(), out), 0);
        EXPECT_EQ(out, content) << "reserved " << reserved;
    }
}

}  // namespace
}  // namespace base

// The framing of a later launch's hand-over, as the running copy reads it.
#include <gtest/gtest.h>

#include <string>

#include "shell/win32/win32.instance.hpp"

namespace shell::win32 {
namespace {

using namespace std::string_literals;

// What a launch sends comes back unchanged, empty arguments and Korean text included.
TEST(HandOverFraming, RoundTrips) {
    const Launch cases[] = {
        {{"C:\\halmo.exe"}, "C:\\Users\\u"},
        {{"C:\\halmo.exe", "halmo://note/abc", ""}, ""},
        {{"C:\\할모\\halmo.exe", "--quick-memo"}, "D:\\메모"},
        {{}, "C:\\"},
    };
    for (const Launch& hand_over : cases) {
        EXPECT_EQ(decode_hand_over(encode_hand_over(hand_over)), hand_over)
            << encode_hand_over(hand_over);
    }
}

// Bytes that are not a whole hand-over are refused rather than read in part.
TEST(HandOverFraming, RefusesTornData) {
    for (const std::string& bytes : {""s, "C:\\"s, "C:\\\0halmo.exe"s}) {
        EXPECT_EQ(decode_hand_over(bytes), std::nullopt) << bytes;
    }
}

}  // namespace
}  // namespace shell::win32

/*
 * Pins the exact quoted output of json_string: slashes, DEL and UTF-8 text pass through unescaped.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"

namespace base {
namespace {

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(json_string("a\"b\\c/d"), R"("a\"b\\c/d")");
    // DEL needs an ordinary literal, because a raw one would keep the backslash.
    EXPECT_EQ(json_string("\b\f\n\r\t\x1f\x7f"), R"("\b\f\n\r\t\u001f)"
                                                 "\x7f\"");
    EXPECT_EQ(json_string("노트 😀"), "\"노트 😀\"");
}

}  // namespace
}  // namespace base

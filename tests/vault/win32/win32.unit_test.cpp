// The Windows forms of the vault's pure rules: containment of extended-length paths without
// regard to case, the Win32 paths the Recycle Bin takes as written, file times, and the
// system's error texts.
#include <gmock/gmock.h>
#include <windows.h>

#include "vault/confine.hpp"
#include "vault/errors.hpp"
#include "vault/win32/win32.vault.hpp"

namespace halmo::vault {
namespace {

TEST(IsWithinWindows, ComparesWholeNamesWithoutCase) {
    struct Case {
        const char* path;
        const char* root;
        bool within;
    };
    const Case cases[] = {
        {R"(\\?\C:\Users\u\memos)", R"(\\?\C:\Users\u\memos)", true},
        {R"(\\?\C:\Users\u\memos\a\b.md)", R"(\\?\C:\Users\u\memos)", true},
        {R"(\\?\c:\USERS\U\Memos\a.md)", R"(\\?\C:\Users\u\memos)", true},
        {"\\\\?\\C:\\Users\\u\\\xEB\xA9\x94\xEB\xAA\xA8\\a.md",
         "\\\\?\\C:\\Users\\u\\\xEB\xA9\x94\xEB\xAA\xA8", true},
        {R"(\\?\C:\Users\u\memos2)", R"(\\?\C:\Users\u\memos)", false},
        {R"(\\?\C:\Users\u\memos2\x.md)", R"(\\?\C:\Users\u\memos)", false},
        {R"(\\?\C:\Users\u)", R"(\\?\C:\Users\u\memos)", false},
        {R"(\\?\D:\Users\u\memos\a.md)", R"(\\?\C:\Users\u\memos)", false},
        {R"(\\?\C:\anything)", R"(\\?\C:\)", true},
        {R"(\\?\UNC\server\share\memos\a.md)", R"(\\?\UNC\server\share\memos)", true},
        {R"(\\?\UNC\server\share\other)", R"(\\?\UNC\server\share\memos)", false},
        // The separator is the backslash alone: a slash is part of a name here.
        {R"(\\?\C:\Users\u\memos/a.md)", R"(\\?\C:\Users\u\memos)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
    }
}

// The Win32 paths that the shell's Recycle Bin is given as written: a name that ends in a dot or
// a space, anywhere in the path, and the shell's wildcards are not.
TEST(IsPlainWin32Path, NoNameEndsInADotOrASpaceAndNoWildcards) {
    struct Case {
        const wchar_t* path;
        bool plain;
    };
    const Case cases[] = {
        {LR"(C:\v\note.md)", true},     {LR"(C:\v\a b\n.md)", true},
        {LR"(C:\v\ leading.md)", true}, {LR"(C:\v\.hidden\.n.md)", true},
        {LR"(C:\v\a.b\n.md)", true},    {LR"(\\server\share\memos\n.md)", true},
        {LR"(C:\v\note.md.)", false},   {LR"(C:\v\trail.md )", false},
        {LR"(C:\v\x.md. .)", false},    {LR"(C:\v\a.\n.md)", false},
        {LR"(C:\v\b \n.md)", false},    {LR"(C:\v\sub\. )", false},
        {LR"(C:\v\.. )", false},        {LR"(C:\v\...)", false},
        {LR"(C:\memos.\n.md)", false},  {LR"(C:\v\x*.md)", false},
        {LR"(C:\v\x?.md)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_plain_win32_path(c.path), c.plain) << base::win32::to_utf8(c.path);
    }
}

// A file time counts 100-nanosecond steps from 1601; the answer is whole milliseconds from 1970.
TEST(UnixMillisWindows, FromFileTimeTruncatedAndClampedBefore1970) {
    constexpr std::int64_t epoch = 116444736000000000;
    EXPECT_EQ(unix_millis(0), 0U);
    EXPECT_EQ(unix_millis(epoch - 1), 0U);
    EXPECT_EQ(unix_millis(epoch), 0U);
    EXPECT_EQ(unix_millis(epoch + 9'999), 0U);
    EXPECT_EQ(unix_millis(epoch + 10'000), 1U);
    EXPECT_EQ(unix_millis(epoch + 19'999'999), 1999U);
    EXPECT_EQ(unix_millis(epoch + 17'000'000'001'234'567), 1'700'000'000'123U);
}

// The system's message for the Windows code, its trailing line break gone, then the code.
TEST(SystemErrorTextWindows, MessageThenWindowsCode) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED}) {
        const std::string text = system_error_text(static_cast<int>(code));
        const std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_THAT(text, ::testing::EndsWith(tail));
        const std::string message = text.substr(0, text.size() - tail.size());
        EXPECT_GT(message.size(), 3U) << text;
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
    }
    // Different codes, different messages: the text is the system's, not a fixed one.
    EXPECT_NE(system_error_text(ERROR_FILE_NOT_FOUND).substr(0, 10),
              system_error_text(ERROR_ACCESS_DENIED).substr(0, 10));
}

}  // namespace
}  // namespace halmo::vault

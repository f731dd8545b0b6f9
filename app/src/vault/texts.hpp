// Every text that the vault gives the page, in one place. The page shows them as they are, so
// changing a word here changes what the user reads.
#pragma once

#include <string_view>

namespace halmo::vault::texts {

// The folder store.
inline constexpr std::string_view no_folder = "보관함 폴더를 먼저 골라 주세요.";
inline constexpr std::string_view folder_missing =
    "고른 폴더를 찾을 수 없어요. 폴더를 다시 골라 주세요.";
inline constexpr std::string_view pick_title = "메모를 담을 폴더를 골라 주세요";

// Path confinement.
inline constexpr std::string_view not_allowed = "허용되지 않는 경로예요.";
inline constexpr std::string_view outside = "폴더 밖은 열 수 없어요.";

// File operations.
inline constexpr std::string_view invalid_utf8 = "stream did not contain valid UTF-8";

// Argument reading: "invalid args `<key>` for command `<command>`: <detail>".
inline constexpr std::string_view invalid_args = "invalid args ";
inline constexpr std::string_view for_command = " for command ";
inline constexpr std::string_view detail_separator = ": ";
inline constexpr std::string_view missing_key_command = "command ";
inline constexpr std::string_view missing_key = " missing required key ";
inline constexpr std::string_view invalid_type = "invalid type: ";
inline constexpr std::string_view expected_string = ", expected a string";

// A name that is none of the ten commands; the shell filters those out before they get here.
inline constexpr std::string_view unknown_command = "unknown vault command ";

// The system error text is the C library's message followed by this and the code.
inline constexpr std::string_view os_error_open = " (os error ";

}  // namespace halmo::vault::texts

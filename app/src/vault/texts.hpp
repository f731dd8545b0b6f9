// Every text that the vault gives the page, in one place. The page shows them as they are, so
// changing a word here changes what the user reads. Texts with parts that vary are whole
// sentences with named places, which to_text (errors.cpp) fills in.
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
// A write that names the file it replaces (by its time, or as absent) found another one there.
inline constexpr std::string_view changed_elsewhere =
    "다른 곳에서 바뀐 메모예요. 다시 불러온 뒤 저장해 주세요.";
// The Windows shell's Recycle Bin has codes of its own rather than system errors, and a
// cancellation by the user (of its warning that a file would be deleted for good).
inline constexpr std::string_view recycle_failed =
    "The file could not be moved to the Recycle Bin (SHFileOperation error {code})";
inline constexpr std::string_view recycle_aborted =
    "Moving the file to the Recycle Bin was cancelled";
// The Recycle Bin takes a Win32 path, whose parsing drops a trailing dot or space of a name, reads
// a name of dots and spaces as the folder itself or its parent, and on older systems reads CON or
// nul.md as a device: a note whose path holds such a name (which a sync client, git or WSL can
// make) is not handed over, since the shell would act on another entry.
inline constexpr std::string_view recycle_odd_name =
    "Windows 휴지통이 다루지 못하는 이름이에요(점이나 공백으로 끝나는 이름, CON이나 NUL 같은 "
    "장치 이름). 메모나 폴더의 이름을 바꾼 뒤 다시 지워 주세요.";
// The note or a folder of its path was replaced by another program between the check and the
// hand-over to the Recycle Bin.
inline constexpr std::string_view recycle_changed =
    "지우려던 메모가 그사이 다른 곳에서 바뀌었어요. 목록을 다시 불러온 뒤 지워 주세요.";

// Argument reading: the invalid-arguments text and the three details it may carry.
inline constexpr std::string_view invalid_args =
    "invalid args `{key}` for command `{command}`: {detail}";
inline constexpr std::string_view missing_key = "command {command} missing required key {key}";
inline constexpr std::string_view invalid_type = "invalid type: {found}, expected a string";
inline constexpr std::string_view invalid_mtime_type =
    "invalid type: {found}, expected a time in milliseconds or null";
// How invalid_type names the value that was found, by its JSON type.
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_string = "string {value}";
inline constexpr std::string_view found_boolean = "boolean `{value}`";
inline constexpr std::string_view found_integer = "integer `{value}`";
inline constexpr std::string_view found_float = "floating point `{value}`";
inline constexpr std::string_view found_array = "sequence";
inline constexpr std::string_view found_object = "map";

// A name that is none of the ten commands; the shell filters those out before they get here.
inline constexpr std::string_view unknown_command = "unknown vault command `{command}`";

// A failed system call: the system's message for the code, and the code.
inline constexpr std::string_view system_error = "{message} (os error {code})";

}  // namespace halmo::vault::texts

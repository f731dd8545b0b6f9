// The vault's errors as values. The file code and the folder store say what went wrong with a
// kind and the few facts a caller needs (an OS error code, the key of an argument, a facility's
// own text), and compare kinds, never texts; a command turns the error into the text the page
// reads only when it answers (to_text).
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace halmo::vault {

enum class ErrorKind {
    no_folder,             // no vault folder is chosen
    folder_missing,        // the chosen folder is not an existing folder
    not_allowed,           // the path text is refused, or no part of the path exists
    outside,               // the path leads out of the vault through a link
    invalid_utf8,          // a file read as text is not UTF-8
    changed_elsewhere,     // a write found another file than the one it expected to replace
    missing_argument,      // key and command: the argument is not in the argument object
    wrong_argument_type,   // key and command, text: the JSON type that was found instead
    wrong_mtime_type,      // the same for an argument that takes a time or null
    unreadable_arguments,  // key and command, text: why the JSON reader rejected the body
    unknown_command,       // command: a name that is none of the ten
    base64,                // text: why the data of vault_write_bytes does not decode
    system,                // code: the OS error code of a failed system call (errno here)
    facility,              // text: the shell's, the folder picker's or the trash's own text
};

struct Error {
    ErrorKind kind{};
    int code = 0;
    std::string text{};
    std::string key{};
    std::string command{};

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using result = std::expected<T, Error>;

// A failed system call with its code, and the same for the current errno (take it right after
// the call that failed).
[[nodiscard]] Error os_error(int code);
[[nodiscard]] Error last_os_error();

// An error of the given kind that carries nothing else, or only a text.
[[nodiscard]] std::unexpected<Error> fail(ErrorKind kind, std::string text = {});

// An argument of a command that could not be read.
[[nodiscard]] Error argument_error(ErrorKind kind, std::string_view command, std::string_view key,
                                   std::string text = {});

// Fills the named places ("{key}") of one of the texts. The values are put in as they are and
// never read again for places, so a key or a path holding braces comes out unchanged.
struct Place {
    std::string_view name;
    std::string_view value;
};
[[nodiscard]] std::string fill(std::string_view format, std::initializer_list<Place> places);

// The text that the page receives for an error.
[[nodiscard]] std::string to_text(const Error& error);

// to_text of os_error(code): the system's message followed by " (os error N)".
[[nodiscard]] std::string system_error_text(int code);

}  // namespace halmo::vault

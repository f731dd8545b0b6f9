/*
 * Makes error values and renders them as text. The makers copy or move their strings in, so an
 * Error outlives the views it was made from. Rendering waits for to_text, which picks a template
 * by kind and has fill put the stored facts in; a missing or mistyped argument goes through fill
 * twice, first for the detail and then for the invalid_args text around it. system_error_text
 * takes the same route from a bare code.
 */
#include "vault/errors.hpp"

#include <cerrno>
#include <initializer_list>
#include <utility>

#include "base/os_error.hpp"
#include "vault/texts.hpp"

namespace halmo::vault {

std::string fill(std::string_view format, std::initializer_list<Place> places) {
    std::string out;
    out.reserve(format.size() + 64);
    while (!format.empty()) {
        const std::size_t open = format.find('{');
        const std::size_t close = format.find('}', open);
        // With no '{' left, open is npos and the search for '}' from there finds nothing either;
        // the rest, an unclosed '{' included, is then appended as it stands.
        if (open == std::string_view::npos || close == std::string_view::npos) break;
        out.append(format.substr(0, open));
        const std::string_view name = format.substr(open + 1, close - open - 1);
        // A name that matches no place drops out with its braces: given only key = "a",
        // "{key}{x}!" becomes "a!".
        for (const auto& place : places) {
            if (place.name == name) out.append(place.value);
        }
        format.remove_prefix(close + 1);
    }
    out.append(format);
    return out;
}

namespace {

std::string invalid_args(const Error& error, std::string_view detail) {
    return fill(texts::invalid_args,
                {{"key", error.key}, {"command", error.command}, {"detail", detail}});
}

}  // namespace

Error os_error(int code) {
    return Error{.kind = ErrorKind::system, .code = code};
}

Error last_os_error() {
    return os_error(errno);
}

std::unexpected<Error> fail(ErrorKind kind, std::string text) {
    return std::unexpected(Error{.kind = kind, .text = std::move(text)});
}

Error argument_error(ErrorKind kind, std::string_view command, std::string_view key,
                     std::string text) {
    return Error{.kind = kind,
                 .text = std::move(text),
                 .key = std::string(key),
                 .command = std::string(command)};
}

std::string to_text(const Error& error) {
    switch (error.kind) {
        case ErrorKind::no_folder:
            return std::string(texts::no_folder);
        case ErrorKind::folder_missing:
            return std::string(texts::folder_missing);
        case ErrorKind::not_allowed:
            return std::string(texts::not_allowed);
        case ErrorKind::outside:
            return std::string(texts::outside);
        case ErrorKind::invalid_utf8:
            return std::string(texts::invalid_utf8);
        case ErrorKind::changed_elsewhere:
            return std::string(texts::changed_elsewhere);
        case ErrorKind::missing_argument:
            // The inner string is a temporary that invalid_args sees through a string_view; it
            // lives until the return statement ends, by when the outer fill has copied it.
            return invalid_args(
                error, fill(texts::missing_key, {{"command", error.command}, {"key", error.key}}));
        case ErrorKind::wrong_argument_type:
            return invalid_args(error, fill(texts::invalid_type, {{"found", error.text}}));
        case ErrorKind::wrong_mtime_type:
            return invalid_args(error, fill(texts::invalid_mtime_type, {{"found", error.text}}));
        case ErrorKind::unreadable_arguments:
            return invalid_args(error, error.text);
        case ErrorKind::unknown_command:
            return fill(texts::unknown_command, {{"command", error.command}});
        case ErrorKind::system:
            return fill(texts::system_error, {{"message", base::os_error_message(error.code)},
                                              {"code", std::to_string(error.code)}});
        case ErrorKind::base64:
        case ErrorKind::facility:
            return error.text;
    }
    // Reached only by a value that is none of the enumerators, as every case above returns.
    return error.text;
}

std::string system_error_text(int code) {
    return to_text(os_error(code));
}

}  // namespace halmo::vault

/*
 * Converts between the text of a query and its name-value pairs, with '+' standing for a space in
 * both directions.
 */
#include "form.hpp"

#include "percent.hpp"
#include "utf8.hpp"

namespace web {

FormPairs form_urlencoded_parse(std::string_view input) {
    FormPairs pairs;
    for (const auto sequence : split(input, '&')) {
        if (sequence.empty()) continue;
        const std::size_t equals = sequence.find('=');
        // Without '=' the npos makes the whole sequence the name; "a=b=c" splits into "a" and
        // "b=c".
        std::string name(sequence.substr(0, equals));
        std::string value(equals == std::string_view::npos ? std::string_view()
                                                           : sequence.substr(equals + 1));
        // Done before percent-decoding, so that an escaped "%2B" still yields a plus sign.
        for (char& ch : name)
            if (ch == '+') ch = ' ';
        for (char& ch : value)
            if (ch == '+') ch = ' ';
        pairs.emplace_back(to_utf8_lossy(percent_decode(name)),
                           to_utf8_lossy(percent_decode(value)));
    }
    return pairs;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
    std::string out;
    const auto encode = [&out](std::string_view text) {
        for (const char c : text) {
            if (c == ' ')
                out += '+';
            else
                percent_encode_into(out, c, EncodeSet::form);
        }
    };
    for (const auto& [name, value] : pairs) {
        // Each pair writes at least '=', so this also separates pairs after an empty first one.
        if (!out.empty()) out += '&';
        encode(name);
        out += '=';
        encode(value);
    }
    return out;
}

}  // namespace web

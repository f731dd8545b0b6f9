#include "url.hpp"

#include <idn2.h>

#include "utf8.hpp"

#include <array>
#include <cstddef>
#include <memory>

namespace web {
namespace {

// ---------------------------------------------------------------------------------------------
// Character classes and percent-encoding.
//
// The parser works on UTF-8 bytes rather than on code points. That is exact for everything it
// does: every percent-encode set contains all code points above U+007E, so encoding a
// non-ASCII code point byte by byte gives the same text as encoding its UTF-8 form, and all the
// delimiters the state machine looks for are ASCII.

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form };

// Whether a byte belongs to an encode set. The sets nest, each adding a few ASCII characters to
// the one before, so one switch with fall-through states them once each.
constexpr bool in_encode_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;
    const char c = static_cast<char>(b);
    switch (set) {
        case EncodeSet::form:
            if (c == '!' || c == '\'' || c == '(' || c == ')' || c == '~') return true;
            [[fallthrough]];
        case EncodeSet::component:
            if (c == '$' || c == '%' || c == '&' || c == '+' || c == ',') return true;
            [[fallthrough]];
        case EncodeSet::userinfo:
            if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
                c == ']' || c == '|')
                return true;
            [[fallthrough]];
        case EncodeSet::path:
            if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
            [[fallthrough]];
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::c0_control:
            return false;
    }
    return false;
}

void append_encoded_byte(std::string& out, unsigned char b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[b >> 4];
    out += digits[b & 0x0F];
}

void percent_encode_into(std::string& out, char c, EncodeSet set) {
    const auto b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set))
        append_encoded_byte(out, b);
    else
        out += c;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
            is_ascii_hex(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Hosts.

constexpr bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

constexpr bool is_forbidden_domain_code_point(char c) {
    const auto b = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

std::vector<std::string_view> split(std::string_view text, char delimiter) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The IPv4 number parser. Values are clamped just above 2^32 so that overlong inputs cannot
// overflow; any value that large fails the range checks of the caller anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t clamp = (std::uint64_t{1} << 33);
    std::uint64_t value = 0;
    for (const char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        value = value * radix + digit;
        if (value > clamp) value = clamp;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    const auto eof = [&] { return pointer >= input.size(); };

    if (at(pointer) == ':') {
        if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (!eof()) {
        if (piece_index == 8) return std::nullopt;
        if (input[pointer] == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !eof() && is_ascii_hex(input[pointer])) {
            value = value * 16 + static_cast<unsigned>(hex_value(input[pointer]));
            ++pointer;
            ++length;
        }
        if (!eof() && input[pointer] == '.') {
            if (length == 0) return std::nullopt;
            pointer -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (input[pointer] == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (eof() || !is_ascii_digit(input[pointer])) return std::nullopt;
                while (!eof() && is_ascii_digit(input[pointer])) {
                    const auto number = static_cast<unsigned>(input[pointer] - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (!eof() && input[pointer] == ':') {
            ++pointer;
            if (eof()) return std::nullopt;
        } else if (!eof()) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }

    // Serialise with the first longest run of two or more zero pieces compressed to "::".
    std::optional<std::size_t> run_start;
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (run_start == i) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xFU;
            if (leading && nibble == 0 && shift != 0) continue;
            leading = false;
            out += digits[nibble];
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    std::string out;
    for (const char c : input) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
        percent_encode_into(out, c, EncodeSet::c0_control);
    }
    return out;
}

bool has_punycode_label(std::string_view domain) {
    for (const auto label : split(domain, '.')) {
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-')
            return true;
    }
    return false;
}

struct Idn2Free {
    void operator()(std::uint8_t* p) const { idn2_free(p); }
};

// The URL Standard's "domain to ASCII" with beStrict false. Plain ASCII names without punycode
// take the fast path the standard allows (lower-casing only), which keeps the common case free
// of libidn2. Everything else goes through UTS #46 processing, non-transitional and without
// the STD3 rules.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (const char c : domain)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    std::string result;
    if (ascii && !has_punycode_label(domain)) {
        result.reserve(domain.size());
        for (const char c : domain) result += ascii_lower(c);
    } else if (domain.find('\0') != std::string::npos) {
        // libidn2 reads a C string and would silently drop everything after a decoded "%00";
        // the standard rejects the code point after mapping anyway, so reject it here.
        return std::nullopt;
    } else {
        std::uint8_t* raw = nullptr;
        const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()), &raw,
                                      IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
        if (rc != IDN2_OK || !owned) return std::nullopt;
        result = reinterpret_cast<const char*>(owned.get());
    }
    if (result.empty()) return std::nullopt;
    for (const char c : result)
        if (is_forbidden_domain_code_point(c)) return std::nullopt;
    return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    const std::string domain = to_utf8_lossy(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
    return ascii_domain;
}

// ---------------------------------------------------------------------------------------------
// The basic URL parser.

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 6> special_schemes{{
    {"ftp", 21}, {"file", 0}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

bool is_special_scheme(std::string_view scheme) {
    for (const auto& [name, port] : special_schemes)
        if (name == scheme) return true;
    return false;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty()) url.path.pop_back();
}

// Removes leading and trailing C0 controls and spaces, and every tab and newline, as the
// parser's first steps require.
std::string preprocess(std::string_view input) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
    return out;
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

std::optional<Url> basic_parse(std::string_view raw_input, const Url* base) {
    const std::string input = preprocess(raw_input);
    const auto length = static_cast<std::ptrdiff_t>(input.size());
    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;

    // The pointer may step one before the start (the scheme state restarts from the first code
    // point) or sit on the end, which stands for the standard's EOF code point.
    std::ptrdiff_t pointer = 0;
    const auto remaining_starts_with = [&](char c) {
        return pointer + 1 < length && input[static_cast<std::size_t>(pointer + 1)] == c;
    };
    const auto rest = [&] {
        return std::string_view(input).substr(static_cast<std::size_t>(pointer));
    };

    for (;;) {
        const bool eof = pointer >= length;
        const char c = eof ? '\0' : input[static_cast<std::size_t>(pointer)];
        switch (state) {
            case State::scheme_start:
                if (!eof && is_ascii_alpha(c)) {
                    buffer += ascii_lower(c);
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer;
                }
                break;

            case State::scheme:
                if (!eof && (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += ascii_lower(c);
                } else if (!eof && c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        url.opaque_path = true;
                        url.path.assign(1, std::string());
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    pointer = -1;
                }
                break;

            case State::no_scheme:
                if (!base || (base->opaque_path && c != '#')) return std::nullopt;
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    special = is_special_scheme(url.scheme);
                    url.path = base->path;
                    url.opaque_path = true;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --pointer;
                } else {
                    state = State::file;
                    --pointer;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::relative:
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    } else if (!eof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            case State::relative_slash:
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && remaining_starts_with('/'))
                    ++pointer;
                else
                    --pointer;
                break;

            case State::special_authority_ignore_slashes:
                if (eof || (c != '/' && c != '\\')) {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                if (!eof && c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (const char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_into(password_token_seen ? url.password : url.username, b,
                                            EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += c;
                }
                break;

            case State::host:
                if (!eof && c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::port;
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    if (special && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;

            case State::port:
                if (!eof && is_ascii_digit(c)) {
                    buffer += c;
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        // Leading zeros are allowed in any number, so the value is summed with
                        // a ceiling rather than limited by the count of digits.
                        unsigned long port = 0;
                        for (const char digit : buffer) {
                            port = port * 10 + static_cast<unsigned long>(digit - '0');
                            if (port > 65535) return std::nullopt;
                        }
                        const auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url.scheme) == value)
                            url.port.reset();
                        else
                            url.port = value;
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::file:
                url.scheme = "file";
                special = true;
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    } else if (!eof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(rest()))
                            shorten_path(url);
                        else
                            url.path.clear();
                        state = State::path;
                        --pointer;
                    }
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest()) && !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0]))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The buffer is kept: the path state takes it as the first segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return std::nullopt;
                        if (*host == "localhost") host->clear();
                        url.host = std::move(host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (!eof) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                if (eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    percent_encode_into(buffer, c, EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (c == '?' || c == '#') {
                    // Spaces that end an opaque path are dropped, as they are at the end of the
                    // input; otherwise serialising and reparsing would not give the same URL.
                    std::string& opaque = url.path[0];
                    opaque.erase(opaque.find_last_not_of(' ') + 1);
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else if (!eof) {
                    percent_encode_into(url.path[0], c, EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (eof || c == '#') {
                    const EncodeSet set = special ? EncodeSet::special_query : EncodeSet::query;
                    for (const char b : buffer) percent_encode_into(*url.query, b, set);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::fragment:
                if (!eof) percent_encode_into(*url.fragment, c, EncodeSet::fragment);
                break;
        }
        if (pointer >= length) break;
        ++pointer;
    }
    return url;
}

std::string serialize_path(const Url& url) {
    if (url.opaque_path) return url.path.empty() ? std::string() : url.path[0];
    std::string out;
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string serialize(const Url& url, bool exclude_fragment) {
    std::string out = url.scheme;
    out += ':';
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) {
                out += ':';
                out += url.password;
            }
            out += '@';
        }
        out += *url.host;
        if (url.port) {
            out += ':';
            out += std::to_string(*url.port);
        }
    }
    if (!url.host && !url.opaque_path && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    out += serialize_path(url);
    if (url.query) {
        out += '?';
        out += *url.query;
    }
    if (!exclude_fragment && url.fragment) {
        out += '#';
        out += *url.fragment;
    }
    return out;
}

bool is_tuple_origin_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public interface.

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const { return serialize(*this, false); }

std::string Url::href_without_fragment() const { return serialize(*this, true); }

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
    if (!host) return {};
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const { return serialize_path(*this); }

std::string Url::search() const {
    if (!query || query->empty()) return {};
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty()) return {};
    return "#" + *fragment;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
    return basic_parse(input, base);
}

std::optional<Url> parse_url(std::string_view input, std::string_view base) {
    const auto parsed_base = basic_parse(base, nullptr);
    if (!parsed_base) return std::nullopt;
    return basic_parse(input, &*parsed_base);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& [name, port] : special_schemes)
        if (name == scheme && port != 0) return port;
    return std::nullopt;
}

std::string Origin::serialize() const {
    if (opaque) return "null";
    std::string out = scheme + "://" + host;
    if (port && *port != default_port(scheme)) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

Origin origin_of(const Url& url) {
    if (url.scheme == "blob") {
        // A blob URL carries the URL of its creator in its path; only http and https creators
        // give it a tuple origin.
        const auto inner = basic_parse(serialize_path(url), nullptr);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin_of(*inner);
        return Origin{};
    }
    if (!is_tuple_origin_scheme(url.scheme)) return Origin{};
    return Origin{false, url.scheme, url.host.value_or(std::string()), url.port};
}

bool same_origin(const Origin& a, const Origin& b) {
    if (a.opaque || b.opaque) return false;
    // A port written out as the scheme's default is the same port as none at all, also for
    // origins that were put together by hand rather than taken from a parsed URL.
    const auto effective_port = [](const Origin& o) {
        return o.port ? o.port : default_port(o.scheme);
    };
    return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

FormPairs form_urlencoded_parse(std::string_view input) {
    FormPairs pairs;
    for (const auto sequence : split(input, '&')) {
        if (sequence.empty()) continue;
        const std::size_t equals = sequence.find('=');
        std::string name(sequence.substr(0, equals));
        std::string value(equals == std::string_view::npos ? std::string_view()
                                                           : sequence.substr(equals + 1));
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
        if (!out.empty()) out += '&';
        encode(name);
        out += '=';
        encode(value);
    }
    return out;
}

}  // namespace web

/*
 * Turns the host text of a URL into its serialised form, or fails. Bracketed text goes to the IPv6
 * parser, and the host of a non-special scheme is only checked and escaped. Other text is
 * percent-decoded and converted to an ASCII domain, and if its last label then reads as a number
 * it must parse as IPv4. That test has to follow the conversion, since decoding can produce digits
 * and dots. The helpers share no state and report failure as nullopt.
 */
#include "host.hpp"

#include <idn2.h>

#include "percent.hpp"
#include "utf8.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace web {
namespace {

// '%' is left out, so escapes already present in an opaque host pass through. The domain check
// adds it, because a domain has been decoded by then.
constexpr bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

constexpr bool is_forbidden_domain_code_point(char c) {
    const auto b = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// The IPv4 number parser. Values are clamped just above 2^32 so that overlong inputs cannot
// overflow; any value that large fails the range checks of the caller anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        // A bare "0x" leaves nothing to read and counts as 0, while an empty input has failed
        // above.
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        // A lone "0" is too short for this and stays decimal; "010" is octal 8, and "08" fails on
        // its second digit.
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
        // With value at most 2^33 from the round before, this reaches at most 2^33 * 16 + 15, well
        // inside 64 bits.
        value = value * radix + digit;
        if (value > clamp) value = clamp;
    }
    return value;
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts. Digits alone are enough even where they are no valid number: "1.09" gives true here and
// then fails in parse_ipv4 instead of passing as a domain.
bool ends_in_a_number(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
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
    // With n parts the last must be below 256^(5-n): 2^32 for a single part, 65536 for three, 256
    // for four.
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

// Takes the text between the brackets. Pieces are filled from the left; "::" only records its
// position in compress, and the pieces after it are moved to the right end once the text is read.
// The result is written with the brackets put back.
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
        // Eight pieces fill the address, so further text fails, which also keeps the writes to
        // address in range.
        if (piece_index == 8) return std::nullopt;
        // A single ':' is consumed together with the piece before it, so one met here is the
        // second of a "::". Only one "::" is allowed, as the lengths of two gaps could not be told
        // apart.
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
            // The digits just read as hex start a dotted IPv4 tail, so go back and read them as
            // decimal. The tail fills two pieces, hence the limit of 6.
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
                    // A part that is 0 so far may take no further digit, so "01" fails.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                // Two decimal parts share one piece: "192.168" gives 192 first and then 192 * 256
                // + 168 = 0xC0A8.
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
        // For "1::2" the 2 sits at index 2, with compress 2 and piece_index 3, so one swap moves
        // it to index 7 and leaves a zero behind.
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
    // Starting at 1 keeps a single zero piece from being compressed, and the strict comparison
    // below keeps the first of equally long runs.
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
            // The piece before a run has already written one ':', so only a run at the very start
            // needs both.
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

// An empty input gives an empty host rather than a failure, and letter case is kept.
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

// The string comes from libidn2's allocator and has to go back through idn2_free.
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
        // Takes ownership before the result code is checked, so that the failure path frees the
        // string too.
        std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
        if (rc != IDN2_OK || !owned) return std::nullopt;
        result = reinterpret_cast<const char*>(owned.get());
    }
    if (result.empty()) return std::nullopt;
    // Applies to both routes above: decoding can turn escapes into delimiters such as '/' or '@',
    // which would change the meaning of the serialised URL.
    for (const char c : result)
        if (is_forbidden_domain_code_point(c)) return std::nullopt;
    return result;
}

}  // namespace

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

}  // namespace web

#include "base64.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace web {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';
constexpr std::uint8_t invalid = 0xFF;

// The value of each symbol, invalid for every byte outside the alphabet ('=' included: the
// padding is handled apart from the symbols).
constexpr std::array<std::uint8_t, 256> symbol_values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

// One table per position in a group of four, each holding the symbol's six bits already shifted
// into place, so that a group decodes with four loads and three ORs. A byte outside the alphabet
// sets bit 24 instead, which no valid group can reach; one comparison then checks all four.
constexpr std::uint32_t bad_bit = 1U << 24;
using ShiftedTable = std::array<std::uint32_t, 256>;
constexpr ShiftedTable make_shifted(unsigned shift) {
    ShiftedTable table{};
    for (std::size_t c = 0; c < 256; ++c) {
        table[c] = symbol_values[c] == invalid
                       ? bad_bit
                       : static_cast<std::uint32_t>(symbol_values[c]) << shift;
    }
    return table;
}
constexpr ShiftedTable shifted0 = make_shifted(18);
constexpr ShiftedTable shifted1 = make_shifted(12);
constexpr ShiftedTable shifted2 = make_shifted(6);
constexpr ShiftedTable shifted3 = make_shifted(0);

// Twelve input bits to the two symbols that encode them, so that the encoder does one load per
// pair of symbols.
constexpr std::array<std::uint16_t, 4096> symbol_pairs = [] {
    std::array<std::uint16_t, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto hi = static_cast<unsigned char>(alphabet[i >> 6]);
        const auto lo = static_cast<unsigned char>(alphabet[i & 0x3F]);
        // Stored in memory order: the first symbol at the lower address.
        if constexpr (std::endian::native == std::endian::little) {
            table[i] = static_cast<std::uint16_t>(hi | (lo << 8));
        } else {
            table[i] = static_cast<std::uint16_t>((hi << 8) | lo);
        }
    }
    return table;
}();

unsigned char byte_at(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

std::string invalid_last_symbol(unsigned char byte, std::size_t offset) {
    return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
           ".";
}

// Fills a string of exactly `size` bytes through `fill(char*)`, without first zeroing it.
template <class Fill>
std::string make_string(std::size_t size, Fill fill) {
    std::string out;
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The length handed to the callback is ignored: libstdc++ 12 passes the new capacity there,
    // which can exceed the requested size.
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
        fill(data);
        return size;
    });
#else
    out.resize(size);
    fill(out.data());
#endif
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    const std::size_t whole = bytes.size() / 3;
    const std::size_t rest = bytes.size() % 3;
    const std::size_t size = (whole + (rest != 0 ? 1 : 0)) * 4;
    return make_string(size, [&](char* out) {
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t i = 0; i < whole; ++i, in += 3, out += 4) {
            const std::uint32_t v =
                (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | std::uint32_t{in[2]};
            const std::uint16_t first = symbol_pairs[v >> 12];
            const std::uint16_t second = symbol_pairs[v & 0xFFF];
            std::memcpy(out, &first, 2);
            std::memcpy(out + 2, &second, 2);
        }
        if (rest == 1) {
            const std::uint32_t v = std::uint32_t{in[0]} << 16;
            out[0] = alphabet[v >> 18];
            out[1] = alphabet[(v >> 12) & 0x3F];
            out[2] = pad;
            out[3] = pad;
        } else if (rest == 2) {
            const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8);
            out[0] = alphabet[v >> 18];
            out[1] = alphabet[(v >> 12) & 0x3F];
            out[2] = alphabet[(v >> 6) & 0x3F];
            out[3] = pad;
        }
    });
}

// The decoder reads the text in two parts. The body is every complete group of four except the
// last one; it may hold symbols only. The tail is what is left (the last complete group, or the
// one to three symbols after the body) and is where padding may stand. The checks and their order
// decide which of the four errors a broken text gets:
//
//   - A text whose length leaves one byte over a multiple of four, and whose last byte is neither
//     a symbol nor '=', is reported at that last byte first: a stray line break or space at the
//     end names itself rather than the odd length ("QQ== " is symbol 32 at offset 4).
//   - The body is checked in order: its first non-symbol, '=' included, is reported ("QQ==QQ=="
//     is symbol 61 at offset 2).
//   - In the tail, '=' in its first two places, or a symbol after a '=', is reported as the first
//     '=' of the tail; any other non-symbol is reported as itself.
//   - A tail with a single symbol has an impossible length ("QUJDR": 5).
//   - Symbols and padding of the tail must fill exactly four places ("QU", "QU=", "QUJD=="...
//     would be missing or extra padding; the last of these is caught above as a stray '=').
//   - The bits of the last symbol below the decoded bytes must be zero ("QR==": symbol 82).
std::expected<std::string, std::string> base64_decode(std::string_view text) {
    const std::size_t n = text.size();
    if (n == 0) {
        return std::string{};
    }
    const std::size_t rem = n % 4;
    if (rem == 1) {
        const unsigned char last = byte_at(text, n - 1);
        if (last != pad && symbol_values[last] == invalid) {
            return std::unexpected(invalid_symbol(last, n - 1));
        }
    }
    const std::size_t body = rem == 0 ? n - 4 : n - rem;
    const std::size_t body_groups = body / 4;

    // Counts the symbols and padding of the tail before any output is made, so the string can be
    // sized exactly once.
    std::array<std::uint8_t, 4> morsels{};
    std::size_t symbols = 0;
    std::size_t padding = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    const auto check_tail = [&]() -> std::expected<void, std::string> {
        for (std::size_t i = body; i < n; ++i) {
            const unsigned char c = byte_at(text, i);
            if (c == pad) {
                if (i - body < 2) {
                    return std::unexpected(invalid_symbol(c, i));
                }
                if (padding == 0) {
                    first_pad = i;
                }
                ++padding;
                continue;
            }
            if (padding > 0) {
                return std::unexpected(invalid_symbol(pad, first_pad));
            }
            if (symbol_values[c] == invalid) {
                return std::unexpected(invalid_symbol(c, i));
            }
            morsels[symbols++] = symbol_values[c];
            last_symbol = c;
        }
        return {};
    };

    // The body is decoded first and its errors win over those of the tail, which lies after it.
    std::size_t bad_group = body_groups;
    std::string out = make_string(body_groups * 3 + 3, [&](char* dst) {
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        for (std::size_t g = 0; g < body_groups; ++g, in += 4, dst += 3) {
            const std::uint32_t v =
                shifted0[in[0]] | shifted1[in[1]] | shifted2[in[2]] | shifted3[in[3]];
            if (v >= bad_bit) {
                bad_group = g;
                return;
            }
            dst[0] = static_cast<char>(v >> 16);
            dst[1] = static_cast<char>(v >> 8);
            dst[2] = static_cast<char>(v);
        }
    });
    if (bad_group != body_groups) {
        for (std::size_t i = bad_group * 4;; ++i) {
            const unsigned char c = byte_at(text, i);
            if (symbol_values[c] == invalid) {
                return std::unexpected(invalid_symbol(c, i));
            }
        }
    }

    if (auto tail = check_tail(); !tail) {
        return std::unexpected(std::move(tail.error()));
    }
    if (symbols < 2) {
        return std::unexpected("Invalid input length: " + std::to_string(body + symbols));
    }
    if ((symbols + padding) % 4 != 0) {
        return std::unexpected(std::string("Invalid padding"));
    }
    const std::uint32_t v = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                            (std::uint32_t{morsels[2]} << 6) | std::uint32_t{morsels[3]};
    const std::size_t tail_bytes = symbols * 6 / 8;
    // Two symbols carry 12 bits for one byte, three carry 18 bits for two: the rest must be zero
    // or two different texts would decode to the same bytes.
    const std::uint32_t unused = (std::uint32_t{1} << (24 - tail_bytes * 8)) - 1;
    if ((v & unused) != 0) {
        return std::unexpected(invalid_last_symbol(last_symbol, body + symbols - 1));
    }
    char* dst = out.data() + body_groups * 3;
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    dst[2] = static_cast<char>(v);
    out.resize(body_groups * 3 + tail_bytes);
    return out;
}

}  // namespace web

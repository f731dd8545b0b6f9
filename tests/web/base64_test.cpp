#include "web/base64.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::vector<nlohmann::json> read_jsonl(const std::string& name) {
    const std::string path = std::string(HALMO_TESTDATA) + "/" + name;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read the test data file " << path;
        return {};
    }
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(nlohmann::json::parse(line));
        }
    }
    return lines;
}

// Every published decoding case: the bytes of a good text, or the exact error of a bad one.
TEST(Base64, DecodesThePublicVectors) {
    const auto cases = read_jsonl("base64_public.jsonl");
    ASSERT_EQ(cases.size(), 213U);
    for (const auto& c : cases) {
        const auto input = c.at("in").get<std::string>();
        const auto expected = c.at("out").get<std::string>();
        const auto got = web::base64_decode(input);
        const std::string actual = got ? "OK:" + to_hex(*got) : "ERR:" + got.error();
        EXPECT_EQ(actual, expected) << "input: " << nlohmann::json(input).dump();
    }
}

// Every published encoding case, and each one decodes back to its bytes.
TEST(Base64, EncodesThePublicVectorsAndRoundTrips) {
    const auto cases = read_jsonl("base64_encode.jsonl");
    ASSERT_EQ(cases.size(), 200U);
    for (const auto& c : cases) {
        const auto bytes = from_hex(c.at("hex").get<std::string>());
        const auto b64 = c.at("b64").get<std::string>();
        EXPECT_EQ(web::base64_encode(bytes), b64) << "hex: " << c.at("hex");
        const auto back = web::base64_decode(b64);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, bytes);
    }
}

// Every length up to a few groups and every byte value round-trip, which covers the seams
// between the body and the tail of the decoder and the 12-bit table of the encoder.
TEST(Base64, RoundTripsAllByteValuesAtEveryLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(255 - i));
    }
    for (std::size_t len = 0; len <= all.size(); ++len) {
        const std::string bytes = all.substr(0, len);
        const std::string text = web::base64_encode(bytes);
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        const auto back = web::base64_decode(text);
        ASSERT_TRUE(back) << "length " << len << ": " << back.error();
        EXPECT_EQ(*back, bytes) << "length " << len;
    }
}

// A bad byte deep in a long text is found at its own offset, whichever of the four places of
// its group it takes, and the text after it does not matter.
TEST(Base64, ReportsTheFirstBadByteOfALongBody) {
    const std::string good = web::base64_encode(std::string(3000, '\x5a'));
    for (const std::size_t at :
         {std::size_t{1000}, std::size_t{1001}, std::size_t{1002}, std::size_t{1003}}) {
        std::string text = good;
        text[at] = '!';
        text[at + 10] = '*';
        const auto got = web::base64_decode(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "Invalid symbol 33, offset " + std::to_string(at) + ".");
    }
}

}  // namespace

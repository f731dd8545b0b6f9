// A short, seeded fuzz run over inputs made of the characters the parser treats specially.
// What must hold: parsing never crashes (run it under the asan preset to see memory faults),
// and a URL that parses serialises to text that parses back to the same URL record.

#include "web/url.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

std::string random_input(std::mt19937& rng) {
    static constexpr std::string_view pieces[] = {
        "http:",
        "https:",
        "file:",
        "blob:",
        "ws:",
        "halmo:",
        "a:",
        "/",
        "//",
        "\\",
        "?",
        "#",
        "@",
        ":",
        ".",
        "..",
        "%2e",
        "%",
        "%41",
        "%zz",
        "[",
        "]",
        "::",
        "1",
        "0x",
        "255",
        "09",
        "a",
        "Z",
        "xn--",
        "-",
        " ",
        "\t",
        "\x01",
        "C:",
        "c|",
        "localhost",
        "\xE2\x98\x83",
        "\xED\x95\xA0",
        "\xFF",
        "\xC3",
        "\xEF\xBC\x8E",
        "^",
        "'",
        "`",
        "{",
        "|",
        "+",
        "&",
        "=",
    };
    std::uniform_int_distribution<std::size_t> count(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string out;
    for (std::size_t n = count(rng); n > 0; --n) out += pieces[pick(rng)];
    return out;
}

TEST(UrlFuzz, ParsedUrlsSurviveSerialisationRoundTrip) {
    std::mt19937 rng(20240611);
    const auto base = web::parse_url("https://user:pw@a.test:8443/dir/page?q#f");
    ASSERT_TRUE(base.has_value());
    int parsed = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string input = random_input(rng);
        for (const web::Url* b : {static_cast<const web::Url*>(nullptr), &*base}) {
            const auto url = web::parse_url(input, b);
            if (!url) continue;
            ++parsed;
            const auto again = web::parse_url(url->href());
            ASSERT_TRUE(again.has_value()) << "input \"" << input << "\" gave " << url->href();
            ASSERT_EQ(again->href(), url->href()) << "input \"" << input << "\"";
            ASSERT_EQ(*again, *url) << "input \"" << input << "\" gave " << url->href();
            (void)web::origin_of(*url).serialize();
        }
        (void)web::form_urlencoded_serialize(web::form_urlencoded_parse(input));
    }
    EXPECT_GT(parsed, 10000) << "the generator hardly makes parseable URLs";
}

}  // namespace

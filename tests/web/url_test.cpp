// Table tests for what the web-platform-tests data does not reach: origins, same-origin checks,
// form encoding, default ports and the entry points that take a base URL as text.

#include "web/url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace {

web::Origin origin_of_text(std::string_view text) {
    const auto url = web::parse_url(text);
    if (!url) throw std::invalid_argument("test URL does not parse: " + std::string(text));
    return web::origin_of(*url);
}

TEST(Origin, SerializesTupleAndOpaqueOrigins) {
    // Each URL parses; its origin serialises to the expected text ("null" when opaque).
    struct Case {
        std::string_view url;
        std::string_view origin;
    };
    const Case cases[] = {
        {"https://a.test/x?y#z", "https://a.test"},
        {"https://a.test:443/", "https://a.test"},
        {"HTTP://A.Test:8080/", "http://a.test:8080"},
        {"ws://h:80/", "ws://h"},
        {"wss://h:444/", "wss://h:444"},
        {"ftp://user:pw@h/file", "ftp://h"},
        {"http://[0:0::1]:8080/", "http://[::1]:8080"},
        {"blob:https://a.test:8443/5b2f", "https://a.test:8443"},
        {"blob:http://a.test/5b2f", "http://a.test"},
        {"blob:ftp://a.test/5b2f", "null"},
        {"blob:file:///tmp/x", "null"},
        {"blob:blob:https://a.test/5b2f", "null"},
        {"blob:not a url", "null"},
        {"file:///tmp/x", "null"},
        {"data:text/plain,x", "null"},
        {"halmo://new", "null"},
        {"about:blank", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of_text(c.url).serialize(), c.origin) << c.url;
}

TEST(Origin, SameOriginComparesSchemeHostAndEffectivePort) {
    // Pairs of URLs and whether their origins are the same; opaque origins match nothing.
    struct Case {
        std::string_view a;
        std::string_view b;
        bool same;
    };
    const Case cases[] = {
        {"https://a.test:443", "https://a.test", true},
        {"http://a.test:80/x", "http://a.test/y", true},
        {"https://a.test/x?y#z", "https://A.TEST/other", true},
        {"blob:https://a.test/5b2f", "https://a.test/", true},
        {"https://a.test", "http://a.test", false},
        {"https://a.test", "https://a.test:8443", false},
        {"http://a.test:443", "https://a.test:443", false},
        {"https://a.test", "https://b.a.test", false},
        {"blob:ftp://a.test/5b2f", "ftp://a.test/5b2f", false},
        {"data:,x", "data:,x", false},
        {"halmo://new", "halmo://new", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::same_origin(origin_of_text(c.a), origin_of_text(c.b)), c.same)
            << c.a << " vs " << c.b;
        EXPECT_EQ(web::same_origin(origin_of_text(c.b), origin_of_text(c.a)), c.same)
            << c.b << " vs " << c.a;
    }
}

TEST(Origin, OpaqueOriginIsNotSameAsItself) {
    const auto opaque = origin_of_text("data:,x");
    EXPECT_FALSE(web::same_origin(opaque, opaque));
}

TEST(Origin, HandBuiltOriginWithDefaultPortWrittenOut) {
    // An origin put together with port 443 for https equals the parsed one and serialises
    // without the port.
    const web::Origin built{false, "https", "a.test", 443};
    EXPECT_TRUE(web::same_origin(built, origin_of_text("https://a.test/")));
    EXPECT_EQ(built.serialize(), "https://a.test");
    const web::Origin other_port{false, "https", "a.test", 80};
    EXPECT_FALSE(web::same_origin(other_port, origin_of_text("https://a.test/")));
    EXPECT_EQ(other_port.serialize(), "https://a.test:80");
}

TEST(DefaultPort, SpecialSchemesOnly) {
    EXPECT_EQ(web::default_port("http"), 80);
    EXPECT_EQ(web::default_port("https"), 443);
    EXPECT_EQ(web::default_port("ws"), 80);
    EXPECT_EQ(web::default_port("wss"), 443);
    EXPECT_EQ(web::default_port("ftp"), 21);
    EXPECT_EQ(web::default_port("file"), std::nullopt);
    EXPECT_EQ(web::default_port("halmo"), std::nullopt);
    EXPECT_EQ(web::default_port("HTTP"), std::nullopt);
}

TEST(ParseUrl, TextBaseThatDoesNotParseFails) {
    EXPECT_FALSE(web::parse_url("/home", "not a url").has_value());
    EXPECT_FALSE(web::parse_url("/home", "").has_value());
    const auto url = web::parse_url("../home?new=1#top", "https://a.test/sub/dir/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "https://a.test/sub/home?new=1#top");
    EXPECT_EQ(url->href_without_fragment(), "https://a.test/sub/home?new=1");
}

TEST(ParseUrl, HostsWithForbiddenCodePointsFail) {
    // A percent-encoded NUL or '%' in a domain fails whether or not the domain needs IDNA
    // processing; the non-ASCII cases exercise the libidn2 path.
    for (const std::string_view input :
         {"http://a%00.test/", "http://a%00.\xC3\xBC/", "http://\xC3\xBC.a%00b/",
          "http://a%25.\xC3\xBC/", "http://\xEF\xBC\x85\xC3\xBC/"})
        EXPECT_FALSE(web::parse_url(input).has_value()) << input;
    const auto idn = web::parse_url("http://A.\xC3\x9C\xE3\x80\x82test/");
    ASSERT_TRUE(idn.has_value());
    EXPECT_EQ(idn->hostname(), "a.xn--tda.test");
}

TEST(ParseUrl, ComponentsOfProgramLinks) {
    // The program's own links are non-special URLs with an opaque host; the parser must keep
    // the host's case and give the path and query as written.
    const auto url = web::parse_url("halmo://Note/open?id=abc%20d&x=%ED%95%A0#f");
    ASSERT_TRUE(url.has_value());
    EXPECT_FALSE(url->is_special());
    EXPECT_EQ(url->scheme, "halmo");
    EXPECT_EQ(url->hostname(), "Note");
    EXPECT_EQ(url->pathname(), "/open");
    EXPECT_EQ(url->search(), "?id=abc%20d&x=%ED%95%A0");
    EXPECT_EQ(url->hash(), "#f");
    const auto pairs = web::form_urlencoded_parse(*url->query);
    ASSERT_EQ(pairs.size(), 2U);
    EXPECT_EQ(pairs[1].second, "\xED\x95\xA0");
}

TEST(FormUrlencoded, Parse) {
    // Input bytes and the pairs they give: split on '&', the first '=' divides, '+' is a space,
    // percent-decoding, and invalid UTF-8 replaced per maximal subpart.
    struct Case {
        std::string_view input;
        web::FormPairs pairs;
    };
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&&a&=b&c=&&", {{"a", ""}, {"", "b"}, {"c", ""}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%2B=%2b+", {{"+", "+ "}}},
        {"%41=%E2%82%AC", {{"A", "\xE2\x82\xAC"}}},
        {"x=%zz%4&y=%", {{"x", "%zz%4"}, {"y", "%"}}},
        {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
        {"x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},
        {"x=%F0%80", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"x=%ED%A0%80", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"x=\xE2\x82\xAC!", {{"x", "\xE2\x82\xAC!"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(web::form_urlencoded_parse(c.input), c.pairs) << c.input;
}

TEST(FormUrlencoded, Serialize) {
    // Pairs and their serialisation: space as '+', only alphanumerics and *-._ kept, every
    // other byte percent-encoded in upper-case hex; parsing the text gives the pairs back.
    struct Case {
        web::FormPairs pairs;
        std::string_view text;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"", ""}}, "="},
        {{{"", ""}, {"", ""}}, "=&="},
        {{{"a b", "c&d=e"}}, "a+b=c%26d%3De"},
        {{{"share_url", "https://a.test/x?y=1#z"}},
         "share_url=https%3A%2F%2Fa.test%2Fx%3Fy%3D1%23z"},
        {{{"k", "*-._~!'()+%"}}, "k=*-._%7E%21%27%28%29%2B%25"},
        {{{"\xED\x95\xA0", "\n\t"}}, "%ED%95%A0=%0A%09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::form_urlencoded_serialize(c.pairs), c.text);
        EXPECT_EQ(web::form_urlencoded_parse(c.text), c.pairs) << c.text;
    }
}

}  // namespace

// The form of an address handed to another program: what a command line or a shell could split
// or alter is percent-encoded, and what is already a valid address is left alone.

#include "web/external_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "web/url.hpp"

namespace {

// Every hostile address comes out as one address with nothing a command line splits on, valid
// escapes untouched; encoding the result again changes nothing.
TEST(ExternalAddress, EncodesWhatIsNotAUrlCodePointAndNothingElse) {
    using namespace std::string_literals;
    struct Case {
        std::string address;
        std::string_view handed;
    };
    const Case cases[] = {
        // Quotes that would close the command line's own, spaces that would start arguments.
        {"mailto:other@example.test\"-x\"y", "mailto:other@example.test%22-x%22y"},
        {"mailto:a@example.test --injected-option /c calc",
         "mailto:a@example.test%20--injected-option%20/c%20calc"},
        // A backslash before the closing quote would make that quote part of the argument.
        {"mailto:a@example.test\\", "mailto:a@example.test%5C"},
        {"mailto:a@example.test\\\" /c x", "mailto:a@example.test%5C%22%20/c%20x"},
        // Controls, DEL and the characters a shell or cmd.exe acts on.
        {"mailto:a\tb\r\nc\x7f"s, "mailto:a%09b%0D%0Ac%7F"},
        {"mailto:a\0b"s, "mailto:a%00b"},
        {"mailto:a<b>c|d^e`f{g}h", "mailto:a%3Cb%3Ec%7Cd%5Ee%60f%7Bg%7Dh"},
        // Valid escapes stay; a '%' that begins none is encoded itself.
        {"mailto:a@example.test?subject=%41%e2%82%ac",
         "mailto:a@example.test?subject=%41%e2%82%ac"},
        {"mailto:a@example.test?subject=100%", "mailto:a@example.test?subject=100%25"},
        {"mailto:%zz%4%%41", "mailto:%25zz%254%25%41"},
        {"mailto:%PATH%", "mailto:%25PATH%25"},
        // Non-ASCII letters as the escapes of their UTF-8 bytes.
        {"mailto:할모@example.test", "mailto:%ED%95%A0%EB%AA%A8@example.test"},
        {"tel:+82 10-1234-5678", "tel:+82%2010-1234-5678"},
        {"tel:+82\"10\" /c calc", "tel:+82%2210%22%20/c%20calc"},
        {"tel:+82-10-1234-5678;ext=1", "tel:+82-10-1234-5678;ext=1"},
        // A web address as the URL serialiser writes it is already in this form.
        {"https://example.test/x?q=%ED%95%A0&r=1#part",
         "https://example.test/x?q=%ED%95%A0&r=1#part"},
        {"https://user:pw@[::1]:8443/a/b;c=d?e=f&g='h'#i#j",
         "https://user:pw@[::1]:8443/a/b;c=d?e=f&g='h'#i#j"},
        {"https://example.test/~a/(b)!*+,$", "https://example.test/~a/(b)!*+,$"},
        // What the serialiser leaves raw in a query, and an address not from the parser.
        {"https://example.test/?q=a|b^c{d}`e\\f",
         "https://example.test/?q=a%7Cb%5Ec%7Bd%7D%60e%5Cf"},
        {"https://example.test/a b\"c", "https://example.test/a%20b%22c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string handed = web::external_address(c.address);
        EXPECT_EQ(handed, c.handed) << c.address;
        EXPECT_EQ(web::external_address(handed), handed) << c.address;
    }
}

// What a page gets from the URL parser (which keeps quotes and spaces in an opaque path) parses
// again, once encoded, as the same kind of address with nothing split off.
TEST(ExternalAddress, ThePagesParsedAddressStaysOneAddress) {
    struct Case {
        std::string_view page;  // what the page navigates to
        std::string_view href;  // what the URL parser makes of it
        std::string_view handed;
    };
    const Case cases[] = {
        {"mailto:other@example.test\"-x\"y", "mailto:other@example.test\"-x\"y",
         "mailto:other@example.test%22-x%22y"},
        {"mailto:a@example.test --injected-option /c?subject=a b",
         "mailto:a@example.test --injected-option /c?subject=a%20b",
         "mailto:a@example.test%20--injected-option%20/c?subject=a%20b"},
        {"tel:1 2\"3", "tel:1 2\"3", "tel:1%202%223"},
    };
    for (const auto& c : cases) {
        const auto parsed = web::parse_url(c.page);
        ASSERT_TRUE(parsed) << c.page;
        EXPECT_EQ(parsed->href(), c.href) << c.page;
        const std::string handed = web::external_address(parsed->href());
        EXPECT_EQ(handed, c.handed) << c.page;
        const auto again = web::parse_url(handed);
        ASSERT_TRUE(again) << handed;
        EXPECT_EQ(again->scheme, parsed->scheme) << handed;
        EXPECT_EQ(again->href(), handed) << handed;
    }
}

}  // namespace

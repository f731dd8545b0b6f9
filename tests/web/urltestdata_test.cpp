// Runs the web-platform-tests URL parsing cases against the parser. Every case must pass except
// the few listed below, where libidn2's IDNA processing differs from the UTS #46 tables the data
// file assumes; a listed case that starts to pass fails the test too, so the list stays true.

#include "web/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

struct KnownDifference {
    std::string_view input;
    std::string_view reason;
};

// libidn2 checks labels against IDNA2008, where symbols such as U+2603 SNOWMAN are DISALLOWED;
// UTS #46 with UseSTD3ASCIIRules=false lets them through and expects "xn--n3h".
constexpr KnownDifference known_idna_differences[] = {
    {"ftp://%e2%98%83", "libidn2: U+2603 is DISALLOWED in IDNA2008, valid in UTS #46"},
    {"https://%e2%98%83", "libidn2: U+2603 is DISALLOWED in IDNA2008, valid in UTS #46"},
};

std::optional<nlohmann::json> load_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in);
}

// Compares one parsed case with its expectations and returns a description of every
// difference, empty when the case passes.
std::string check_case(const nlohmann::json& test) {
    const std::string input = test.at("input").get<std::string>();
    std::optional<web::Url> url;
    if (test.at("base").is_null()) {
        url = web::parse_url(input);
    } else {
        const auto base = web::parse_url(test.at("base").get<std::string>());
        if (!base) return "base does not parse";
        url = web::parse_url(input, &*base);
    }
    if (test.value("failure", false)) return url ? "parsed but should fail: " + url->href() : "";
    if (!url) return "failed but should parse";

    std::string problems;
    const auto expect = [&](const char* key, const std::string& actual) {
        if (!test.contains(key)) return;
        const auto wanted = test.at(key).get<std::string>();
        if (wanted != actual)
            problems += std::string(key) + ": got \"" + actual + "\", want \"" + wanted + "\"; ";
    };
    expect("href", url->href());
    expect("protocol", url->protocol());
    expect("username", url->username);
    expect("password", url->password);
    expect("host", url->host_port());
    expect("hostname", url->hostname());
    expect("port", url->port_text());
    expect("pathname", url->pathname());
    expect("search", url->search());
    expect("hash", url->hash());
    expect("origin", web::origin_of(*url).serialize());
    return problems;
}

TEST(UrlTestData, AllCasesPassExceptKnownIdnaDifferences) {
    // Set-up: the web-platform-tests file; each object is one case, strings are comments.
    const std::filesystem::path path = std::filesystem::path(HALMO_TESTDATA) / "urltestdata.json";
    const auto data = load_json(path);
    ASSERT_TRUE(data.has_value()) << "test data file missing: " << path;

    std::map<std::string, std::string_view> known;
    for (const auto& k : known_idna_differences) known.emplace(k.input, k.reason);

    int total = 0;
    int passed = 0;
    std::set<std::string> known_failed;
    for (const auto& test : *data) {
        if (!test.is_object()) continue;
        ++total;
        const std::string input = test.at("input").get<std::string>();
        const std::string problems = check_case(test);
        if (problems.empty()) {
            ++passed;
            EXPECT_FALSE(known.contains(input))
                << "listed as a known IDNA difference but passes: " << input;
        } else if (known.contains(input)) {
            known_failed.insert(input);
        } else {
            ADD_FAILURE() << "input \"" << input << "\" base " << test.at("base").dump() << ": "
                          << problems;
        }
    }
    EXPECT_EQ(known_failed.size(), known.size());
    EXPECT_GT(total, 800) << "the data file looks truncated";
    std::printf("urltestdata: %d of %d pass, %zu known IDNA differences\n", passed, total,
                known_failed.size());
}

}  // namespace

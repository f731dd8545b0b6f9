// The WebView2 glue that needs no runtime: the interface identifiers the program uses, and
// finding (or not finding) the loader and the runtime with the SDK's own loader.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "shell/win32/win32.webview2_com.hpp"
#include "shell/win32/win32.webview2_loader.hpp"

namespace {

using namespace shell::win32::webview2;

std::string header_text() {
    std::ifstream in(WEBVIEW2_HEADER, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string iid_text(const IID& iid) {
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0],
                  iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5],
                  iid.Data4[6], iid.Data4[7]);
    return text;
}

// Each interface the program names by iid_of has, in the header, the identifier the program
// passes for it: a wrong pairing would make QueryInterface answer for another interface.
TEST(WebView2Interfaces, EachIdentifierIsTheOneTheHeaderDeclaresForItsInterface) {
    const std::string header = header_text();
    ASSERT_FALSE(header.empty()) << WEBVIEW2_HEADER;
    struct Entry {
        const char* name;
        const IID& iid;
    };
#define IID_ENTRY(name) Entry{#name, iid_of<name>()},
    const Entry entries[] = {WEBVIEW2_INTERFACES(IID_ENTRY)};
#undef IID_ENTRY
    for (const Entry& entry : entries) {
        const std::regex declaration("MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)\\s*" +
                                     std::string(entry.name) + "\\s*:\\s*public");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(header, found, declaration)) << entry.name;
        std::string declared = found[1];
        for (char& c : declared) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(iid_text(entry.iid), declared) << entry.name;
    }
}

std::filesystem::path fresh_folder(const char* name) {
    const auto folder = std::filesystem::path(HALMO_BINARY_DIR) / "webview2-test" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(WebView2Loader, AFolderWithoutTheLoaderSaysSo) {
    const auto loader = Loader::open(fresh_folder("no-loader"));
    ASSERT_FALSE(loader);
    EXPECT_EQ(loader.error().kind, RuntimeMissing::Kind::no_loader);
    EXPECT_NE(loader.error().detail.find("WebView2Loader.dll"), std::string::npos)
        << loader.error().detail;
}

// The SDK's own loader, on a system without the runtime (Wine has none): the check answers
// that no runtime is there, which start-up turns into the user's message.
TEST(WebView2Loader, TheRealLoaderFindsNoRuntimeUnderWine) {
    const auto folder = fresh_folder("real-loader");
    std::filesystem::copy_file(WEBVIEW2_LOADER, folder / "WebView2Loader.dll");
    const auto loader = Loader::open(folder);
    ASSERT_FALSE(loader) << "a runtime was found: this system has one";
    EXPECT_EQ(loader.error().kind, RuntimeMissing::Kind::no_runtime) << loader.error().detail;
    const std::string text = runtime_missing_text;
    EXPECT_NE(text.find("WebView2"), std::string::npos);
    EXPECT_NE(text.find("https://"), std::string::npos);
}

}  // namespace

// The WebView2 glue that needs no runtime: the interface identifiers the program uses, and
// finding (or not finding) the loader and the runtime with the SDK's own loader.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "base/win32/win32.file.hpp"
#include "shell/win32/win32.downloads.hpp"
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
// that no runtime is there, which start-up turns into the user's message
// (ProgramTest.WithoutTheRuntimeStartUpStopsWithTheMessage shows it).
TEST(WebView2Loader, TheRealLoaderFindsNoRuntimeUnderWine) {
    const auto folder = fresh_folder("real-loader");
    std::filesystem::copy_file(WEBVIEW2_LOADER, folder / "WebView2Loader.dll");
    const auto loader = Loader::open(folder);
    ASSERT_FALSE(loader) << "a runtime was found: this system has one";
    EXPECT_EQ(loader.error().kind, RuntimeMissing::Kind::no_runtime) << loader.error().detail;
}

// A plain download name made one Windows takes as a plain file: no stream of another file
// behind a ':', no character Windows refuses, no device name with or without an extension.
TEST(Downloads, WindowsNamesAreFilesOfTheirOwn) {
    const struct {
        std::string plain;
        std::wstring name;
    } cases[] = {
        {"report.pdf", L"report.pdf"},
        {"메모 모음.md", L"메모 모음.md"},
        {"notes:secret.txt", L"notes_secret.txt"},
        {"a<b>c\"d|e?f*g.txt", L"a_b_c_d_e_f_g.txt"},
        {"nul", L"_nul"},
        {"NUL.txt", L"_NUL.txt"},
        {"con .log", L"_con .log"},
        {"com1.tar.gz", L"_com1.tar.gz"},
        {"lpt9", L"_lpt9"},
        {"console.txt", L"console.txt"},
        {"com10.txt", L"com10.txt"},
        {"nul-not.txt", L"nul-not.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::win32::windows_file_name(c.plain), c.name) << c.plain;
    }
}

// In a real folder: a taken name gets the next free number and what was there stays; every
// file reserved is new and empty; a folder that is not there is an error, not a file elsewhere.
TEST(Downloads, ReservesANewFileWithoutOverwriting) {
    const auto folder = fresh_folder("downloads");
    std::ofstream(folder / "a.txt") << "old";
    std::filesystem::create_directory(folder / "a (1).txt");
    const auto first = shell::win32::reserve_download(folder, L"a.txt");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, folder / L"a (2).txt");
    EXPECT_EQ(shell::win32::reserve_download(folder, L"a.txt").value_or(""), folder / L"a (3).txt");
    EXPECT_EQ(shell::win32::reserve_download(folder, L"b").value_or(""), folder / L"b");
    EXPECT_EQ(shell::win32::reserve_download(folder, L"b").value_or(""), folder / L"b (1)");
    EXPECT_EQ(std::filesystem::file_size(*first), 0u);
    std::ifstream old(folder / "a.txt");
    std::string text;
    old >> text;
    EXPECT_EQ(text, "old");
    EXPECT_FALSE(shell::win32::reserve_download(folder / "missing", L"a.txt"));
}

// WebView2's context-menu entries by name, each with what it does; the program's rule on
// effects (shell/context_menu.hpp) then keeps or drops it.
TEST(ContextMenu, WebView2EntriesHaveTheirEffects) {
    using shell::MenuEntryEffect;
    const struct {
        const wchar_t* name;
        MenuEntryEffect effect;
    } cases[] = {
        {L"back", MenuEntryEffect::in_page},
        {L"reload", MenuEntryEffect::in_page},
        {L"copy", MenuEntryEffect::in_page},
        {L"copyLinkLocation", MenuEntryEffect::in_page},
        {L"copyImage", MenuEntryEffect::in_page},
        {L"print", MenuEntryEffect::in_page},
        {L"openLinkInNewWindow", MenuEntryEffect::new_window},
        {L"openLinkInNewTab", MenuEntryEffect::new_window},
        {L"openImageInNewTab", MenuEntryEffect::new_window},
        {L"saveAs", MenuEntryEffect::save_to_disk},
        {L"saveLinkAs", MenuEntryEffect::save_to_disk},
        {L"saveImageAs", MenuEntryEffect::save_to_disk},
        {L"saveMediaAs", MenuEntryEffect::save_to_disk},
        {L"webCapture", MenuEntryEffect::save_to_disk},
        {L"inspectElement", MenuEntryEffect::inspector},
        {L"InspectElement", MenuEntryEffect::in_page},  // names are matched exactly
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::win32::menu_item_effect(c.name), c.effect) << base::win32::to_utf8(c.name);
    }
}

}  // namespace

// The vault on Windows, on real folders of the Wine drive (or of a Windows machine): the path
// rules of Windows names, nested folders, atomic replace, the Recycle Bin, Windows error texts,
// a vault folder moved away, and the junction traps that the handle walk must refuse.
#include <gmock/gmock.h>
#include <windows.h>
#include <chrono>

#include <cstdlib>
#include <set>
#include <vector>

#include "../fixture.hpp"
#include "vault/confine.hpp"
#include "vault/files.hpp"
#include "vault/texts.hpp"

namespace halmo::vault::testing {
namespace {

using WindowsVaultTest = VaultTest;

Answer error(std::string_view text) {
    return std::unexpected(std::string(text));
}

std::string write_args(std::string_view path, std::string_view text) {
    return "{\"path\":" + json_string(path) + ",\"text\":" + json_string(text) + "}";
}

std::string path_args(std::string_view path) {
    return "{\"path\":" + json_string(path) + "}";
}

// The names in a folder exactly as the file system holds them. The records are read without
// looking at any entry: a Win32 path to an entry named CON or AUX would reach the device.
std::set<std::wstring> names_in(const fs::path& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW record{};
    const HANDLE find = ::FindFirstFileW((folder / L"*").c_str(), &record);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring_view name = record.cFileName;
        if (name != L"." && name != L"..") names.emplace(name);
    } while (::FindNextFileW(find, &record) != 0);
    ::FindClose(find);
    return names;
}

// Removes an entry of the vault through the extended-length form, where names such as CON or
// "dot." mean what they say (the temporary folder's own clean-up would reach the devices).
void remove_exactly(const fs::path& path, bool is_folder) {
    const std::wstring extended = L"\\\\?\\" + path.wstring();
    if (is_folder) {
        ::RemoveDirectoryW(extended.c_str());
    } else {
        ::DeleteFileW(extended.c_str());
    }
}

// Windows names written through the vault: the text rules refuse drive letters, streams,
// backslashes and network paths; every other name reaches the disk exactly as written, because
// names are opened relative to folder handles, below the Win32 rewriting: a trailing dot or
// space stays, and a device name is an ordinary file of the vault.
TEST_F(WindowsVaultTest, PathRulesOfWindowsNames) {
    choose(vault);
    for (const char* refused :
         {"C:/x.md", "C:x.md", "c:\\x.md", "a\\b.md", "note.md:stream", "note.md::$DATA",
          "//server/share/x.md", "\\\\server\\share\\x.md", "//?/C:/x.md", "/x.md", "../x.md"}) {
        EXPECT_EQ(call("vault_write_text", write_args(refused, "x")), error(texts::not_allowed))
            << refused;
    }
    const std::pair<const char*, const wchar_t*> kept[] = {
        {"CON", L"CON"},       {"nul.md", L"nul.md"},   {"COM1.md", L"COM1.md"}, {"dot.", L"dot."},
        {"space ", L"space "}, {"x.md. .", L"x.md. ."}, {"AUX/n.md", L"AUX"},
    };
    std::set<std::wstring> expected;
    for (const auto& [text, name] : kept) {
        ASSERT_TRUE(call("vault_write_text", write_args(text, text))) << text;
        EXPECT_EQ(call("vault_read_text", path_args(text)), Answer(json_string(text))) << text;
        expected.insert(name);
    }
    EXPECT_EQ(names_in(vault), expected);

    remove_exactly(vault / L"AUX" / L"n.md", false);
    remove_exactly(vault / L"AUX", true);
    for (const auto& [text, name] : kept) remove_exactly(vault / name, false);
    EXPECT_TRUE(names_in(vault).empty());
}

// Names are compared without regard to case, as NTFS does: a second spelling of a name
// replaces the same file, and the containment test takes the root in any case.
TEST_F(WindowsVaultTest, NamesWithoutRegardToCase) {
    choose(vault);
    ASSERT_TRUE(call("vault_write_text", write_args("Sub/Note.md", "one")));
    ASSERT_TRUE(call("vault_write_text", write_args("SUB/NOTE.md", "two")));
    EXPECT_EQ(names_in(vault), std::set<std::wstring>{L"Sub"});
    EXPECT_EQ(names_in(vault / "Sub").size(), 1U);
    EXPECT_EQ(call("vault_read_text", path_args("sub/note.md")), Answer(json_string("two")));
}

// Missing folders are made on the way, at any depth, and the listing finds the note there.
TEST_F(WindowsVaultTest, NestedFolders) {
    choose(vault);
    const auto written = call("vault_write_text", write_args("a/b/c/d.md", "깊은 곳"));
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(fs::is_directory(vault / "a" / "b" / "c"));
    EXPECT_EQ(read_file(vault / "a" / "b" / "c" / "d.md"), "깊은 곳");
    const auto listed = call("vault_list");
    ASSERT_TRUE(listed);
    EXPECT_THAT(*listed, ::testing::StartsWith(R"([{"path":"a/b/c/d.md","mtime":)"));
    EXPECT_THAT(*listed, ::testing::EndsWith(R"(,"size":10}])"));
}

// A replace leaves the new content and no temporary; a leftover of a crashed write is taken
// over; a rename that cannot happen (a folder under the name) leaves the folder and no
// temporary, and answers with the Windows code.
TEST_F(WindowsVaultTest, AtomicReplaceLeavesNoTemporary) {
    choose(vault);
    ASSERT_TRUE(call("vault_write_text", write_args("note.md", "old")));
    write_file(vault / ".note.md.halmo-tmp", "leftover of a crash");
    ASSERT_TRUE(call("vault_write_text", write_args("note.md", "new")));
    EXPECT_EQ(read_file(vault / "note.md"), "new");
    EXPECT_EQ(names_in(vault), std::set<std::wstring>{L"note.md"});

    fs::create_directory(vault / "folder.md");
    const auto refused = call("vault_write_text", write_args("folder.md", "x"));
    EXPECT_EQ(refused, error(system_error_text(ERROR_ACCESS_DENIED)));
    EXPECT_TRUE(fs::is_directory(vault / "folder.md"));
    EXPECT_EQ(names_in(vault), (std::set<std::wstring>{L"folder.md", L"note.md"}));
}

// A note another program holds open with delete sharing (an indexer, an antivirus, an editor):
// Windows refuses the classic rename over it, and the write then replaces it with POSIX
// semantics, the holder reading on what it opened. Wine 8 refuses the classic rename as Windows
// does but has no POSIX rename; there the write fails with the system's text and nothing is lost
// or left behind.
TEST_F(WindowsVaultTest, ANoteHeldOpenWithDeleteSharing) {
    choose(vault);
    ASSERT_TRUE(call("vault_write_text", write_args("held.md", "old")));
    const HANDLE holder = ::CreateFileW((vault / "held.md").c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const auto written = call("vault_write_text", write_args("held.md", "new"));
    char seen[8] = {};
    DWORD got = 0;
    (void)::ReadFile(holder, seen, sizeof seen, &got, nullptr);
    (void)::CloseHandle(holder);
    EXPECT_EQ(std::string(seen, got), "old");
    if (under_wine()) {
        EXPECT_EQ(written, error(system_error_text(ERROR_ACCESS_DENIED)));
        EXPECT_EQ(read_file(vault / "held.md"), "old");
    } else {
        EXPECT_TRUE(written) << (written ? "" : written.error());
        EXPECT_EQ(read_file(vault / "held.md"), "new");
    }
    EXPECT_EQ(names_in(vault), std::set<std::wstring>{L"held.md"});
}

// vault_remove moves the file to the Recycle Bin: under Wine that is the XDG trash of the
// private home that the test run gets (scripts/wine-run), so the file is found there.
TEST_F(WindowsVaultTest, RemoveGoesToTheRecycleBin) {
    choose(vault);
    // A name no earlier run has left in the trash (Wine's process numbers repeat from run to
    // run, and the trash keeps a second file of a name under another one).
    const std::string name =
        "휴지통-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
        ".md";
    ASSERT_TRUE(call("vault_write_text", write_args(name, "버릴 메모")));
    EXPECT_EQ(call("vault_remove", path_args(name)), Answer("null"));
    EXPECT_TRUE(fs::is_empty(vault));

    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home == nullptr) GTEST_SKIP() << "not under Wine: no trash folder to look into";
    const fs::path trashed = fs::path("Z:" + std::string(data_home)) / "Trash" / "files" /
                             fs::path(std::u8string(name.begin(), name.end()));
    EXPECT_EQ(read_file(trashed), "버릴 메모");
    fs::remove(trashed);

    // A missing file and a folder: nothing to do, nothing changed.
    fs::create_directory(vault / "keep");
    EXPECT_EQ(call("vault_remove", path_args("missing.md")), Answer("null"));
    EXPECT_EQ(call("vault_remove", path_args("keep")), Answer("null"));
    EXPECT_TRUE(fs::is_directory(vault / "keep"));
}

// System failures answer with the system's message for the Windows code.
TEST_F(WindowsVaultTest, ErrorTextsCarryWindowsCodes) {
    choose(vault);
    EXPECT_EQ(call("vault_read_text", path_args("missing.md")),
              error(system_error_text(ERROR_FILE_NOT_FOUND)));
    EXPECT_EQ(call("vault_read_text", path_args("no/such/folder.md")),
              error(system_error_text(ERROR_PATH_NOT_FOUND)));
    fs::create_directory(vault / "dir");
    EXPECT_EQ(call("vault_read_bytes", path_args("dir")),
              error(system_error_text(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(call("vault_stat", path_args("dir")), Answer("null"));

    // The configuration folder cannot be made where a file stands.
    write_file(tmp.path() / "blocked", "");
    shell.config_dir = tmp.path() / "blocked" / "app";
    shell.pick_answer = vault.string();
    EXPECT_EQ(call("vault_pick"), error(system_error_text(ERROR_ALREADY_EXISTS)));
}

// The chosen folder moved away: no current folder, the file commands say so, and picking the
// new place repairs it.
TEST_F(WindowsVaultTest, VaultFolderMovedAway) {
    choose(vault);
    ASSERT_TRUE(call("vault_write_text", write_args("n.md", "x")));
    const fs::path moved = tmp.path() / "moved";
    fs::rename(vault, moved);
    EXPECT_EQ(call("vault_current"), Answer("null"));
    EXPECT_EQ(call("vault_list"), error(texts::folder_missing));
    EXPECT_EQ(call("vault_read_text", path_args("n.md")), error(texts::folder_missing));
    shell.pick_answer = moved.string();
    ASSERT_TRUE(call("vault_pick"));
    EXPECT_EQ(call("vault_read_text", path_args("n.md")), Answer(json_string("x")));
}

// Junctions: one that leads out of the vault is refused for every command and skipped by the
// listing; one that stays inside is followed; and a folder swapped for a junction after the
// path was checked is met by the handle walk and refused.
TEST_F(WindowsVaultTest, JunctionTraps) {
    const fs::path outside = tmp.path() / "memos2";
    fs::create_directories(outside);
    write_file(outside / "x.md", "outside");
    fs::create_directories(vault / "sub");
    if (const auto why = make_junction(vault / "out", outside); !why.empty()) {
        GTEST_SKIP() << "this system cannot make junctions: " << why;
    }
    ASSERT_TRUE(make_junction(vault / "in", vault / "sub").empty());
    choose(vault);

    for (const char* command : {"vault_read_text", "vault_stat", "vault_remove"}) {
        EXPECT_EQ(call(command, path_args("out/x.md")), error(texts::outside)) << command;
    }
    EXPECT_EQ(call("vault_write_text", write_args("out/x.md", "in")), error(texts::outside));
    EXPECT_EQ(call("vault_write_text", write_args("out/new.md", "in")), error(texts::outside));
    EXPECT_EQ(read_file(outside / "x.md"), "outside");
    EXPECT_FALSE(fs::exists(outside / "new.md"));

    ASSERT_TRUE(call("vault_write_text", write_args("in/n.md", "through")));
    EXPECT_EQ(read_file(vault / "sub" / "n.md"), "through");
    // The junction itself is not listed; the note is, once, under its real folder.
    const auto listed = call("vault_list");
    ASSERT_TRUE(listed);
    EXPECT_THAT(*listed, ::testing::StartsWith(R"([{"path":"sub/n.md","mtime":)"));
    EXPECT_THAT(*listed, ::testing::EndsWith(R"(,"size":7}])"));

    // Checked while "d" was a folder; then d becomes a junction to the outside.
    fs::create_directories(vault / "d");
    const auto checked = under_test.resolve("d/x.md");
    ASSERT_TRUE(checked);
    fs::remove(vault / "d");
    ASSERT_TRUE(make_junction(vault / "d", outside).empty());
    EXPECT_EQ(write_atomic(*checked, "swapped"), fail(ErrorKind::outside));
    EXPECT_EQ(read_file_text(*checked, under_test.handed_out()), fail(ErrorKind::outside));
    EXPECT_EQ(read_file(outside / "x.md"), "outside");
}

}  // namespace
}  // namespace halmo::vault::testing

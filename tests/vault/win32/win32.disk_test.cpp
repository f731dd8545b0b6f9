// The vault on Windows, on real folders of the Wine drive (or of a Windows machine): the path
// rules of Windows names, nested folders, atomic replace, the Recycle Bin and the names it cannot
// be given, Windows error texts, a vault folder moved away, and the junction traps that the
// handle walk must refuse, a folder swapped for one while notes are removed among them.
#include <gmock/gmock.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "../../support/snapshot.hpp"
#include "../fixture.hpp"
#include "vault/confine.hpp"
#include "vault/files.hpp"
#include "vault/texts.hpp"
#include "vault/win32/win32.vault.hpp"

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

// Empties a folder through the extended-length form, as remove_exactly does one entry, judging
// each entry by its directory record; a junction is removed itself, never entered.
void empty_exactly(const fs::path& folder) {
    WIN32_FIND_DATAW record{};
    const HANDLE find = ::FindFirstFileW((L"\\\\?\\" + (folder / L"*").wstring()).c_str(), &record);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::pair<std::wstring, DWORD>> entries;
    do {
        const std::wstring_view name = record.cFileName;
        if (name != L"." && name != L"..") entries.emplace_back(name, record.dwFileAttributes);
    } while (::FindNextFileW(find, &record) != 0);
    ::FindClose(find);
    for (const auto& [name, attributes] : entries) {
        const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (is_folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            empty_exactly(folder / name);
        }
        remove_exactly(folder / name, is_folder);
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
    // Names no earlier run has left in the trash (Wine's process numbers repeat from run to
    // run, and the trash keeps a second file of a name under another one).
    const std::string stamp =
        std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    const std::string name = "휴지통-" + stamp + ".md";
    const std::string nested = "nested-" + stamp + ".md";
    ASSERT_TRUE(call("vault_write_text", write_args(name, "버릴 메모")));
    ASSERT_TRUE(call("vault_write_text", write_args("a b/" + nested, "폴더의 메모")));
    EXPECT_EQ(call("vault_remove", path_args(name)), Answer("null"));
    // A note in a folder: the folders held while the shell moves the note do not keep it there.
    EXPECT_EQ(call("vault_remove", path_args("a b/" + nested)), Answer("null"));
    EXPECT_EQ(names_in(vault), std::set<std::wstring>{L"a b"});
    EXPECT_TRUE(fs::is_empty(vault / "a b"));

    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home == nullptr) GTEST_SKIP() << "not under Wine: no trash folder to look into";
    const fs::path trash = fs::path("Z:" + std::string(data_home)) / "Trash";
    const fs::path trashed = trash / "files" / fs::path(std::u8string(name.begin(), name.end()));
    EXPECT_EQ(read_file(trashed), "버릴 메모");
    fs::remove(trashed);
    // Under its own name, and with the place that restoring it puts it back to.
    EXPECT_EQ(read_file(trash / "files" / nested), "폴더의 메모");
    EXPECT_THAT(read_file(trash / "info" / (nested + ".trashinfo")),
                ::testing::HasSubstr("/memos/a%20b/" + nested + "\n"));
    fs::remove(trash / "files" / nested);

    // A missing file and a folder: nothing to do, nothing changed.
    fs::create_directory(vault / "keep");
    EXPECT_EQ(call("vault_remove", path_args("missing.md")), Answer("null"));
    EXPECT_EQ(call("vault_remove", path_args("keep")), Answer("null"));
    EXPECT_TRUE(fs::is_directory(vault / "keep"));
}

// Names that Win32 path parsing rewrites, each a note of its own beside the entry its Win32 path
// would name (a sync client, git or WSL makes such names; the listing shows a note in a folder
// "a."): the shell's Recycle Bin takes only Win32 paths, so vault_remove refuses them with its
// text, and neither the note nor what its Win32 path means moves. The last rows are the vault
// folder itself and its parent.
TEST_F(WindowsVaultTest, RemoveRefusesNamesThatWin32ParsingRewrites) {
    choose(vault);
    struct Case {
        const char* odd;
        const char* rewritten;  // the note its Win32 path would name, or one that must stay
    };
    const Case cases[] = {
        {"note.md.", "note.md"}, {"trail.md ", "trail.md"}, {"x.md. .", "x.md"},
        {"a./n.md", "a/n.md"},   {"b /n.md", "b/n.md"},     {"lonely.md.", "other.md"},
        {"sub/. ", "sub/n.md"},  {". ", "top.md"},          {".. ", "top.md"},
    };
    for (const auto& c : cases) {
        for (const char* note : {c.odd, c.rewritten}) {
            ASSERT_TRUE(call("vault_write_text", write_args(note, note))) << note;
        }
    }
    const auto before = names_in(vault);
    for (const auto& c : cases) {
        EXPECT_EQ(call("vault_remove", path_args(c.odd)), error(texts::recycle_odd_name)) << c.odd;
        for (const char* note : {c.odd, c.rewritten}) {
            EXPECT_EQ(call("vault_read_text", path_args(note)), Answer(json_string(note)))
                << note << ", after removing " << c.odd;
        }
    }
    EXPECT_EQ(names_in(vault), before);
    EXPECT_TRUE(fs::exists(config_file()));
    empty_exactly(vault);
}

// Device names are names of the vault like any other (PathRulesOfWindowsNames), but the Win32
// path of such a note names the device where the system reads a last name as one (Windows 10 and
// Wine do: CON, NUL, COM1, each with any extension too): there vault_remove refuses it with the
// same text, and elsewhere the note goes to the Recycle Bin. A folder of that name is never read
// as the device.
TEST_F(WindowsVaultTest, RemoveOfDeviceNames) {
    choose(vault);
    const auto read_as_device = [&](const wchar_t* name) {
        const std::wstring path = (vault / name).wstring();
        wchar_t full[MAX_PATH] = {};
        const DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
        return std::wstring_view(full, length) != path;
    };
    for (const auto& [text, name] : {std::pair{"CON", L"CON"}, std::pair{"nul.md", L"nul.md"},
                                     std::pair{"COM1.md", L"COM1.md"}}) {
        ASSERT_TRUE(call("vault_write_text", write_args(text, text))) << text;
        if (read_as_device(name)) {
            EXPECT_EQ(call("vault_remove", path_args(text)), error(texts::recycle_odd_name));
            EXPECT_EQ(call("vault_read_text", path_args(text)), Answer(json_string(text)));
            remove_exactly(vault / name, false);
        } else {
            EXPECT_EQ(call("vault_remove", path_args(text)), Answer("null")) << text;
        }
        EXPECT_TRUE(names_in(vault).empty()) << text;
    }
    ASSERT_TRUE(call("vault_write_text", write_args("AUX/n.md", "x")));
    EXPECT_EQ(call("vault_remove", path_args("AUX/n.md")), Answer("null"));
    EXPECT_TRUE(names_in(vault / "AUX").empty());
    remove_exactly(vault / "AUX", true);
}

// The folders of a checked path, held: no program can rename or remove one of them meanwhile,
// while a note in them can still be moved (as the Recycle Bin moves it); let go, they can be
// moved again. A folder that has left the vault since the gate opened it is not held.
TEST_F(WindowsVaultTest, PinnedFoldersStayWhereTheyAre) {
    write_file(vault / "sub" / "deeper" / "n.md", "x");
    choose(vault);
    const auto resolved = under_test.resolve("sub/deeper/n.md");
    ASSERT_TRUE(resolved);
    const auto walked = open_confined(*resolved, LastName::itself);
    ASSERT_TRUE(walked);
    const fs::path away = tmp.path() / "away";
    {
        const auto pinned = pin_folders(*resolved, walked->folder.get());
        ASSERT_TRUE(pinned) << to_text(pinned.error());
        EXPECT_EQ(pinned->handles.size(), 3U);
        for (const fs::path& folder : {vault / "sub" / "deeper", vault / "sub", vault}) {
            EXPECT_EQ(::MoveFileExW(folder.c_str(), away.c_str(), 0), 0) << folder;
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << folder;
        }
        const fs::path note = vault / "sub" / "deeper" / "n.md";
        EXPECT_NE(::MoveFileExW(note.c_str(), (tmp.path() / "n.md").c_str(), 0), 0);
    }
    ASSERT_NE(::MoveFileExW((vault / "sub").c_str(), away.c_str(), 0), 0);
    const auto moved = pin_folders(*resolved, walked->folder.get());
    ASSERT_FALSE(moved);
    // Windows gives the folder's final path where it is now, outside; Wine the path it was
    // opened by, under which no folder stands any more.
    EXPECT_EQ(moved.error(),
              fail(under_wine() ? ErrorKind::changed_elsewhere : ErrorKind::outside).error());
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

// A folder of the notes' path keeps trading places with a junction to a folder outside the vault,
// which holds notes of the same names, while the vault's notes are removed one after another (the
// Linux race test's twin): nothing outside moves, whichever moment each remove meets. Windows has
// no exchange of two folders in one step, so the swap takes three renames, with a pause after each
// that lets some removes through; and the notes are made beforehand, since a write in the moment
// without a folder would make the folder anew. On Windows the removed notes go to the drive's real
// Recycle Bin.
TEST_F(WindowsVaultTest, RemoveThroughASwappedFolderMovesNothingOutside) {
    constexpr long notes = 200;
    const fs::path outside = tmp.path() / "outside";
    for (long i = 0; i < notes; ++i) {
        const std::string name = "note-" + std::to_string(i) + ".md";
        write_file(outside / name, "OUTSIDE-SECRET");
        write_file(vault / "sub" / name, "inside");
    }
    if (const auto why = make_junction(vault / "alt", outside); !why.empty()) {
        GTEST_SKIP() << "this system cannot make junctions: " << why;
    }
    choose(vault);
    const auto before = test_support::snapshot(outside);
    const auto names_outside = names_in(outside);
    // The vault's own notes left, wherever the swap has put their folder.
    const auto notes_left = [&] {
        long left = 0;
        for (const auto& place : {vault / "sub", vault / "parked", vault / "alt"}) {
            const DWORD attributes = ::GetFileAttributesW(place.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                left += static_cast<long>(names_in(place).size());
            }
        }
        return left;
    };

    // sub and alt trade places through a third name, one rename at a time; a rename that the
    // vault's held folders refuse is tried again.
    std::atomic<bool> stop = false;
    std::atomic<long> renames = 0;
    std::thread swapper([&] {
        const fs::path parked = vault / "parked";
        const std::pair<fs::path, fs::path> steps[] = {
            {vault / "sub", parked}, {vault / "alt", vault / "sub"}, {parked, vault / "alt"}};
        for (std::size_t step = 0; !stop; step = (step + 1) % std::size(steps)) {
            while (!stop &&
                   ::MoveFileExW(steps[step].first.c_str(), steps[step].second.c_str(), 0) == 0) {
            }
            ++renames;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    long calls = 0;
    const RaceClock clock;
    for (long i = 0; clock.running(notes_left() < notes) && names_in(outside) == names_outside;
         i = (i + 1) % notes) {
        (void)call("vault_remove", path_args("sub/note-" + std::to_string(i) + ".md"));
        ++calls;
    }
    stop = true;
    swapper.join();

    EXPECT_EQ(test_support::snapshot(outside), before);
    EXPECT_GT(renames, 0);
    const long left = notes_left();
    EXPECT_LT(left, notes);
    std::printf("%ld calls, %ld of %ld notes removed, %ld renames\n", calls, notes - left, notes,
                renames.load());
}

}  // namespace
}  // namespace halmo::vault::testing

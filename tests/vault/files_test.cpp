// The file operations on a real vault: listing, stat, read, durable atomic write and the
// trash. The trash is the freedesktop.org trash under a temporary home, so the real home is never
// touched.
#include <gmock/gmock.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "base/fd.hpp"
#include "fixture.hpp"
#include "vault/files.hpp"
#include "vault/texts.hpp"

namespace halmo::vault::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

const TrashHome trash_home;
// Made before any test: the listing keeps its view of the mounts from its first call.
[[maybe_unused]] const bool own_mounts = can_mount();

using FilesTest = VaultTest;

Answer error(std::string_view text) {
    return std::unexpected(std::string(text));
}

std::string path_arg(std::string_view path) {
    return "{\"path\":" + json_string(path) + "}";
}

void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> listed_paths(const fs::path& root) {
    std::vector<VaultEntry> entries;
    collect_markdown(root, "", entries);
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    return paths;
}

// Only Markdown files that are neither hidden nor links are listed, at any depth.
TEST_F(FilesTest, ListsMarkdownFilesAndSkipsTheRest) {
    for (const char* name :
         {"a.md", "B.MD", "c.txt", ".hidden.md", "sub/d.md", ".git/e.md", "sub/deeper/g.Md", ".md",
          "README.markdown", "x:y.md", "한글노트.MD", ".a.md.halmo-tmp", "notes.md/inner.md"}) {
        write_file(vault / name, name);
    }
    write_file(tmp.path() / "elsewhere" / "f.md", "f");
    fs::create_symlink(tmp.path() / "elsewhere", vault / "j");
    fs::create_symlink("a.md", vault / "link.md");
    fs::create_directories(vault / "empty");
    ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0600), 0);
    write_file(vault / "bad\xFF.md", "bad");

    EXPECT_THAT(listed_paths(vault),
                UnorderedElementsAre("a.md", "B.MD", "sub/d.md", "sub/deeper/g.Md", "한글노트.MD",
                                     "notes.md/inner.md", "bad\xEF\xBF\xBD.md"));
}

// Depth first, in the folder's own order: each folder's files stand where the folder was met.
TEST_F(FilesTest, ListingIsDepthFirst) {
    for (const char* name : {"a/1.md", "a/2.md", "a/b/3.md", "c/4.md", "5.md"}) {
        write_file(vault / name, "");
    }
    const auto paths = listed_paths(vault);
    ASSERT_EQ(paths.size(), 5U);
    const auto position = [&](std::string_view p) {
        return std::find(paths.begin(), paths.end(), p) - paths.begin();
    };
    // The three files under a/ are contiguous, with a/b's file among them.
    const auto first_a = std::min({position("a/1.md"), position("a/2.md"), position("a/b/3.md")});
    const auto last_a = std::max({position("a/1.md"), position("a/2.md"), position("a/b/3.md")});
    EXPECT_EQ(last_a - first_a, 2);
}

// Sizes and whole-millisecond times come with each entry; a time before 1970 lists as 0.
TEST_F(FilesTest, ListingCarriesSizeAndTime) {
    write_file(vault / "new.md", "12345");
    set_mtime(vault / "new.md", 1'700'000'000, 123'987'654);
    write_file(vault / "old.md", "");
    set_mtime(vault / "old.md", -86'400 * 365, 500'000'000);
    choose(vault);
    const auto listed = call("vault_list");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(*listed == R"([{"path":"new.md","mtime":1700000000123,"size":5},)"
                           R"({"path":"old.md","mtime":0,"size":0}])" ||
                *listed == R"([{"path":"old.md","mtime":0,"size":0},)"
                           R"({"path":"new.md","mtime":1700000000123,"size":5}])")
        << *listed;
}

TEST_F(FilesTest, UnreadableFoldersAreSkippedSilently) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not stop root from reading";
    write_file(vault / "a.md", "");
    write_file(vault / "locked" / "b.md", "");
    fs::permissions(vault / "locked", fs::perms::none);
    EXPECT_THAT(listed_paths(vault), ElementsAre("a.md"));
    fs::permissions(vault, fs::perms::none);
    choose(vault);
    EXPECT_EQ(call("vault_list"), Answer("[]"));
}

// A listing is kept between calls while the kernel has reported no change under the vault. Each
// change below, made between two calls (within the same millisecond, as a rule), shows in the
// very next listing exactly as a fresh walk gives it.
struct ListingChange {
    std::string name;
    std::function<void(const fs::path& vault, const fs::path& outside)> make;
};

void PrintTo(const ListingChange& change, std::ostream* out) {
    *out << change.name;
}

class ListingTest : public FilesTest, public ::testing::WithParamInterface<ListingChange> {
protected:
    ListingTest() {
        outside = tmp.path() / "outside";
        write_file(vault / "a.md", "a");
        write_file(vault / "sub" / "b.md", "bb");
        write_file(vault / "sub" / "deeper" / "c.md", "c");
        fs::create_directories(outside);
        fs::create_hard_link(vault / "a.md", outside / "a-elsewhere.md");
    }

    // The listing as the vault answers it.
    [[nodiscard]] std::string listed() {
        std::vector<VaultEntry> entries;
        under_test.list(vault.string(), entries);
        return described(entries);
    }

    [[nodiscard]] std::string walked() const {
        std::vector<VaultEntry> entries;
        collect_markdown(vault.string(), "", entries);
        return described(entries);
    }

    static std::string described(const std::vector<VaultEntry>& entries) {
        std::string text;
        for (const auto& entry : entries) {
            text += entry.path + " " + std::to_string(entry.mtime) + " " +
                    std::to_string(entry.size) + "\n";
        }
        return text;
    }

    fs::path outside;
};

// Whatever changed since the last listing, by any name of a note, shows in the next one.
TEST_P(ListingTest, ChangeShowsInTheNextListing) {
    const std::string before = listed();
    EXPECT_EQ(before, walked());
    EXPECT_EQ(listed(), before);
    GetParam().make(vault, outside);
    const std::string after = listed();
    EXPECT_EQ(after, walked());
    EXPECT_NE(after, before);
    EXPECT_EQ(listed(), after);
}

void append(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::app) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ListingTest,
    ::testing::Values(
        ListingChange{"NoteAdded", [](auto& v, auto&) { write_file(v / "new.md", "n"); }},
        ListingChange{"NoteAddedInANewFolder",
                      [](auto& v, auto&) { write_file(v / "fresh" / "n.md", "n"); }},
        ListingChange{"NoteRemoved", [](auto& v, auto&) { fs::remove(v / "sub" / "b.md"); }},
        ListingChange{"NoteRenamed", [](auto& v, auto&) { fs::rename(v / "a.md", v / "z.md"); }},
        ListingChange{"NoteGrown",
                      [](auto& v, auto&) { append(v / "sub" / "deeper" / "c.md", "more"); }},
        ListingChange{"NoteTouched",
                      [](auto& v, auto&) { set_mtime(v / "sub" / "b.md", 1'000, 0); }},
        ListingChange{"NoteWrittenThroughAHardLinkElsewhere",
                      [](auto&, auto& o) { append(o / "a-elsewhere.md", "more"); }},
        ListingChange{"FolderRenamed", [](auto& v, auto&) { fs::rename(v / "sub", v / "sub2"); }},
        ListingChange{"FolderReplacedByALink",
                      [](auto& v, auto& o) {
                          fs::rename(v / "sub", o / "sub");
                          fs::create_symlink(o / "sub", v / "sub");
                      }},
        ListingChange{"NoteReplacedByAFolder",
                      [](auto& v, auto&) {
                          fs::remove(v / "a.md");
                          write_file(v / "a.md" / "inner.md", "i");
                      }}),
    [](const auto& change) { return change.param.name; });

// Two vaults in one process keep their own: a choice made through one vault's configuration
// folder is not the other's, and a look one remembered does not stand in for the other's.
TEST_F(ListingTest, TwoVaultsShareNothing) {
    choose(vault);
    FakeShell elsewhere;
    elsewhere.config_dir = tmp.path() / "other-config";
    Vault unchosen(elsewhere.host());
    ASSERT_EQ(under_test.root(), result<std::string>(vault.string()));
    ASSERT_EQ(under_test.root(), result<std::string>(vault.string()));
    EXPECT_EQ(unchosen.root(), result<std::string>(fail(ErrorKind::no_folder)));
}

// A file system mounted over a folder of the vault, which makes no inotify event, shows in the
// next listing.
TEST_F(ListingTest, MountInsideTheVaultShowsInTheNextListing) {
    (void)listed();
    write_file(outside / "mounted" / "m.md", "m");
    const Mount bind((outside / "mounted").c_str(), vault / "sub", nullptr, MS_BIND);
    if (!bind.mounted()) GTEST_SKIP() << "this test program may not mount";
    const std::string after = listed();
    EXPECT_EQ(after, walked());
    EXPECT_THAT(after, HasSubstr("sub/m.md"));
}

TEST_F(FilesTest, StatAnswersFilesOnly) {
    choose(vault);
    write_file(vault / "f.md", "four");
    set_mtime(vault / "f.md", 1'000, 999'999);
    fs::create_directories(vault / "folder");
    fs::create_symlink("folder", vault / "folder_link");
    fs::create_symlink("f.md", vault / "file_link.md");
    const std::map<std::string, Answer> cases = {
        {"f.md", Answer(R"({"mtime":1000000,"size":4})")},
        {"file_link.md", Answer(R"({"mtime":1000000,"size":4})")},
        {"folder", Answer("null")},
        {"folder_link", Answer("null")},
        {"missing.md", Answer("null")},
        {"missing/deeper.md", Answer("null")},
        {"f.md/below.md", Answer("null")},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(call("vault_stat", path_arg(path)), expected) << path;
    }
}

TEST_F(FilesTest, ReadTextChecksUtf8AndKeepsBytes) {
    choose(vault);
    write_file(vault / "bom.md", "\xEF\xBB\xBF# 제목\r\n");
    write_file(vault / "latin1.md", "caf\xE9");
    fs::create_directories(vault / "folder");
    EXPECT_EQ(call("vault_read_text", path_arg("bom.md")), Answer("\"\xEF\xBB\xBF# 제목\\r\\n\""));
    EXPECT_EQ(call("vault_read_text", path_arg("latin1.md")), error(texts::invalid_utf8));
    EXPECT_EQ(call("vault_read_bytes", path_arg("latin1.md")), Answer("\"Y2Fm6Q==\""));
    EXPECT_EQ(call("vault_read_text", path_arg("missing.md")), error(system_error_text(ENOENT)));
    EXPECT_EQ(call("vault_read_text", path_arg("folder")), error(system_error_text(EISDIR)));
    EXPECT_EQ(call("vault_read_bytes", path_arg("folder")), error(system_error_text(EISDIR)));
}

// A pipe under a note's name, reached directly or through a link, is refused at once: opening it
// for reading would otherwise wait for a writer, and the window with it.
TEST_F(FilesTest, ReadingAPipeAnswersAtOnce) {
    choose(vault);
    ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0600), 0);
    fs::create_symlink("pipe.md", vault / "pipe_link.md");
    for (const char* path : {"pipe.md", "pipe_link.md"}) {
        EXPECT_EQ(call("vault_read_text", path_arg(path)), error(system_error_text(EINVAL)))
            << path;
        EXPECT_EQ(call("vault_read_bytes", path_arg(path)), error(system_error_text(EINVAL)))
            << path;
    }
}

TEST_F(FilesTest, ReadBytesEncodesWholeFiles) {
    choose(vault);
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\0\xFF\x10", 3), "AP8Q"}};
    for (const auto& [bytes, base64] : cases) {
        write_file(vault / "b.bin", bytes);
        EXPECT_EQ(call("vault_read_bytes", path_arg("b.bin")), Answer(json_string(base64)));
    }
    std::string big(3 * 100'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    write_file(vault / "big.bin", big);
    const auto read = call("vault_read_bytes", path_arg("big.bin"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 400'000U + 2);
}

// A write makes its folders, answers the file's new time and size, and leaves no temporary.
TEST_F(FilesTest, WriteTextCreatesFoldersAndAnswersTheStat) {
    choose(vault);
    const auto written =
        call("vault_write_text", R"({"path":"folder/new/note.md","text":"안녕\r\n"})");
    ASSERT_TRUE(written) << written.error();
    EXPECT_THAT(*written, MatchesRegex(R"(\{"mtime":[0-9]+,"size":8\})"));
    EXPECT_EQ(read_file(vault / "folder" / "new" / "note.md"), "안녕\r\n");
    EXPECT_EQ(*written, *call("vault_stat", path_arg("folder/new/note.md")));
    EXPECT_THAT(listed_paths(vault), ElementsAre("folder/new/note.md"));
    EXPECT_FALSE(fs::exists(vault / "folder" / "new" / ".note.md.halmo-tmp"));

    const auto emptied = call("vault_write_text", R"({"path":"folder/new/note.md","text":""})");
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_THAT(*emptied, MatchesRegex(R"(\{"mtime":[0-9]+,"size":0\})"));
    EXPECT_EQ(read_file(vault / "folder" / "new" / "note.md"), "");
}

// A leftover temporary of a crashed write, even a link planted under its name, is replaced by
// the next write and gone after it.
TEST_F(FilesTest, LeftoverTemporaryIsOverwrittenAndDisappears) {
    write_file(vault / ".note.md.halmo-tmp", "stale and longer than the new content");
    write_file(tmp.path() / "outside.md", "outside");
    fs::create_symlink(tmp.path() / "outside.md", vault / ".other.md.halmo-tmp");
    const ResolvedPath note{vault, {"note.md"}};
    ASSERT_TRUE(write_atomic(note, "new"));
    EXPECT_EQ(read_file(vault / "note.md"), "new");
    ASSERT_TRUE(write_atomic({vault, {"other.md"}}, "other"));
    EXPECT_EQ(read_file(vault / "other.md"), "other");
    EXPECT_EQ(read_file(tmp.path() / "outside.md"), "outside");
    for (const auto& entry : fs::directory_iterator(vault)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".halmo-tmp")) << entry.path();
    }
}

// A rename onto a folder fails: the folder and its content stay, no temporary remains.
TEST_F(FilesTest, WriteOntoAFolderFailsCleanly) {
    choose(vault);
    write_file(vault / "taken.md" / "inside.md", "kept");
    fs::create_directories(vault / "empty.md");
    for (const char* path : {"taken.md", "empty.md"}) {
        const auto written =
            call("vault_write_text", "{\"path\":\"" + std::string(path) + "\",\"text\":\"x\"}");
        ASSERT_FALSE(written) << path;
        EXPECT_THAT(written.error(), MatchesRegex(R"(.+ \(os error [0-9]+\))")) << path;
        EXPECT_FALSE(fs::exists(vault / ("." + std::string(path) + ".halmo-tmp"))) << path;
    }
    EXPECT_EQ(read_file(vault / "taken.md" / "inside.md"), "kept");
    EXPECT_TRUE(fs::is_directory(vault / "empty.md"));
}

// A file where a folder of the path should be.
TEST_F(FilesTest, WriteIntoWhatIsNoFolderFails) {
    choose(vault);
    write_file(vault / "file.md", "kept");
    EXPECT_EQ(call("vault_write_text", R"({"path":"file.md/x.md","text":"x"})"),
              error(system_error_text(ENOTDIR)));
    EXPECT_EQ(call("vault_write_text", R"({"path":"file.md/a/b.md","text":"x"})"),
              error(system_error_text(ENOTDIR)));
    EXPECT_EQ(read_file(vault / "file.md"), "kept");
}

TEST_F(FilesTest, WriteIntoAReadOnlyFolderFails) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not stop root from writing";
    choose(vault);
    write_file(vault / "ro" / "old.md", "old");
    fs::permissions(vault / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(call("vault_write_text", R"({"path":"ro/old.md","text":"new"})"),
              error(system_error_text(EACCES)));
    EXPECT_EQ(call("vault_write_text", R"({"path":"ro/sub/new.md","text":"new"})"),
              error(system_error_text(EACCES)));
    EXPECT_EQ(read_file(vault / "ro" / "old.md"), "old");
}

// A replaced note keeps its permissions, so a private note stays private.
TEST_F(FilesTest, WriteKeepsThePermissionsOfTheReplacedNote) {
    write_file(vault / "private.md", "secret");
    fs::permissions(vault / "private.md", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_atomic({vault, {"private.md"}}, "still secret"));
    EXPECT_EQ(fs::status(vault / "private.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A disk whose times are whole seconds (ext4 with small inodes) as a loop-mounted image in
// folder, for the object's life; nothing where this system cannot make or mount one.
class CoarseDisk {
public:
    explicit CoarseDisk(const fs::path& folder)
        : m_image(folder / "coarse.img"), m_path(folder / "coarse") {
        fs::create_directories(m_path);
        const std::string tools = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
        m_mounted = can_mount() &&
                    std::system((tools + "mkfs.ext4 -q -F -I 128 -E root_owner=" +
                                 std::to_string(::getuid()) + ":" + std::to_string(::getgid()) +
                                 " '" + m_image.string() + "' 16M >/dev/null 2>&1")
                                    .c_str()) == 0 &&
                    std::system((tools + "mount -o loop '" + m_image.string() + "' '" +
                                 m_path.string() + "' >/dev/null 2>&1")
                                    .c_str()) == 0;
    }
    ~CoarseDisk() {
        if (m_mounted) (void)::umount2(m_path.c_str(), MNT_DETACH);
    }
    CoarseDisk(const CoarseDisk&) = delete;
    CoarseDisk& operator=(const CoarseDisk&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_image;
    fs::path m_path;
    bool m_mounted = false;
};

std::uint64_t answered_mtime(const Answer& answer) {
    const std::size_t at = answer ? answer->find("\"mtime\":") : std::string::npos;
    return at == std::string::npos ? 0 : std::stoull(answer->substr(at + 8));
}

std::uint64_t mtime_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? unix_millis(info.st_mtim) : 0;
}

// On a disk whose times are whole seconds, another program's write within the second of the
// page's own save leaves the note the time the page holds. The page's next save with that time is
// refused all the same, and reading the note again lets it save; a save after a save with
// nothing in between is never refused.
TEST_F(FilesTest, ExpectedTimeOnADiskOfWholeSeconds) {
    const CoarseDisk disk(tmp.path());
    if (!disk.mounted()) GTEST_SKIP() << "cannot make and mount an ext4 image here";
    const fs::path memos = disk.path() / "memos";
    fs::create_directories(memos);
    write_file(memos / "probe", "");
    if (mtime_of(memos / "probe") % 1000 != 0) GTEST_SKIP() << "the image keeps finer times";
    choose(memos);
    const auto save = [&](std::string_view text, std::uint64_t expected) {
        return call("vault_write_text", R"({"path":"n.md","text":")" + std::string(text) +
                                            R"(","expected_mtime":)" + std::to_string(expected) +
                                            "}");
    };

    std::uint64_t held = 0;
    for (int attempt = 0;; ++attempt) {
        const auto first = call("vault_write_text", R"({"path":"n.md","text":"page 1"})");
        const auto second = save("page 2", answered_mtime(first));
        ASSERT_TRUE(second) << second.error();
        held = answered_mtime(second);
        write_file(memos / "n.md", "another program");
        if (mtime_of(memos / "n.md") == held) break;
        ASSERT_LT(attempt, 5) << "the other write never fell in the page's second";
    }
    EXPECT_EQ(save("page 3", held), error(texts::changed_elsewhere));
    EXPECT_EQ(read_file(memos / "n.md"), "another program");

    EXPECT_EQ(call("vault_read_text", path_arg("n.md")), Answer("\"another program\""));
    EXPECT_TRUE(save("page 3", held));
    EXPECT_EQ(read_file(memos / "n.md"), "page 3");
}

class TrashTest : public FilesTest {
protected:
    void SetUp() override {
        fs::remove_all(trash_home.trash());
        choose(vault);
    }
    void TearDown() override { fs::remove_all(trash_home.trash()); }

    [[nodiscard]] static std::string trash_info(const std::string& name,
                                                const fs::path& trash = trash_home.trash()) {
        return read_file(trash / "info" / (name + ".trashinfo"));
    }

    // The original path that a record gives, its percent escapes decoded.
    [[nodiscard]] static std::string restore_path(const std::string& record) {
        const std::size_t start = record.find("\nPath=");
        if (start == std::string::npos) return {};
        const std::string value =
            record.substr(start + 6, record.find('\n', start + 1) - (start + 6));
        std::string path;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size()) {
                path += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                path += value[i];
            }
        }
        return path;
    }
};

TEST_F(TrashTest, RemoveMovesTheFileToTheTrash) {
    write_file(vault / "sub" / "note.md", "content");
    EXPECT_EQ(call("vault_remove", path_arg("sub/note.md")), Answer("null"));
    EXPECT_FALSE(fs::exists(vault / "sub" / "note.md"));
    EXPECT_EQ(read_file(trash_home.trash() / "files" / "note.md"), "content");
    EXPECT_THAT(trash_info("note.md"), HasSubstr("Path=" + (vault / "sub").string() + "/note.md"));
}

// A record holds the original path, escaped, and the time, so that a file manager can put each
// note back where it was; a name taken in the trash is never overwritten but numbered, and a
// record without its file (or a file without its record) keeps its name taken.
TEST_F(TrashTest, TrashedNotesCanBeRestored) {
    const std::string name = "my note 100%#한.md";
    write_file(vault / "sub" / name, "first");
    ASSERT_EQ(call("vault_remove", path_arg("sub/" + name)), Answer("null"));
    write_file(vault / "sub" / name, "second");
    write_file(trash_home.trash() / "files" / "my note 100%#한.3.md", "not ours");
    write_file(trash_home.trash() / "info" / "my note 100%#한.4.md.trashinfo", "not ours");
    ASSERT_EQ(call("vault_remove", path_arg("sub/" + name)), Answer("null"));
    write_file(vault / "sub" / name, "third");
    ASSERT_EQ(call("vault_remove", path_arg("sub/" + name)), Answer("null"));

    const std::map<std::string, std::string> expected = {
        {name, "first"}, {"my note 100%#한.2.md", "second"}, {"my note 100%#한.5.md", "third"}};
    for (const auto& [trashed, content] : expected) {
        const std::string record = trash_info(trashed);
        EXPECT_THAT(record,
                    MatchesRegex("\\[Trash Info\\]\nPath=/[A-Za-z0-9/._~%-]+\n"
                                 "DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                 "[0-9]{2}\n"))
            << trashed;
        const fs::path original = restore_path(record);
        EXPECT_EQ(original, vault / "sub" / name);
        EXPECT_EQ(read_file(trash_home.trash() / "files" / trashed), content);
    }
    EXPECT_EQ(read_file(trash_home.trash() / "files" / "my note 100%#한.3.md"), "not ours");
    EXPECT_EQ(trash_info("my note 100%#한.4.md"), "not ours");
    EXPECT_FALSE(fs::exists(trash_home.trash() / "info" / "my note 100%#한.3.md.trashinfo"));

    // Put back as a file manager would.
    fs::rename(trash_home.trash() / "files" / name, restore_path(trash_info(name)));
    EXPECT_EQ(read_file(vault / "sub" / name), "first");
}

// A note that cannot be moved stays, with its record taken back and the system's text.
TEST_F(TrashTest, FailedMoveLeavesNoRecord) {
    write_file(vault / "stuck.md", "stuck");
    const base::UniqueFd file(::open((vault / "stuck.md").c_str(), O_RDONLY | O_CLOEXEC));
    int flags = FS_IMMUTABLE_FL;
    if (::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) != 0) {
        GTEST_SKIP() << "cannot make a file immutable here";
    }
    const auto removed = call("vault_remove", path_arg("stuck.md"));
    flags = 0;
    ASSERT_EQ(::ioctl(file.get(), FS_IOC_SETFLAGS, &flags), 0);
    EXPECT_EQ(removed, error(system_error_text(EPERM)));
    EXPECT_EQ(read_file(vault / "stuck.md"), "stuck");
    EXPECT_TRUE(fs::is_empty(trash_home.trash() / "info"));
    EXPECT_TRUE(fs::is_empty(trash_home.trash() / "files"));
}

// A note on another file system than the home goes to the trash at the top of its own mount:
// <top>/.Trash/<uid> when <top>/.Trash is a real folder with the sticky bit, else
// <top>/.Trash-<uid>, never to a trash someone could have planted.
struct TopTrashCase {
    const char* name;
    std::function<void(const fs::path& top)> prepare;
    const char* trash;  // relative to the top, with {uid} for the user's id
};

class TopTrashTest : public TrashTest, public ::testing::WithParamInterface<TopTrashCase> {};

TEST_P(TopTrashTest, NoteOnAnotherFileSystem) {
    const fs::path top = tmp.path() / "top";
    const Mount tmpfs("halmo-test", top, "tmpfs", 0, "mode=0755");
    if (!tmpfs.mounted()) GTEST_SKIP() << "this test program may not mount a tmpfs";
    const fs::path memos = top / "memos";
    write_file(memos / "deep" / "note.md", "on the tmpfs");
    choose(memos);
    GetParam().prepare(top);

    EXPECT_EQ(call("vault_remove", path_arg("deep/note.md")), Answer("null"));
    std::string trash = GetParam().trash;
    trash.replace(trash.find("{uid}"), 5, std::to_string(::getuid()));
    EXPECT_FALSE(fs::exists(memos / "deep" / "note.md"));
    EXPECT_EQ(read_file(top / trash / "files" / "note.md"), "on the tmpfs");
    EXPECT_EQ(restore_path(trash_info("note.md", top / trash)), memos / "deep" / "note.md");
    EXPECT_EQ(fs::status(top / trash).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(trash_home.trash() / "files"));
}

INSTANTIATE_TEST_SUITE_P(
    Tops, TopTrashTest,
    ::testing::Values(TopTrashCase{"NoSharedTrash", [](auto&) {}, ".Trash-{uid}"},
                      TopTrashCase{"StickySharedTrash",
                                   [](const fs::path& top) {
                                       fs::create_directory(top / ".Trash");
                                       fs::permissions(top / ".Trash",
                                                       fs::perms::all | fs::perms::sticky_bit);
                                   },
                                   ".Trash/{uid}"},
                      TopTrashCase{"SharedTrashWithoutStickyBit",
                                   [](const fs::path& top) {
                                       fs::create_directory(top / ".Trash");
                                       fs::permissions(top / ".Trash", fs::perms::all);
                                   },
                                   ".Trash-{uid}"},
                      TopTrashCase{"SharedTrashIsALink",
                                   [](const fs::path& top) {
                                       fs::create_directory(top / "elsewhere");
                                       fs::permissions(top / "elsewhere",
                                                       fs::perms::all | fs::perms::sticky_bit);
                                       fs::create_directory_symlink("elsewhere", top / ".Trash");
                                   },
                                   ".Trash-{uid}"}),
    [](const auto& change) { return change.param.name; });

// A link goes to the trash itself; its target stays.
TEST_F(TrashTest, RemoveTrashesALinkNotItsTarget) {
    write_file(vault / "target.md", "target");
    fs::create_symlink("target.md", vault / "link.md");
    EXPECT_EQ(call("vault_remove", path_arg("link.md")), Answer("null"));
    EXPECT_FALSE(fs::is_symlink(vault / "link.md"));
    EXPECT_TRUE(fs::is_symlink(trash_home.trash() / "files" / "link.md"));
    EXPECT_EQ(read_file(vault / "target.md"), "target");

    // Also when a folder of the path is itself a link.
    fs::create_symlink(".", vault / "here");
    fs::create_symlink("target.md", vault / "second.md");
    EXPECT_EQ(call("vault_remove", path_arg("here/second.md")), Answer("null"));
    EXPECT_FALSE(fs::is_symlink(vault / "second.md"));
    EXPECT_TRUE(fs::is_symlink(trash_home.trash() / "files" / "second.md"));
    EXPECT_EQ(read_file(vault / "target.md"), "target");
}

// Names that Windows path parsing reads otherwise (a trailing dot or space dropped, a name of dots
// and spaces read as "." or "..") are plain names here: each such note goes to the trash itself,
// under its own name and with its own place, and the note whose name Windows would make of it
// stays.
TEST_F(TrashTest, NamesEndingInADotOrASpaceAreTrashedThemselves) {
    const std::pair<std::string, std::string> cases[] = {
        {"note.md.", "note.md"}, {"trail.md ", "trail.md"}, {"a./n.md", "a/n.md"},
        {"sub/. ", "sub/n.md"},  {". ", "top.md"},          {".. ", "top.md"},
    };
    for (const auto& [odd, twin] : cases) {
        write_file(vault / odd, odd);
        write_file(vault / twin, twin);
        EXPECT_EQ(call("vault_remove", path_arg(odd)), Answer("null")) << odd;
        EXPECT_FALSE(fs::exists(vault / odd)) << odd;
        EXPECT_EQ(read_file(vault / twin), twin) << odd;
        const std::string trashed = fs::path(odd).filename().string();
        EXPECT_EQ(read_file(trash_home.trash() / "files" / trashed), odd);
        EXPECT_EQ(restore_path(trash_info(trashed)), vault / odd);
        fs::remove_all(trash_home.trash());
    }
}

// Nothing to remove is success, and folders are never removed.
TEST_F(TrashTest, MissingFilesAndFoldersAreLeftAlone) {
    write_file(vault / "folder" / "in.md", "in");
    fs::create_symlink("folder", vault / "folder_link");
    for (const char* path : {"missing.md", "gone/missing.md", "folder", "folder_link"}) {
        EXPECT_EQ(call("vault_remove", path_arg(path)), Answer("null")) << path;
    }
    EXPECT_EQ(read_file(vault / "folder" / "in.md"), "in");
    EXPECT_TRUE(fs::is_symlink(vault / "folder_link"));
    EXPECT_FALSE(fs::exists(trash_home.trash() / "files"));
}

// Where no trash can be had, the remove fails with the system's text and the file stays: it is
// never deleted for good instead.
TEST_F(TrashTest, NoTrashFailsAndKeepsTheFile) {
    write_file(vault / "note.md", "content");
    write_file(trash_home.trash(), "a file where the trash folder belongs");
    EXPECT_EQ(call("vault_remove", path_arg("note.md")), error(system_error_text(ENOTDIR)));
    EXPECT_EQ(read_file(vault / "note.md"), "content");
}

}  // namespace
}  // namespace halmo::vault::testing

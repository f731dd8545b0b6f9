// The folder store on a real configuration folder: vault.json is read afresh at every call,
// never rewritten on its own, and written only by a completed pick.
#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "vault/confine.hpp"
#include "vault/store.hpp"
#include "vault/texts.hpp"

namespace halmo::vault::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

using StoreTest = VaultTest;

// An invalid vault.json means no folder, and reading it leaves the file as it was.
TEST_F(StoreTest, InvalidFileMeansNoFolderAndStaysUnchanged) {
    const std::string folder = vault.string();
    for (const std::string& bytes : {
             "{\"path\":\"" + folder + "\",\"path\":\"" + folder + "\"}",
             "{\"path\":\"" + folder + "\"} trailing",
             std::string("{\"path\":\"\xFF\"}"),
             std::string("{\"path\":null}"),
             std::string("{\"other\":\"" + folder + "\"}"),
         }) {
        write_file(config_file(), bytes);
        EXPECT_EQ(call("vault_current"), Answer("null")) << bytes;
        EXPECT_EQ(call("vault_list"), Answer(std::unexpected(std::string(texts::no_folder))))
            << bytes;
        EXPECT_EQ(read_file(config_file()), bytes);
    }
}

TEST_F(StoreTest, MembersBesidePathAreIgnored) {
    write_file(config_file(), "{\"theme\":\"dark\",\"path\":\"" + vault.string() + "\",\"n\":[1]}");
    EXPECT_EQ(call("vault_current"), Answer(json_string(vault.string())));
    EXPECT_EQ(call("vault_list"), Answer("[]"));
}

// Without vault.json (and without its folder) there is no folder; asking creates the folder.
TEST_F(StoreTest, MissingFileMeansNoFolderAndConfigFolderIsCreated) {
    ASSERT_FALSE(fs::exists(shell.config_dir));
    EXPECT_EQ(call("vault_current"), Answer("null"));
    EXPECT_TRUE(fs::is_directory(shell.config_dir));
    EXPECT_EQ(under_test.root(), result<std::string>(fail(ErrorKind::no_folder)));
}

// The stored text must name an existing folder; a file, the empty text or a vanished folder
// count as missing.
TEST_F(StoreTest, StoredFolderThatIsNotAFolderIsMissing) {
    write_file(tmp.path() / "file.md", "x");
    const std::string missing(texts::folder_missing);
    for (const fs::path& stored : {tmp.path() / "file.md", fs::path(""), tmp.path() / "gone"}) {
        choose(stored);
        EXPECT_EQ(call("vault_current"), Answer("null")) << stored;
        EXPECT_EQ(call("vault_list"), Answer(std::unexpected(missing))) << stored;
    }
    // A NUL in the stored text must not cut it down to an existing folder.
    write_file(config_file(), "{\"path\":\"" + vault.string() + "\\u0000x\"}");
    EXPECT_EQ(call("vault_current"), Answer("null"));
    EXPECT_EQ(call("vault_list"), Answer(std::unexpected(missing)));
}

// The vault folder is deleted between two calls: the next call reports it, a new pick repairs.
TEST_F(StoreTest, FolderDeletedBetweenCalls) {
    choose(vault);
    write_file(vault / "a.md", "a");
    ASSERT_TRUE(call("vault_list"));
    fs::remove_all(vault);
    EXPECT_EQ(call("vault_list"), Answer(std::unexpected(std::string(texts::folder_missing))));
    EXPECT_EQ(call("vault_read_text", R"({"path":"a.md"})"),
              Answer(std::unexpected(std::string(texts::folder_missing))));
    fs::create_directories(tmp.path() / "again");
    shell.pick_answer = (tmp.path() / "again").string();
    ASSERT_TRUE(call("vault_pick"));
    EXPECT_EQ(call("vault_list"), Answer("[]"));
}

// A folder chosen through a link is reported as picked, and worked on under its target.
TEST_F(StoreTest, CurrentIsTheTextAsPickedWhileTheRootIsCanonical) {
    fs::create_symlink(vault, tmp.path() / "alias");
    const std::string picked = (tmp.path() / "alias").string() + "/";
    shell.pick_answer = picked;
    ASSERT_EQ(call("vault_pick"), Answer(json_string(picked)));
    EXPECT_EQ(call("vault_current"), Answer(json_string(picked)));
    EXPECT_EQ(under_test.root(), result<std::string>(vault.string()));
}

TEST_F(StoreTest, PickWritesExactlyOneCompactMember) {
    write_file(config_file(), "{\"path\":\"/old\",\"theme\":\"dark\"}\n");
    fs::create_directories(tmp.path() / "내 메모 \"q\"");
    const std::string picked = (tmp.path() / "내 메모 \"q\"").string();
    shell.pick_answer = picked;
    EXPECT_EQ(call("vault_pick"), Answer(json_string(picked)));
    EXPECT_EQ(shell.pick_title, texts::pick_title);
    EXPECT_EQ(read_file(config_file()),
              "{\"path\":\"" + tmp.path().string() + "/내 메모 \\\"q\\\"\"}");
    EXPECT_EQ(call("vault_current"), Answer(json_string(picked)));
}

// Bytes of the picked path that are not UTF-8 are stored as U+FFFD.
TEST_F(StoreTest, PickedPathThatIsNotUtf8IsStoredWithReplacementCharacters) {
    shell.pick_answer =
        "/tmp/a\xFF"
        "b";
    EXPECT_EQ(call("vault_pick"), Answer("\"/tmp/a\xEF\xBF\xBD"
                                         "b\""));
    EXPECT_EQ(read_file(config_file()),
              "{\"path\":\"/tmp/a\xEF\xBF\xBD"
              "b\"}");
}

TEST_F(StoreTest, CancelledPickAnswersNullAndKeepsTheFile) {
    const std::string before = "{\"path\":\"" + vault.string() + "\", \"x\": 1}";
    write_file(config_file(), before);
    shell.pick_answer = std::nullopt;
    EXPECT_EQ(call("vault_pick"), Answer("null"));
    EXPECT_EQ(shell.picks, 1);
    EXPECT_EQ(read_file(config_file()), before);

    fs::remove(config_file());
    EXPECT_EQ(call("vault_pick"), Answer("null"));
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(StoreTest, PickFailuresPassTheirTextsOn) {
    write_file(config_file(), "{\"path\":null}");
    shell.pick_answer = std::unexpected(std::string("not a local path"));
    EXPECT_EQ(call("vault_pick"), Answer(std::unexpected(std::string("not a local path"))));

    shell.pick_answer = vault.string();
    shell.config_error = "no configuration folder";
    EXPECT_EQ(call("vault_pick"), Answer(std::unexpected(std::string("no configuration folder"))));
    EXPECT_EQ(call("vault_forget"),
              Answer(std::unexpected(std::string("no configuration folder"))));
    EXPECT_EQ(call("vault_current"), Answer("null"));
    shell.config_error.reset();
    EXPECT_EQ(read_file(config_file()), "{\"path\":null}");

    // A file where the configuration folder should be: the folder cannot be created.
    shell.config_dir = tmp.path() / "blocker" / "app";
    write_file(tmp.path() / "blocker", "");
    const auto picked = call("vault_pick");
    ASSERT_FALSE(picked);
    EXPECT_THAT(picked.error(), EndsWith("(os error 20)"));
    EXPECT_THAT(call("vault_forget").error(), HasSubstr("(os error"));
}

// vault.json that is a folder cannot be written or deleted: system error texts.
TEST_F(StoreTest, ConfigFileThatIsAFolderFailsPickAndForget) {
    fs::create_directories(config_file());
    shell.pick_answer = vault.string();
    EXPECT_EQ(call("vault_pick"), Answer(std::unexpected(system_error_text(EISDIR))));
    EXPECT_EQ(call("vault_forget"), Answer(std::unexpected(system_error_text(EISDIR))));
    EXPECT_TRUE(fs::is_directory(config_file()));
}

TEST_F(StoreTest, ForgetRemovesTheChoice) {
    EXPECT_EQ(call("vault_forget"), Answer("null"));  // nothing to forget
    choose(vault);
    ASSERT_EQ(call("vault_current"), Answer(json_string(vault.string())));
    EXPECT_EQ(call("vault_forget"), Answer("null"));
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_EQ(call("vault_current"), Answer("null"));
    EXPECT_EQ(call("vault_list"), Answer(std::unexpected(std::string(texts::no_folder))));
}

}  // namespace
}  // namespace halmo::vault::testing

namespace halmo::vault::testing {
namespace {

// Calls made back to back, within the same millisecond: whatever changed on the disk between
// two of them is seen by the second exactly as by a first call.
class ChangeBetweenCallsTest : public VaultTest {
protected:
    ChangeBetweenCallsTest() {
        // Two folders whose paths have the same length, so that vault.json keeps its size.
        write_file(vault / "a.md", "a");
        other = tmp.path() / "memoz";
        write_file(other / "z.md", "z");
    }

    [[nodiscard]] std::string listed() {
        const auto answer = call("vault_list");
        return answer ? *answer : "error " + answer.error();
    }

    // Rewrites vault.json in place (same file, same size) and sets its modification time back,
    // so that only its change time tells.
    void rewrite_keeping_size_and_mtime(const fs::path& folder) {
        struct stat before {};
        ASSERT_EQ(::stat(config_file().c_str(), &before), 0);
        choose(folder);
        struct stat after {};
        ASSERT_EQ(::stat(config_file().c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_size, before.st_size);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, config_file().c_str(), times, 0), 0);
    }

    fs::path other;
};

TEST_F(ChangeBetweenCallsTest, VaultJsonRewrittenInPlace) {
    choose(vault);
    EXPECT_THAT(listed(), HasSubstr("a.md"));
    rewrite_keeping_size_and_mtime(other);
    EXPECT_THAT(listed(), HasSubstr("z.md"));
    // Replaced by another file, and removed.
    write_file(tmp.path() / "next.json", "{\"path\":\"" + vault.string() + "\"}");
    fs::rename(tmp.path() / "next.json", config_file());
    EXPECT_THAT(listed(), HasSubstr("a.md"));
    fs::remove(config_file());
    EXPECT_EQ(listed(), "error " + std::string(texts::no_folder));
}

// The same once vault.json is old enough for a read of it to be remembered: a rewrite that keeps
// its size and its modification time still shows, through its change time.
TEST_F(ChangeBetweenCallsTest, VaultJsonRewrittenInPlaceAfterItHasSettled) {
    choose(vault);
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    EXPECT_THAT(listed(), HasSubstr("a.md"));
    EXPECT_THAT(listed(), HasSubstr("a.md"));
    rewrite_keeping_size_and_mtime(other);
    EXPECT_THAT(listed(), HasSubstr("z.md"));
}

TEST_F(ChangeBetweenCallsTest, FolderRenamedMovedDeletedOrReplacedByALink) {
    choose(vault);
    const auto root = [&] {
        const auto resolved = under_test.resolve("x.md");
        return resolved ? resolved->root : "error " + to_text(resolved.error());
    };
    EXPECT_EQ(root(), vault.string());
    EXPECT_THAT(listed(), HasSubstr("a.md"));

    // Renamed away, and a new folder made under the old name.
    fs::rename(vault, tmp.path() / "renamed");
    EXPECT_EQ(listed(), "error " + std::string(texts::folder_missing));
    write_file(vault / "b.md", "b");
    EXPECT_THAT(listed(), HasSubstr("b.md"));
    EXPECT_EQ(root(), vault.string());

    // Replaced by a link to another folder.
    fs::remove_all(vault);
    fs::create_symlink(other, vault);
    EXPECT_THAT(listed(), HasSubstr("z.md"));
    EXPECT_EQ(root(), other.string());

    // The stored text is a link: the folder moves and the link follows it.
    fs::remove(vault);
    fs::create_symlink(tmp.path() / "renamed", vault);
    EXPECT_EQ(root(), (tmp.path() / "renamed").string());
    fs::rename(tmp.path() / "renamed", tmp.path() / "moved");
    fs::remove(vault);
    fs::create_symlink(tmp.path() / "moved", vault);
    EXPECT_EQ(root(), (tmp.path() / "moved").string());
    EXPECT_THAT(listed(), HasSubstr("a.md"));

    // A folder of the canonical path turns into a link to where the folder now lives.
    fs::remove(vault);
    fs::create_directories(tmp.path() / "box");
    fs::rename(tmp.path() / "moved", tmp.path() / "box" / "inner");
    fs::create_symlink(tmp.path() / "box" / "inner", vault);
    EXPECT_EQ(root(), (tmp.path() / "box" / "inner").string());
    fs::rename(tmp.path() / "box", tmp.path() / "box2");
    fs::create_symlink(tmp.path() / "box2", tmp.path() / "box");
    EXPECT_EQ(root(), (tmp.path() / "box2" / "inner").string());
    EXPECT_THAT(listed(), HasSubstr("a.md"));

    // Deleted.
    fs::remove_all(tmp.path() / "box2");
    EXPECT_EQ(listed(), "error " + std::string(texts::folder_missing));
}

// The stored text is the canonical root, and a folder above it turns into a link to where the
// root now lives: the same folder, no longer at its canonical path. The next call finds the new
// canonical root, for a note that is there and for one that is not.
TEST_F(ChangeBetweenCallsTest, FolderAboveTheRootTurnsIntoALink) {
    const fs::path root = tmp.path() / "outer" / "v";
    write_file(root / "n.md", "note");
    choose(root);
    const auto resolved_root = [&](std::string_view path) {
        const auto resolved = under_test.resolve(path);
        return resolved ? resolved->root : "error " + to_text(resolved.error());
    };
    EXPECT_EQ(call("vault_read_text", R"({"path":"n.md"})"), Answer("\"note\""));
    EXPECT_EQ(resolved_root("n.md"), root.string());

    fs::rename(tmp.path() / "outer", tmp.path() / "outer2");
    fs::create_directory_symlink(tmp.path() / "outer2", tmp.path() / "outer");
    const std::string moved = (tmp.path() / "outer2" / "v").string();
    EXPECT_EQ(resolved_root("n.md"), moved);
    EXPECT_EQ(resolved_root("n.md"), moved);
    EXPECT_EQ(resolved_root("missing.md"), moved);
    EXPECT_EQ(call("vault_read_text", R"({"path":"n.md"})"), Answer("\"note\""));
    EXPECT_THAT(call("vault_stat", R"({"path":"n.md"})").value_or(""), HasSubstr("\"size\":4"));
}

// A folder inside the vault is swapped for a link between two calls on a note in it: the call
// right after sees the link, whether it leads outside or back inside.
TEST_F(ChangeBetweenCallsTest, FolderInsideReplacedByALink) {
    choose(vault);
    write_file(vault / "sub" / "n.md", "inside");
    write_file(other / "n.md", "outside");
    write_file(vault / "real" / "n.md", "elsewhere inside");
    const auto read = [&] {
        const auto answer = call("vault_read_text", R"({"path":"sub/n.md"})");
        return answer ? *answer : "error " + answer.error();
    };
    EXPECT_EQ(read(), "\"inside\"");
    fs::rename(vault / "sub", tmp.path() / "sub-away");
    fs::create_symlink(other, vault / "sub");
    EXPECT_EQ(read(), "error " + std::string(texts::outside));
    fs::remove(vault / "sub");
    fs::create_symlink(vault / "real", vault / "sub");
    EXPECT_EQ(read(), "\"elsewhere inside\"");
}

}  // namespace
}  // namespace halmo::vault::testing

// Path confinement on a real vault full of links: some stay inside, some lead out through the
// parent, the file system root, a sibling whose name begins with the vault's, and some go
// nowhere. Whatever the path, nothing outside the vault is read or written.
#include <gmock/gmock.h>

#include <map>

#include "fixture.hpp"
#include "support/snapshot.hpp"
#include "vault/confine.hpp"
#include "vault/texts.hpp"

namespace halmo::vault::testing {
namespace {

using test_support::snapshot;

class ConfineTest : public VaultTest {
protected:
    ConfineTest() {
        const fs::path& t = tmp.path();
        write_file(vault / "sub" / "d.md", "inside");
        write_file(t / "memos2" / "secret.md", "sibling");
        write_file(t / "outside" / "x.md", "outside");
        fs::create_symlink("sub", vault / "inner");
        fs::create_symlink(vault / "sub", vault / "abs_inner");
        fs::create_symlink("sub/d.md", vault / "good.md");
        fs::create_symlink(".", vault / "self");
        fs::create_symlink(vault, t / "alias");
        fs::create_symlink(t / "alias" / "sub", vault / "via_alias");
        fs::create_symlink("..", vault / "up");
        fs::create_symlink("/", vault / "rootlink");
        fs::create_symlink("../memos2", vault / "sib");
        fs::create_symlink(t / "memos2", vault / "abs_sib");
        fs::create_symlink("../outside/x.md", vault / "out.md");
        fs::create_symlink("loop", vault / "loop");
        fs::create_symlink("nowhere", vault / "dangling");
        fs::create_symlink(t / "outside" / "none.md", vault / "out_dangling");
        choose(vault);
        sibling_before = snapshot(t / "memos2");
        outside_before = snapshot(t / "outside");
    }

    void TearDown() override {
        EXPECT_EQ(snapshot(tmp.path() / "memos2"), sibling_before);
        EXPECT_EQ(snapshot(tmp.path() / "outside"), outside_before);
    }

    std::map<std::string, std::string> sibling_before;
    std::map<std::string, std::string> outside_before;
};

Answer error(std::string_view text) {
    return std::unexpected(std::string(text));
}
Answer text_value(std::string_view text) {
    return json_string(text);
}

// Each path is put through the confinement gate and then read by the command; both must agree
// with what the links really lead to.
TEST_F(ConfineTest, LinkTrapsTable) {
    struct Case {
        std::string path;
        bool admitted;  // the gate's verdict; when false, the read gives texts::outside
        Answer read;
    };
    const Answer outside = error(texts::outside);
    const Case cases[] = {
        {"sub/d.md", true, text_value("inside")},
        {"inner/d.md", true, text_value("inside")},
        {"abs_inner/d.md", true, text_value("inside")},
        {"good.md", true, text_value("inside")},
        {"self/self/sub/d.md", true, text_value("inside")},
        {"via_alias/d.md", true, text_value("inside")},
        {"up/memos/sub/d.md", true, text_value("inside")},
        {"up/memos2/secret.md", false, outside},
        {"up/outside/x.md", false, outside},
        {"rootlink/etc/hostname", false, outside},
        {"rootlink", false, outside},
        {"sib/secret.md", false, outside},
        {"sib/new.md", false, outside},
        {"abs_sib/secret.md", false, outside},
        {"out.md", false, outside},
        {"loop/x.md", true, error(system_error_text(ELOOP))},
        {"dangling", true, error(system_error_text(ENOENT))},
        {"out_dangling", true, error(system_error_text(ENOENT))},
        {"new/x.md", true, error(system_error_text(ENOENT))},
        {"sub/d.md/x.md", true, error(system_error_text(ENOTDIR))},
        {"sub", true, error(system_error_text(EISDIR))},
        {"inner", true, error(system_error_text(EISDIR))},
    };
    for (const auto& c : cases) {
        const auto resolved = under_test.resolve(c.path);
        ASSERT_TRUE(resolved) << c.path;
        EXPECT_EQ(resolved->root, vault.string());
        const auto confined = open_confined(*resolved, LastName::follow);
        const bool refused = !confined && confined.error().kind == ErrorKind::outside;
        EXPECT_EQ(!refused, c.admitted) << c.path;
        const std::string args = "{\"path\":" + json_string(c.path) + "}";
        EXPECT_EQ(call("vault_read_text", args), c.read) << c.path;
    }
}

// Writes through the same traps: inside links are written through, links out are refused
// before anything is made, and a link that is the file itself is replaced, not followed.
TEST_F(ConfineTest, WritesNeverLeaveTheVault) {
    const auto write = [&](std::string_view path) {
        return call("vault_write_bytes",
                    "{\"path\":" + json_string(path) + ",\"data\":\"d3JpdHRlbg==\"}");
    };
    EXPECT_EQ(write("inner/w.md"), Answer("null"));
    EXPECT_EQ(read_file(vault / "sub" / "w.md"), "written");
    EXPECT_EQ(write("up/memos/sub/z.md"), Answer("null"));
    EXPECT_EQ(read_file(vault / "sub" / "z.md"), "written");
    EXPECT_EQ(write("self/new/deep.md"), Answer("null"));
    EXPECT_EQ(read_file(vault / "new" / "deep.md"), "written");

    for (const char* path : {"sib/new.md", "sib/deeper/new.md", "abs_sib/secret.md", "out.md",
                             "up/outside/x.md", "rootlink/tmp/halmo-escape.md"}) {
        EXPECT_EQ(write(path), error(texts::outside)) << path;
    }
    EXPECT_FALSE(fs::exists("/tmp/halmo-escape.md"));
    EXPECT_EQ(write("loop/x.md"), error(system_error_text(ELOOP)));

    // The dangling link to the outside is the file itself: it becomes a regular file.
    EXPECT_EQ(write("out_dangling"), Answer("null"));
    EXPECT_FALSE(fs::is_symlink(vault / "out_dangling"));
    EXPECT_EQ(read_file(vault / "out_dangling"), "written");
    // So is a link inside the vault: its target keeps its content.
    EXPECT_EQ(write("good.md"), Answer("null"));
    EXPECT_FALSE(fs::is_symlink(vault / "good.md"));
    EXPECT_EQ(read_file(vault / "sub" / "d.md"), "inside");
    // Also when the way to it leads through a link.
    fs::create_symlink("d.md", vault / "sub" / "alias.md");
    EXPECT_EQ(write("inner/alias.md"), Answer("null"));
    EXPECT_FALSE(fs::is_symlink(vault / "sub" / "alias.md"));
    EXPECT_EQ(read_file(vault / "sub" / "alias.md"), "written");
    EXPECT_EQ(read_file(vault / "sub" / "d.md"), "inside");
}

// Missing folders are no obstacle however many there are; only links count against the limit
// on links followed, also when the path mixes both.
TEST_F(ConfineTest, DeepPathsAreMadeWhileLinksStayBounded) {
    const auto repeat = [](std::string_view name, int count) {
        std::string path;
        for (int i = 0; i < count; ++i) path += std::string(name) + std::to_string(i) + "/";
        return path;
    };
    const auto selves = [](int count) {
        std::string path;
        for (int i = 0; i < count; ++i) path += "self/";
        return path;
    };
    const auto write = [&](const std::string& path) {
        return call("vault_write_text", "{\"path\":" + json_string(path) + ",\"text\":\"deep\"}");
    };
    const auto read = [&](const std::string& path) {
        return call("vault_read_text", "{\"path\":" + json_string(path) + "}");
    };

    const std::string deep = repeat("d", 60) + "deep.md";
    ASSERT_TRUE(write(deep)) << write(deep).error();
    EXPECT_EQ(read(deep), text_value("deep"));
    EXPECT_EQ(read_file(vault / deep), "deep");

    // Thirty links and thirty new folders: seventy detours by the old count, thirty links by
    // the kernel's.
    const std::string mixed = selves(30) + repeat("m", 30) + "mixed.md";
    ASSERT_TRUE(write(mixed)) << write(mixed).error();
    EXPECT_EQ(read_file(vault / (repeat("m", 30) + "mixed.md")), "deep");

    // A chain of forty links is followed, one of forty-one is one too many, as in the kernel;
    // nothing is made behind the refused chain.
    const auto chain = [&](std::string_view prefix, int links) {
        for (int i = 0; i < links; ++i) {
            const std::string next =
                i + 1 < links ? std::string(prefix) + std::to_string(i + 1) : "sub";
            fs::create_symlink(next, vault / (std::string(prefix) + std::to_string(i)));
        }
        return std::string(prefix) + "0/";
    };
    EXPECT_EQ(read(chain("c", 40) + "d.md"), text_value("inside"));
    const std::string too_long = chain("e", 41);
    EXPECT_EQ(read(too_long + "d.md"), error(system_error_text(ELOOP)));
    EXPECT_EQ(write(too_long + "x/y.md"), error(system_error_text(ELOOP)));
    EXPECT_FALSE(fs::exists(vault / "sub" / "x"));
    EXPECT_EQ(write("loop/x/y.md"), error(system_error_text(ELOOP)));
}

TEST_F(ConfineTest, StatAndRemoveThroughTraps) {
    EXPECT_EQ(call("vault_stat", R"({"path":"sib/secret.md"})"), error(texts::outside));
    EXPECT_EQ(call("vault_remove", R"({"path":"sib/secret.md"})"), error(texts::outside));
    EXPECT_EQ(call("vault_remove", R"({"path":"out.md"})"), error(texts::outside));
    EXPECT_EQ(call("vault_stat", R"({"path":"dangling"})"), Answer("null"));
    EXPECT_EQ(call("vault_remove", R"({"path":"dangling"})"), Answer("null"));
    EXPECT_TRUE(fs::is_symlink(vault / "dangling"));
}

// The root is checked before the text: with no folder even a bad text reports the missing
// folder.
TEST_F(ConfineTest, RootComesBeforeTheText) {
    fs::remove(config_file());
    for (const char* path : {"../x", "", "/etc/passwd", "sib/secret.md"}) {
        EXPECT_EQ(under_test.resolve(path), result<ResolvedPath>(fail(ErrorKind::no_folder)))
            << path;
    }
}

// Textual refusals reach the page unchanged, and nothing is written for them.
TEST_F(ConfineTest, RefusedTextsWriteNothing) {
    for (const char* path : {"../outside/y.md", "/tmp/y.md", "./y.md", "a\\\\y.md", "c:/y.md"}) {
        EXPECT_EQ(
            call("vault_write_text", std::string("{\"path\":\"") + path + "\",\"text\":\"t\"}"),
            error(texts::not_allowed))
            << path;
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "outside" / "y.md"));
}

}  // namespace
}  // namespace halmo::vault::testing

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gtk.desktop_entry.hpp"

namespace shell::gtk {
namespace {

struct ParsedEntry {
    std::vector<std::string> exec;
    std::string mime_type;
    bool no_display = false;
    bool terminal = true;
    std::string type;
};

// Reads an entry the way GLib's desktop-entry code does: key-file string escapes first, then
// the Exec line's shell-style quoting.
ParsedEntry parse_with_glib(const std::string& text) {
    ParsedEntry parsed;
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(
        g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    EXPECT_NE(exec, nullptr);
    gchar** argv = nullptr;
    EXPECT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
    for (gchar** arg = argv; arg != nullptr && *arg != nullptr; ++arg) {
        parsed.exec.emplace_back(*arg);
    }
    gchar* mime = g_key_file_get_string(file, "Desktop Entry", "MimeType", nullptr);
    gchar* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
    parsed.mime_type = mime != nullptr ? mime : "";
    parsed.type = type != nullptr ? type : "";
    parsed.no_display = g_key_file_get_boolean(file, "Desktop Entry", "NoDisplay", nullptr);
    parsed.terminal = g_key_file_get_boolean(file, "Desktop Entry", "Terminal", nullptr);
    g_free(type);
    g_free(mime);
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);
    return parsed;
}

// The program path as the desktop reads it back must be the path on disk, whatever characters
// it holds; '%' comes back as the "%%" field code that the launcher turns into one '%'.
TEST(DesktopEntry, ExecPathSurvivesTheDesktopsUnquoting) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/halmo", "/usr/bin/halmo"},
        {"/home/me/My Apps/halmo", "/home/me/My Apps/halmo"},
        {"/tmp/say \"hi\"\\there/halmo", "/tmp/say \"hi\"\\there/halmo"},
        {"/opt/$HOME/`id`/halmo", "/opt/$HOME/`id`/halmo"},
        {"/opt/it's; a|b&c<d>*?#~(x)/halmo", "/opt/it's; a|b&c<d>*?#~(x)/halmo"},
        {"/opt/100%/halmo", "/opt/100%%/halmo"},
        {"/opt/tab\there/halmo", "/opt/tab\there/halmo"},
    };
    for (const auto& [path, expected] : cases) {
        const ParsedEntry entry = parse_with_glib(scheme_handler_entry("할모", path, "halmo"));
        ASSERT_EQ(entry.exec.size(), 2U) << path;
        EXPECT_EQ(entry.exec[0], expected);
        EXPECT_EQ(entry.exec[1], "%u");
    }
}

// The literal text for the two awkward characters follows the entry format's own examples:
// four backslashes for one backslash, and two before a quote.
TEST(DesktopEntry, QuotesWithTheFormatsEscapes) {
    EXPECT_EQ(quote_exec_argument("/a b/c"), "\"/a b/c\"");
    EXPECT_EQ(quote_exec_argument("/a\\b"), "\"/a\\\\\\\\b\"");
    EXPECT_EQ(quote_exec_argument("/a\"b"), "\"/a\\\\\"b\"");
    EXPECT_EQ(quote_exec_argument("/a$b"), "\"/a\\\\$b\"");
}

TEST(DesktopEntry, DeclaresAHiddenHandlerOfTheScheme) {
    const ParsedEntry entry =
        parse_with_glib(scheme_handler_entry("할모", "/usr/bin/halmo", "halmo"));
    EXPECT_EQ(entry.type, "Application");
    EXPECT_EQ(entry.mime_type, "x-scheme-handler/halmo;");
    EXPECT_TRUE(entry.no_display);
    EXPECT_FALSE(entry.terminal);
}

// The entry with the program's two actions passes the desktop's own validator, and GIO offers
// each action with its name and an Exec line that runs the program with the action's argument.
TEST(DesktopEntry, ActionsAreValidAndRunTheProgramWithTheirArgument) {
    const std::vector<Options::DesktopAction> actions = {
        {.id = "new-memo", .name = "새 메모", .argument = "--new-memo"},
        {.id = "quick-memo", .name = "빠른 메모", .argument = "--quick-memo"},
    };
    const std::string text = scheme_handler_entry("할모", "/opt/my apps/halmo", "halmo", actions);
    const std::string path = ::testing::TempDir() + "actions-test.desktop";
    { std::ofstream(path, std::ios::binary) << text; }
    int status = -1;
    gchar* output = nullptr;
    gchar* errors = nullptr;
    const std::string command = "desktop-file-validate '" + path + "'";
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), &output, &errors, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output << errors << text;
    g_free(output);
    g_free(errors);

    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
    for (const auto& action : actions) {
        const std::string group = "Desktop Action " + action.id;
        gchar* name = g_key_file_get_locale_string(file, group.c_str(), "Name", nullptr, nullptr);
        gchar* exec = g_key_file_get_string(file, group.c_str(), "Exec", nullptr);
        ASSERT_NE(exec, nullptr) << group;
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
        EXPECT_EQ(std::string(name), action.name);
        EXPECT_EQ((std::vector<std::string>(argv, argv + argc)),
                  (std::vector<std::string>{"/opt/my apps/halmo", action.argument}));
        g_strfreev(argv);
        g_free(exec);
        g_free(name);
    }
    g_key_file_free(file);
}

namespace fs = std::filesystem;

// A temporary tree of data folders and programs, removed afterwards. PATH holds its bin folder
// while the test runs, so that an entry may name a program without its folder.
class InstalledEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("desktop-entry-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        m_root = dir;
        g_free(dir);
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "usr");
        fs::create_directory_symlink(m_root / "usr", m_root / "usr-link");
        for (const char* name : {"bin/prog", "bin/other", "usr/prog"}) {
            std::ofstream(m_root / name) << "#!/bin/sh\n";
            fs::permissions(m_root / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "";
        setenv("PATH", ((m_root / "bin").string() + ":" + m_path).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", m_path.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path write_entry(const std::string& data_dir, const std::string& exec) {
        const fs::path entry = m_root / data_dir / "applications" / "app.test.desktop";
        fs::create_directories(entry.parent_path());
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test\nExec=" << exec
                             << "\n";
        return entry;
    }

    fs::path m_root;
    std::string m_path;
};

// The entry counts as the program's installed one exactly when the first data folder that holds
// the name launches this very file, by its path, through PATH or through a linked folder.
TEST_F(InstalledEntryTest, FindsTheEntryThatStartsThisProgram) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;  // data folder, Exec
        std::string executable;
        std::optional<std::string> found;  // the data folder whose entry is found
    };
    const std::string prog = (m_root / "bin/prog").string();
    const std::vector<Case> cases = {
        {"absolute path", {{"share", prog + " %u"}}, "bin/prog", "share"},
        {"quoted path", {{"share", "\"" + prog + "\" --new-memo"}}, "bin/prog", "share"},
        {"name found in PATH", {{"share", "prog %u"}}, "bin/prog", "share"},
        {"through a linked folder",
         {{"share", (m_root / "usr-link/prog").string()}},
         "usr/prog",
         "share"},
        {"another program", {{"share", (m_root / "bin/other").string()}}, "bin/prog", {}},
        {"a build's copy of the program", {{"share", prog}}, "usr/prog", {}},
        {"name not in PATH", {{"share", "missing-prog"}}, "bin/prog", {}},
        {"hidden by an earlier folder",
         {{"first", (m_root / "bin/other").string()}, {"second", prog}},
         "bin/prog",
         {}},
        {"in a later folder", {{"second", prog}}, "bin/prog", "second"},
        {"no entry", {}, "bin/prog", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_root / "first");
        fs::remove_all(m_root / "second");
        fs::remove_all(m_root / "share");
        for (const auto& [dir, exec] : c.entries) {
            (void)write_entry(dir, exec);
        }
        const std::vector<fs::path> dirs = {m_root / "first", m_root / "share", m_root / "second"};
        const auto found = installed_entry(dirs, "app.test.desktop", m_root / c.executable);
        if (c.found) {
            EXPECT_EQ(found, m_root / *c.found / "applications" / "app.test.desktop");
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}

// Only the entry that a run from a build wrote, unchanged, is recognised as such: an entry the
// user edited or wrote is not, whatever program it names.
TEST_F(InstalledEntryTest, RecognisesOnlyTheEntryARunWrote) {
    const fs::path entry = m_root / "data/applications/app.test.desktop";
    fs::create_directories(entry.parent_path());
    const auto write = [&](const std::string& text) { std::ofstream(entry) << text; };
    const std::string odd = (m_root / "it's \"a\" $build at 100%/prog").string();
    const std::vector<Options::DesktopAction> actions = {
        {.id = "new-memo", .name = "새 메모", .argument = "--new-memo"},
    };

    write(scheme_handler_entry("할모", odd, "halmo", actions));
    EXPECT_TRUE(is_scheme_handler_entry(entry, "할모", "halmo", actions));
    EXPECT_FALSE(is_scheme_handler_entry(entry, "할모", "halmo"));
    EXPECT_FALSE(is_scheme_handler_entry(entry, "할모", "other", actions));
    EXPECT_FALSE(is_scheme_handler_entry(entry, "Other", "halmo", actions));

    write(scheme_handler_entry("할모", odd, "halmo", actions) + "Categories=Office;\n");
    EXPECT_FALSE(is_scheme_handler_entry(entry, "할모", "halmo", actions));

    fs::remove(entry);
    EXPECT_FALSE(is_scheme_handler_entry(entry, "할모", "halmo", actions));
}

// The autostart entry as the program writes it, and as it finds one written by itself, by the
// user (an older hand copy, an edited one) or marked off by a desktop's tool.
TEST_F(InstalledEntryTest, TellsTheAutostartEntryThatStartsThisProgramFromTheOthers) {
    const fs::path entry = m_root / "config/autostart/app.test.desktop";
    fs::create_directories(entry.parent_path());
    const std::string odd = (m_root / "bin/it's \"a\" $build at 100%").string();
    std::ofstream(odd) << "#!/bin/sh\n";
    fs::permissions(odd, fs::perms::owner_all);
    const fs::path prog = m_root / "bin/prog";
    const std::string written = autostart_entry("할모", prog.string(), "--background", "app.test");
    const ParsedEntry parsed = parse_with_glib(written);
    EXPECT_EQ(parsed.exec, (std::vector<std::string>{prog.string(), "--background"}));
    EXPECT_EQ(parsed.type, "Application");
    EXPECT_FALSE(parsed.no_display) << "the desktop's list of start-up programs must show it";
    EXPECT_FALSE(parsed.terminal);
    // TryExec names the program itself, however odd its path, so that the desktop skips the
    // entry once the program is gone.
    for (const std::string& program : {prog.string(), odd, std::string(" lead\\ing\ttab")}) {
        SCOPED_TRACE(program);
        GKeyFile* file = g_key_file_new();
        const std::string text = autostart_entry("할모", program, "--background", "app.test");
        ASSERT_TRUE(
            g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
        gchar* try_exec = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
        EXPECT_EQ(std::string(try_exec != nullptr ? try_exec : "(none)"), program);
        g_free(try_exec);
        g_key_file_free(file);
    }

    struct Case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no file
        fs::path executable;
        LoginEntry expected;
    };
    const std::string header = "[Desktop Entry]\nType=Application\nName=할모\n";
    const std::vector<Case> cases = {
        {"none", std::nullopt, prog, {false, false, false}},
        {"the program's own", written, prog, {true, true, false}},
        {"written for another build", written, m_root / "usr/prog", {true, false, false}},
        {"odd characters in the path",
         autostart_entry("할모", odd, "--background", "app.test"),
         odd,
         {true, true, false}},
        {"the old hand copy through PATH",
         header + "Exec=prog --background\n",
         prog,
         {true, true, false}},
        {"without the argument", header + "Exec=prog\n", prog, {true, false, false}},
        {"with a link field", header + "Exec=prog --background %u\n", prog, {true, false, false}},
        {"another argument", header + "Exec=prog --quick-memo\n", prog, {true, false, false}},
        {"hidden by a desktop's tool", written + "Hidden=true\n", prog, {true, true, true}},
        {"Hidden=false", written + "Hidden=false\n", prog, {true, true, false}},
        {"turned off in GNOME's tool",
         header + "Exec=prog --background\nX-GNOME-Autostart-enabled=false\n",
         prog,
         {true, true, true}},
        {"hidden, nothing else", "[Desktop Entry]\nHidden=true\n", prog, {true, false, true}},
        {"not a desktop entry", "garbage\x01\n", prog, {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(entry);
        if (c.text) {
            std::ofstream(entry) << *c.text;
        }
        EXPECT_EQ(autostart_state(entry, c.executable, "--background"), c.expected);
    }
}

}  // namespace
}  // namespace shell::gtk

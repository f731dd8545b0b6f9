#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
}  // namespace shell::gtk

// The settings file on the real program: the quick memo's combination taken from it (pressed
// through XTEST as a user would) and changed while the program runs, a bad value that keeps the
// last good one, a held combination at start-up, the autostart entry, and `halmo --settings`.
#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "desktop.hpp"
#include "sni_host.hpp"

namespace e2e {
namespace {

using halmo_test::ItemAddress;
using halmo_test::MenuNode;
using halmo_test::SniHost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view quick_title = "빠른 메모";
constexpr std::string_view report_title = "할모 설정을 적용하지 못했어요";

class SettingsTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        auto connected = SniHost::connect(session->bus_address());
        ASSERT_TRUE(connected) << connected.error();
        host = std::move(*connected);
        ASSERT_TRUE(host->start_watcher());
    }
    void TearDown() override {
        host.reset();  // before the bus goes away with the session
        DesktopTest::TearDown();
    }

    [[nodiscard]] fs::path settings_file() const {
        return session->app_config_dir() / "settings.json";
    }
    [[nodiscard]] fs::path autostart_file() const {
        return session->config_home() / "autostart" / (std::string(app_id) + ".desktop");
    }

    // Saves the file as an editor that writes a new file and renames it over the old one does.
    void save(std::string_view text) const {
        const fs::path temporary = session->app_config_dir() / ".settings.json.swp";
        write_file(temporary, text);
        fs::rename(temporary, settings_file());
    }

    // The service, the notification stand-in, the program with its main window and another
    // program's window in front of it.
    void start(const std::vector<std::string>& args = {}) {
        session->start_service();
        services = std::make_unique<desk::Services>(*session, std::vector<std::string>{});
        ASSERT_TRUE(services->ready) << services->err();
        ASSERT_TRUE(session->start_halmo_window(args)) << "no main window";
        halmo = session->halmo();
        stand_in = std::make_unique<desk::StandIn>(*session);
        ASSERT_TRUE(stand_in->window() && stand_in->focus()) << "the stand-in took no focus";
    }

    // The label of the tray's quick-memo entry, as the panel reads it; empty when none.
    std::string quick_label() {
        if (!host->wait_for_registrations(1, 30s)) return {};
        const auto menu = host->menu(host->registrations().front());
        if (!menu) return {};
        for (const MenuNode& node : *menu) {
            if (node.label.starts_with(quick_title)) return node.label;
        }
        return {};
    }
    bool wait_for_label(std::string_view label, std::chrono::milliseconds timeout = 10s) {
        return halmo_test::pump_until([&] { return quick_label() == label; }, timeout);
    }

    // Presses the keys; whether the quick memo then shows within the time.
    bool opens_quick_memo(const std::string& keys, std::chrono::milliseconds timeout = 5s) {
        (void)x11::run("timeout 10 xdotool key " + keys);
        return x11::find_window(halmo->pid(), quick_title, timeout).has_value();
    }

    [[nodiscard]] std::size_t reports_said() const {
        std::size_t count = 0;
        for (const auto& line : services->lines("notify ")) {
            count += line.find(std::string(report_title)) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<SniHost> host;
    std::unique_ptr<desk::Services> services;
    std::unique_ptr<desk::StandIn> stand_in;
    Process* halmo = nullptr;
};

// The file names Ctrl+Alt+M: that combination opens the quick memo while another program is in
// front, Ctrl+Shift+Space does nothing (another program may take it), and the tray names it.
TEST_F(SettingsTest, TheFilesCombinationOpensTheQuickMemoAndTheDefaultDoesNot) {
    write_file(settings_file(), R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(wait_for_label("빠른 메모 (Ctrl+Alt+M)")) << quick_label();

    EXPECT_FALSE(opens_quick_memo("ctrl+shift+space", 2s)) << "the built-in combination is held";
    Process holder({HOTKEY_HOLDER}, session->environment(), session->root() / "holder.out",
                   session->root() / "holder.err");
    ASSERT_TRUE(wait_for([&] { return holder.out() == "grabbed\n" || !holder.running(); }, 10s));
    EXPECT_TRUE(holder.running()) << "Ctrl+Shift+Space is not free: " << holder.err();

    EXPECT_TRUE(opens_quick_memo("ctrl+alt+m")) << "the file's combination did not open it";
    EXPECT_EQ(halmo->err(), "");
}

// Changed while the program runs, the new combination is in force within a second or two (the
// tray says so), the old one is let go for another program, and null leaves none.
TEST_F(SettingsTest, AChangeWhileRunningTakesTheNewCombinationAndLetsTheOldGo) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_for_label("빠른 메모 (Ctrl+Shift+Space)")) << quick_label();

    const auto saved = std::chrono::steady_clock::now();
    save(R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    ASSERT_TRUE(wait_for_label("빠른 메모 (Ctrl+Alt+M)")) << quick_label();
    EXPECT_LT(std::chrono::steady_clock::now() - saved, 3s) << "the change took its time";

    Process holder({HOTKEY_HOLDER}, session->environment(), session->root() / "holder.out",
                   session->root() / "holder.err");
    ASSERT_TRUE(wait_for([&] { return holder.out() == "grabbed\n" || !holder.running(); }, 10s));
    EXPECT_TRUE(holder.running()) << "Ctrl+Shift+Space was not let go: " << holder.err();
    EXPECT_TRUE(opens_quick_memo("ctrl+alt+m")) << "the new combination did not open it";

    save(R"({"quick_memo_shortcut": null})");
    ASSERT_TRUE(wait_for_label("빠른 메모")) << quick_label();
    Process second({HOTKEY_HOLDER, "ctrl+alt+m"}, session->environment(),
                   session->root() / "second.out", session->root() / "second.err");
    ASSERT_TRUE(wait_for([&] { return second.out() == "grabbed\n" || !second.running(); }, 10s));
    EXPECT_TRUE(second.running()) << "Ctrl+Alt+M was not let go: " << second.err();
    EXPECT_EQ(halmo->err(), "");
}

// A bad value, and a combination that another program holds, change nothing: the combination
// in force keeps working, and each is said once on standard error and as a notification, naming
// the file and the member.
TEST_F(SettingsTest, ABadValueOrAHeldCombinationKeepsTheLastGoodOne) {
    write_file(settings_file(), R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_for_label("빠른 메모 (Ctrl+Alt+M)")) << quick_label();

    save(R"({"quick_memo_shortcut": "Ctrl+Alt+Spcae"})");
    ASSERT_TRUE(wait_for([&] { return reports_said() == 1; }, 10s)) << halmo->err();
    std::string err = halmo->err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_THAT(err, HasSubstr(settings_file().string() + ": \"quick_memo_shortcut\""));
    EXPECT_THAT(err, HasSubstr("\"Spcae\""));
    const std::string notice = services->lines("notify ").back();
    EXPECT_THAT(notice, HasSubstr(settings_file().string()));
    EXPECT_THAT(notice, HasSubstr("\"Spcae\""));
    EXPECT_EQ(quick_label(), "빠른 메모 (Ctrl+Alt+M)");

    Process holder({HOTKEY_HOLDER, "super+n"}, session->environment(),
                   session->root() / "holder.out", session->root() / "holder.err");
    ASSERT_TRUE(wait_for([&] { return holder.out() == "grabbed\n" || !holder.running(); }, 10s));
    ASSERT_TRUE(holder.running()) << holder.err();
    save(R"({"quick_memo_shortcut": "Super+N"})");
    ASSERT_TRUE(wait_for([&] { return reports_said() == 2; }, 10s)) << halmo->err();
    err = halmo->err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_THAT(err, HasSubstr("\"Super+N\""));
    EXPECT_THAT(err, HasSubstr("지금: Ctrl+Alt+M"));
    EXPECT_EQ(quick_label(), "빠른 메모 (Ctrl+Alt+M)");

    EXPECT_TRUE(opens_quick_memo("ctrl+alt+m")) << "the combination in force stopped working";
    EXPECT_TRUE(halmo->running());
}

// Another program holds Ctrl+Shift+Space at start-up: the start stops as before, and the message
// names the way out, which works: the file's other combination, and the program runs.
TEST_F(SettingsTest, AHeldCombinationAtStartUpNamesTheWayOut) {
    session->start_service();
    Process holder({HOTKEY_HOLDER}, session->environment(), session->root() / "holder.out",
                   session->root() / "holder.err");
    ASSERT_TRUE(wait_for([&] { return holder.out() == "grabbed\n" || !holder.running(); }, 10s));
    ASSERT_TRUE(holder.running()) << holder.err();

    Process& refused = session->start_halmo();
    const desk::Ending ending = desk::wait_without_window(refused);
    ASSERT_TRUE(ending.status) << "the program runs although the shortcut is taken";
    EXPECT_NE(*ending.status, 0);
    EXPECT_FALSE(ending.showed_window);
    const std::string err = refused.err();
    EXPECT_THAT(err, StartsWith("할모를 시작하지 못했습니다: Ctrl+Shift+Space"));
    EXPECT_THAT(err, HasSubstr(settings_file().string() + "의 \"quick_memo_shortcut\""));
    EXPECT_THAT(err, HasSubstr("halmo --settings"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    write_file(settings_file(), R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    ASSERT_TRUE(session->start_halmo_window()) << "the way out did not let the program start";
    halmo = session->halmo();
    EXPECT_TRUE(opens_quick_memo("ctrl+alt+m"));
}

// start_at_login writes the autostart entry that starts this program with --background, and
// removes it; an entry the user's desktop marked Hidden is left byte for byte, and said.
TEST_F(SettingsTest, TheAutostartEntryFollowsTheSettingAndHiddenIsRespected) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_FALSE(fs::exists(autostart_file())) << "written without being asked";

    save(R"({"start_at_login": true})");
    ASSERT_TRUE(wait_for([&] { return fs::exists(autostart_file()); }, 10s));
    const std::string entry = read_file(autostart_file());
    EXPECT_THAT(entry, HasSubstr("Exec=\"" + (fs::path(HALMO_BINARY_DIR) / "halmo-test").string() +
                                 "\" \"--background\"\n"));
    EXPECT_THAT(entry, HasSubstr("Type=Application\n"));
    EXPECT_EQ(std::system(("desktop-file-validate '" + autostart_file().string() + "'").c_str()),
              0);

    save(R"({"start_at_login": false})");
    ASSERT_TRUE(wait_for([&] { return !fs::exists(autostart_file()); }, 10s));

    // The desktop's tool turned it off; the program says so and leaves it.
    const std::string hidden = entry + "Hidden=true\n";
    write_file(autostart_file(), hidden);
    save(R"({"start_at_login": true})");
    ASSERT_TRUE(wait_for([&] { return reports_said() == 1; }, 10s)) << halmo->err();
    EXPECT_THAT(halmo->err(), HasSubstr(settings_file().string() + ": \"start_at_login\""));
    EXPECT_THAT(halmo->err(), HasSubstr(autostart_file().string()));
    EXPECT_EQ(read_file(autostart_file()), hidden);
    save(R"({"start_at_login": false})");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(read_file(autostart_file()), hidden) << "the user's mark was removed";

    // Started with the entry in place and nothing said in the file, the program leaves it.
    fs::remove(autostart_file());
    write_file(autostart_file(), entry);
    fs::remove(settings_file());
    halmo->signal(SIGTERM);
    ASSERT_EQ(halmo->wait(30s), 0) << halmo->err();
    ASSERT_TRUE(session->start_halmo_window());
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(read_file(autostart_file()), entry);
}

// `halmo --settings`, first or later, opens the file in the default text editor, written first
// with the defaults when it is missing; a first launch shows no main window.
TEST_F(SettingsTest, TheSettingsOptionOpensTheFileInTheTextEditor) {
    const fs::path edited = session->root() / "edited.txt";
    const fs::path script = session->root() / "editor.sh";
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + edited.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file(session->data_home() / "applications/e2e-editor.desktop",
               "[Desktop Entry]\nType=Application\nName=E2E editor\nNoDisplay=true\nExec=" +
                   script.string() + " %f\nMimeType=text/plain;\n");
    write_file(
        session->config_home() / "mimeapps.list",
        read_file(session->config_home() / "mimeapps.list") + "text/plain=e2e-editor.desktop\n");
    session->start_service();

    Process& first = session->start_halmo({"--settings"});
    ASSERT_TRUE(wait_for([&] { return fs::exists(edited); }, 30s)) << first.err();
    EXPECT_EQ(read_lines(edited), std::vector<std::string>{settings_file().string()});
    EXPECT_EQ(
        read_file(settings_file()),
        "{\n  \"quick_memo_shortcut\": \"Ctrl+Shift+Space\",\n  \"start_at_login\": null\n}\n");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(x11::visible_windows_of(first.pid()).empty()) << "a window was shown";

    write_file(settings_file(), R"({"quick_memo_shortcut": "F9"})");
    desk::Launches launches(*session);
    const std::vector<std::string> again{(fs::path(HALMO_BINARY_DIR) / "halmo-test").string(),
                                         "--settings"};
    EXPECT_EQ(launches.run(again), 0);
    ASSERT_TRUE(wait_for([&] { return read_lines(edited).size() == 2; }, 10s));
    EXPECT_EQ(read_file(settings_file()), R"({"quick_memo_shortcut": "F9"})");
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.err(), "");
}

}  // namespace
}  // namespace e2e

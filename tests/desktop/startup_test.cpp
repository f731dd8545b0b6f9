// Start-up faults on the real program: an unusable service address, no session bus, a
// configuration folder that cannot exist, and a compiled-in manifest that does not parse.
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "desktop.hpp"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class BadServiceAddressTest : public DesktopTest,
                              public ::testing::WithParamInterface<std::string> {};

// HALMO_URL from which no absolute URL results: start-up stops with a message headed
// "할모를 시작하지 못했습니다" that names HALMO_URL, a failure status, and no window.
TEST_P(BadServiceAddressTest, StopsWithAMessageNamingTheVariable) {
    session->start_service();
    Process& halmo = session->start_halmo({}, {{"HALMO_URL", GetParam()}});
    const desk::Ending ending = desk::wait_without_window(halmo);
    ASSERT_TRUE(ending.status) << "the program runs on";
    EXPECT_NE(*ending.status, 0);
    EXPECT_FALSE(ending.showed_window);
    EXPECT_THAT(halmo.err(), StartsWith("할모를 시작하지 못했습니다"));
    EXPECT_THAT(halmo.err(), HasSubstr("HALMO_URL"));
    EXPECT_EQ(halmo.out(), "");
    EXPECT_TRUE(session->service_log().empty()) << "a page was loaded";
}

INSTANTIATE_TEST_SUITE_P(Values, BadServiceAddressTest, ::testing::Values("", "///", "nope"),
                         [](const auto& param_info) {
                             return param_info.index == 0   ? std::string("Empty")
                                    : param_info.index == 1 ? std::string("SlashesOnly")
                                                            : std::string("BareWord");
                         });

using StartupTest = DesktopTest;

// The session bus address leads to a dead socket: the program starts anyway (the smoke test
// passes) and says once on standard error that single instance cannot be guaranteed.
TEST_F(StartupTest, RunsWithoutASessionBusAndSaysSoOnce) {
    session->start_service();
    const fs::path dead = session->root() / "no-bus";
    Process& halmo = session->start_halmo(
        {},
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dead.string()}, {"HALMO_SMOKE_TEST", "1"}});
    ASSERT_EQ(halmo.wait(60s), 0) << halmo.err();
    EXPECT_EQ(halmo.out(), "smoke ok http://127.0.0.1:47614/home\n");
    const std::string err = halmo.err();
    const std::string notice = "single instance cannot be guaranteed";
    const auto first = err.find(notice);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(notice, first + 1), std::string::npos) << "said more than once:\n" << err;
}

// XDG_CONFIG_HOME names a file, so the configuration folder cannot be made: the program still
// runs on its home page: vault_current answers null, vault_forget fails with the system's error
// text, and the file commands find no folder chosen.
TEST_F(StartupTest, RunsWhenTheConfigurationFolderCannotExist) {
    const fs::path not_a_folder = session->root() / "config-file";
    write_file(not_a_folder, "a file where a folder should be\n");
    session->start_service(std::string(inject_prelude) + std::string(invoke_prelude) + R"js(
if (location.pathname === '/home') {
  (async () => {
    const current = await outcome(invoke('vault_current', {}));
    const forget = await outcome(invoke('vault_forget', {}));
    const list = await outcome(invoke('vault_list', {}));
    report('vault ' + JSON.stringify({current, forget, list}));
  })();
}
)js");
    const auto window =
        session->start_halmo_window({}, {{"XDG_CONFIG_HOME", not_a_folder.string()}});
    ASSERT_TRUE(window) << "no main window";
    const auto answers = session->wait_for_report("vault ");
    ASSERT_TRUE(answers) << "the page reported nothing";
    EXPECT_EQ(*answers,
              "vault {\"current\":{\"value\":null},"
              "\"forget\":{\"error\":\"Not a directory (os error 20)\"},"
              "\"list\":{\"error\":\"보관함 폴더를 먼저 골라 주세요.\"}}");
    Process& halmo = *session->halmo();
    EXPECT_TRUE(halmo.running());
    halmo.signal(SIGTERM);
    EXPECT_EQ(halmo.wait(30s), 0) << halmo.err();
    EXPECT_TRUE(fs::is_regular_file(not_a_folder));
}

// A program whose compiled-in manifest does not parse ends with status 101 and exactly one line
// on standard error, before any window.
TEST_F(StartupTest, AnUnreadableManifestEndsWithStatus101) {
    session->start_service();
    Process halmo({BROKEN_MANIFEST_PROGRAM}, session->environment(), session->root() / "broken.out",
                  session->root() / "broken.err");
    const desk::Ending ending = desk::wait_without_window(halmo);
    ASSERT_TRUE(ending.status) << "the program runs on";
    EXPECT_EQ(*ending.status, 101);
    EXPECT_FALSE(ending.showed_window);
    const std::string err = halmo.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
    EXPECT_EQ(halmo.out(), "");
    EXPECT_TRUE(session->service_log().empty()) << "a page was loaded";
}

}  // namespace
}  // namespace e2e

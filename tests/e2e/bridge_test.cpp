// The command bridge with the access policy, end to end: the service's page in the main window
// reaches the vault; a page of another origin inside it does not; the folder picker answers later.
#include <string>

#include "harness.hpp"

namespace e2e {
namespace {

using BridgeTest = DesktopTest;

// The home page calls vault_current and vault_write_text into a vault chosen beforehand, then
// embeds http://localhost:47614/frame, another origin, whose own call must be refused with
// "not allowed" and leave no file behind.
TEST_F(BridgeTest, TheServicePageReachesTheVaultAndAForeignFrameDoesNot) {
    const fs::path vault = session->root() / "vault";
    session->choose_vault(vault);
    session->start_service(std::string(inject_prelude) + std::string(invoke_prelude) + R"js(
if (location.pathname === '/home') {
  (async () => {
    const current = await outcome(invoke('vault_current', {}));
    const written = await outcome(invoke('vault_write_text', {path: 'e2e/note.md', text: '안녕\n'}));
    report('main ' + JSON.stringify({current, written}));
    const frame = document.createElement('iframe');
    frame.src = 'http://localhost:47614/frame';
    document.body.append(frame);
  })();
}
if (location.pathname === '/frame') {
  (async () => {
    let result;
    try {
      await invoke('vault_write_text', {path: 'frame.md', text: 'from the frame'});
      result = 'resolved';
    } catch (error) {
      result = 'rejected ' + (error && error.message ? error.message : String(error));
    }
    report('frame ' + location.origin + ' ' + result);
  })();
}
)js");
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";

    const auto main = session->wait_for_report("main ");
    ASSERT_TRUE(main) << "the home page reported nothing";
    // "안녕\n" is seven bytes of UTF-8; the modification time is whatever the disk says.
    EXPECT_NE(main->find(R"("current":{"value":")" + vault.string() + "\"}"), std::string::npos)
        << *main;
    EXPECT_NE(main->find(R"("written":{"value":{"mtime":)"), std::string::npos) << *main;
    EXPECT_NE(main->find(R"("size":7}})"), std::string::npos) << *main;
    EXPECT_EQ(read_file(vault / "e2e/note.md"), "안녕\n");

    EXPECT_EQ(session->wait_for_report("frame "),
              "frame http://localhost:47614 rejected not allowed");
    EXPECT_FALSE(fs::exists(vault / "frame.md"));
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(vault), {}), 2)
        << "the vault holds more than e2e/ and e2e/note.md";
}

// vault_pick, the one command that answers later: the page's call opens the folder picker, a
// window of the program's own; Escape cancels it, the call resolves with null and nothing is
// remembered.
TEST_F(BridgeTest, ACancelledFolderPickAnswersNull) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1000);
    report('picking');
    window.halmoDesktop.invoke('vault_pick', {}).then(
        (value) => report('answer ' + JSON.stringify(value)),
        (error) => report('answer failed ' + error));
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("picking"));

    std::optional<x11::Window> picker;
    ASSERT_TRUE(wait_for(
        [&] {
            for (x11::Window w : x11::visible_windows_of(session->halmo()->pid())) {
                if (w != *window) picker = w;
            }
            return picker.has_value();
        },
        15s))
        << "no folder picker appeared";
    EXPECT_FALSE(session->wait_for_report("answer", 0ms)) << "answered before the user did";

    ASSERT_TRUE(x11::activate(*picker));
    x11::key("Escape");
    EXPECT_EQ(session->wait_for_report("answer"), "answer null");
    EXPECT_TRUE(wait_for([&] { return !x11::is_viewable(*picker); }, 5s)) << "the picker stayed";
    EXPECT_FALSE(fs::exists(session->app_config_dir() / "vault.json"));
}

}  // namespace
}  // namespace e2e

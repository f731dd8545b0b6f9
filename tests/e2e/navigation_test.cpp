// Navigation from the service's page, end to end: foreign links go to the desktop's default
// handlers and the window stays; the Google sign-in link starts the desktop sign-in; a new-window
// link opens no window of the program's; confirm() asks through a dialog of its own.
#include <gmock/gmock.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

using NavigationTest = DesktopTest;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::Contains;
using ::testing::StartsWith;

// The page clicks, one after the other, links that must leave the program (each handed to the
// fake default handler exactly as written) and then its own "Google로 로그인" link, which must
// hand the desktop sign-in start to the browser instead; the page itself never changes.
TEST_F(NavigationTest, ForeignLinksAndTheSignInGoToTheDefaultHandlers) {
    const std::vector<std::string> foreign = {
        "https://example.org/x",
        "https://example.org/x?q=%ED%95%A0&r=1#part",
        "http://127.0.0.1:47615/home",  // the service's host on another port is another origin
        "mailto:someone@example.org?subject=hi",
        "tel:+82-10-1234-5678",
    };
    std::string links = "[";
    for (const auto& url : foreign) links += "'" + url + "',";
    links += "]";
    session->start_service(std::string(inject_prelude) + "const links = " + links + ";\n" + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(300);
    for (const href of links) {
      const a = document.createElement('a');
      a.href = href;
      document.body.append(a);
      a.click();
      await sleep(400);
    }
    document.querySelector('a[href="/api/auth/google"]').click();
    await sleep(1500);
    report('still ' + location.href);
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";

    std::vector<std::string> expected = foreign;
    expected.push_back("http://127.0.0.1:47614/api/auth/desktop/start");
    EXPECT_TRUE(wait_for([&] { return session->opened_urls().size() >= expected.size(); }, 30s));
    EXPECT_THAT(session->opened_urls(), ElementsAreArray(expected));
    EXPECT_EQ(session->wait_for_report("still "), "still http://127.0.0.1:47614/home");
    EXPECT_THAT(session->service_log(), Not(Contains(StartsWith("GET /api/auth/google"))));
    EXPECT_EQ(x11::visible_windows_of(session->halmo()->pid()).size(), 1U);
}

// A target="_blank" link to an https address, activated from the keyboard as a user would: the
// address goes to the default browser and the program opens no second window.
TEST_F(NavigationTest, ANewWindowLinkGoesToTheBrowserWithoutAWindow) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    // After the page's own start-up, which puts the focus into its editor.
    await sleep(1500);
    const a = document.createElement('a');
    a.href = 'https://example.org/blank?x=1';
    a.target = '_blank';
    a.textContent = 'blank';
    document.body.prepend(a);
    a.focus();
    report('focused ' + (document.activeElement === a));
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_EQ(session->wait_for_report("focused "), "focused true");
    ASSERT_TRUE(x11::activate(*window));
    x11::key("Return");

    EXPECT_TRUE(wait_for([&] { return !session->opened_urls().empty(); }, 15s));
    EXPECT_THAT(session->opened_urls(), ElementsAreArray({"https://example.org/blank?x=1"}));
    // A window that was about to open would have shown by now.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(x11::visible_windows_of(session->halmo()->pid()).size(), 1U);
}

// The page asks confirm("삭제할까요?"): a dialog window appears, Escape answers Cancel, and the
// page gets false.
TEST_F(NavigationTest, ConfirmAsksThroughADialogAndEscapeCancels) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1000);
    report('asking');
    await sleep(200);
    // Awaited, in case the answer comes as a promise.
    const answer = await Promise.resolve(confirm('삭제할까요?'));
    report('confirm ' + answer);
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("asking"));

    const pid_t pid = session->halmo()->pid();
    std::optional<x11::Window> dialog;
    ASSERT_TRUE(wait_for([&] {
        for (x11::Window w : x11::visible_windows_of(pid)) {
            if (w != *window) dialog = w;
        }
        return dialog.has_value();
    }, 15s)) << "no dialog window appeared";
    EXPECT_TRUE(session->reports().size() == 1U) << "confirm() returned before an answer";

    ASSERT_TRUE(x11::activate(*dialog));
    x11::key("Escape");
    EXPECT_EQ(session->wait_for_report("confirm "), "confirm false");
    EXPECT_TRUE(wait_for([&] { return !x11::is_viewable(*dialog); }, 5s)) << "the dialog stayed";
}

}  // namespace
}  // namespace e2e

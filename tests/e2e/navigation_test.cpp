// Navigation from the service's page, end to end: foreign links go to the desktop's default
// handlers and the window stays; the Google sign-in link starts the desktop sign-in; a new-window
// link opens no window of the program's; confirm() waits for the user's answer.
#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

// A small site of another origin on 127.0.0.1:47615, serving the folder; its request log (one line
// per request, unbuffered) is the session's site.err. Null when it did not start.
std::unique_ptr<Process> start_other_site(Session& session, const fs::path& site) {
    auto other = std::make_unique<Process>(
        std::vector<std::string>{"python3", "-u", "-m", "http.server", "47615", "--bind",
                                 "127.0.0.1", "--directory", site.string()},
        session.environment(), session.root() / "site.out", session.root() / "site.err");
    const bool serving = wait_for(
        [&] {
            return read_file(session.root() / "site.err").find("Serving") != std::string::npos ||
                   read_file(session.root() / "site.out").find("Serving") != std::string::npos;
        },
        10s);
    return serving ? std::move(other) : nullptr;
}

using NavigationTest = DesktopTest;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;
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

// The page clicks links whose addresses keep quotes, spaces and a backslash in their path, as the
// URL parser leaves them in mailto and tel addresses. Each reaches the handler as one argument,
// with those characters percent-encoded: the address a handler's command line or script cannot
// split or end early.
TEST_F(NavigationTest, AHandedOutAddressReachesItsHandlerAsOneArgument) {
    session->start_service(std::string(inject_prelude) + R"js(
const links = ['mailto:other@example.test"-x"y', 'mailto:a@example.test --injected-option /c',
               'mailto:b@example.test\\', 'tel:+82 10"1234'];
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
    report('clicked');
  });
}
)js");
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    const std::vector<std::string> expected = {
        "mailto:other@example.test%22-x%22y",
        "mailto:a@example.test%20--injected-option%20/c",
        "mailto:b@example.test%5C",
        "tel:+82%2010%221234",
    };
    ASSERT_TRUE(session->wait_for_report("clicked"));
    EXPECT_TRUE(wait_for([&] { return session->opened_urls().size() >= expected.size(); }, 15s));
    EXPECT_THAT(session->opened_urls(), ElementsAreArray(expected));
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

// The service's page embeds a frame of another origin (a small site on another port), frames of
// schemes a frame may not show, moves a frame to another site and asks for a new window from a
// timer, none of it a user's gesture. The foreign frame loads in place (its own page reports
// back), nothing is handed to the default handlers, and the page stays where it is.
TEST_F(NavigationTest, FramesLoadInPlaceAndOpenNothingOutside) {
    const fs::path site = session->root() / "site";
    write_file(site / "frame.html",
               "<!doctype html><script>fetch('http://127.0.0.1:47614/report', {method: 'POST', "
               "mode: 'no-cors', body: 'frame ' + location.href});</script>");
    const auto other = start_other_site(*session, site);
    ASSERT_TRUE(other) << "the other site did not start";
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    const frame = (src) => {
      const f = document.createElement('iframe');
      f.src = src;
      document.body.append(f);
      return f;
    };
    frame('http://127.0.0.1:47615/frame.html');
    frame('mailto:someone@example.org');
    frame('tel:+82-10-1234-5678');
    frame('file:///etc/hostname');
    const moving = frame('about:blank');
    await sleep(300);
    moving.src = 'https://example.org/elsewhere';
    window.open('https://example.org/popup', '_blank');
    await sleep(2500);
    report('still ' + location.href);
  });
}
)js");
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";

    EXPECT_EQ(session->wait_for_report("frame "), "frame http://127.0.0.1:47615/frame.html");
    EXPECT_EQ(session->wait_for_report("still "), "still http://127.0.0.1:47614/home");
    EXPECT_THAT(session->opened_urls(), ElementsAreArray(std::vector<std::string>{}));
    EXPECT_EQ(x11::visible_windows_of(session->halmo()->pid()).size(), 1U);
}

// A page's ways of sending the window to another site, with a second loopback server standing in
// for that site and writing down every request it gets. Whatever the way, the window's own page
// fetches nothing there: the default handler gets the address exactly once for the page's own
// navigations (the navigation policy hands them out with or without a gesture), nothing for a new
// window asked without a gesture, and a frame of the site loads in place with nothing handed out.
struct ForeignCase {
    const char* name;
    const char* path;    // on the foreign site
    const char* action;  // script run by the service's page, with `target` the foreign address
    bool gesture;        // the action leaves a focused link for the user's Return key
    int opened;          // times the default handler gets the address
    bool frame_loads;    // the site's frame reports from inside the page
    // GoogleTest names the case in its output by this, not by the bytes of the struct.
    friend void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }
};

class ForeignNavigationTest : public DesktopTest,
                              public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignNavigationTest, NothingIsFetchedForTheWindowAndEachAddressOpensOnce) {
    const ForeignCase& c = GetParam();
    const fs::path site = session->root() / "site";
    write_file(site / "frame.html",
               "<!doctype html><script>fetch('http://127.0.0.1:47614/report', {method: 'POST', "
               "mode: 'no-cors', body: 'frame ' + location.href});</script>");
    write_file(site / "page.html", "<!doctype html><title>foreign</title>");
    const auto other = start_other_site(*session, site);
    ASSERT_TRUE(other) << "the other site did not start";
    const std::string target = std::string("http://127.0.0.1:47615") + c.path;
    session->start_service(std::string(inject_prelude) + "const target = '" + target + "';\n" +
                           R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    // After the page's own start-up, which puts the focus into its editor.
    await sleep(1500);
)js" + c.action + R"js(
    await sleep(2500);
    report('still ' + location.href);
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    if (c.gesture) {
        ASSERT_EQ(session->wait_for_report("focused "), "focused true");
        ASSERT_TRUE(x11::activate(*window));
        x11::key("Return");
    }
    EXPECT_EQ(session->wait_for_report("still "), "still http://127.0.0.1:47614/home");
    if (c.frame_loads) {
        EXPECT_EQ(session->wait_for_report("frame "), "frame " + target);
    }
    (void)wait_for([&] { return session->opened_urls().size() >= std::size_t(c.opened); }, 10s);
    // An address handed out twice would follow the first within this pause.
    std::this_thread::sleep_for(1s);
    const auto opened = session->opened_urls();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), target), c.opened);
    EXPECT_EQ(opened.size(), static_cast<std::size_t>(c.opened));
    if (!c.frame_loads) {
        EXPECT_EQ(read_file(session->root() / "site.err").find(std::string("GET ") + c.path),
                  std::string::npos)
            << "the foreign site was asked for the window's page:\n"
            << read_file(session->root() / "site.err");
    }
    EXPECT_EQ(x11::visible_windows_of(session->halmo()->pid()).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ForeignNavigationTest,
    ::testing::Values(ForeignCase{"TimerLocation", "/page.html?timer",
                                  "setTimeout(() => { location.href = target; }, 0);", false, 1,
                                  false},
                      ForeignCase{"ScriptedClick", "/page.html?click",
                                  "const a = document.createElement('a'); a.href = target; "
                                  "document.body.append(a); a.click();",
                                  false, 1, false},
                      ForeignCase{"WindowOpenWithoutGesture", "/page.html?popup",
                                  "window.open(target, '_blank');", false, 0, false},
                      ForeignCase{"GestureOnLink", "/page.html?gesture",
                                  "const a = document.createElement('a'); a.href = target; "
                                  "a.textContent = 'foreign'; document.body.prepend(a); a.focus(); "
                                  "report('focused ' + (document.activeElement === a));",
                                  true, 1, false},
                      ForeignCase{"Frame", "/frame.html",
                                  "const f = document.createElement('iframe'); f.src = target; "
                                  "document.body.append(f);",
                                  false, 0, true}),
    [](const ::testing::TestParamInfo<ForeignCase>& param) { return param.param.name; });

// The page asks confirm("삭제할까요?") twice. Each call waits for the user's answer, shown as a
// dialog inside the window (WebKit's own, no second window): Escape answers Cancel (false), Return
// answers OK (true).
TEST_F(NavigationTest, ConfirmWaitsForTheUsersAnswer) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1000);
    for (const round of ['first', 'second']) {
      report('asking ' + round);
      await sleep(200);
      // Awaited, in case the answer comes as a promise.
      const answer = await Promise.resolve(confirm('삭제할까요?'));
      report('answer ' + round + ' ' + answer);
    }
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    const struct {
        const char* round;
        const char* key;
        const char* answer;
    } rounds[] = {{"first", "Escape", "false"}, {"second", "Return", "true"}};
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.round);
        ASSERT_TRUE(session->wait_for_report(std::string("asking ") + r.round));
        // Unanswered, confirm() must still be waiting.
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(session->wait_for_report(std::string("answer ") + r.round, 0ms))
            << "confirm() returned without an answer";
        ASSERT_TRUE(x11::activate(*window));
        x11::key(r.key);
        EXPECT_EQ(session->wait_for_report(std::string("answer ") + r.round),
                  std::string("answer ") + r.round + " " + r.answer);
    }
    EXPECT_EQ(x11::visible_windows_of(session->halmo()->pid()).size(), 1U);
}

}  // namespace
}  // namespace e2e

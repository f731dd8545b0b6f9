// What a web-app window does beside showing the page, end to end on the demo service: zoom kept
// across starts, finding in the page, printing, downloads, the page's notifications, the dark
// style and the context menu.
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"

namespace e2e {
namespace {

using WindowTest = DesktopTest;
using desk::Services;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// The reports that start with the prefix, in order, once there are at least `count` of them.
std::vector<std::string> wait_for_reports(Session& session, std::string_view prefix,
                                          std::size_t count,
                                          std::chrono::milliseconds timeout = 20s) {
    std::vector<std::string> found;
    (void)wait_for(
        [&] {
            found.clear();
            for (const auto& body : session.reports()) {
                if (body.starts_with(prefix)) found.push_back(body.substr(prefix.size()));
            }
            return found.size() >= count;
        },
        timeout);
    return found;
}

// Ctrl+= zooms the page in one step, which narrows its CSS pixel width by that factor; the level
// is in place again at the next start, and Ctrl+0 returns to the full width.
TEST_F(WindowTest, ZoomChangesTheCssWidthAndIsKeptAcrossStarts) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', () => report('width ' + window.innerWidth));
  window.addEventListener('resize', () => report('width ' + window.innerWidth));
}
)js");
    const auto first = session->start_halmo_window();
    ASSERT_TRUE(first) << "no main window";
    auto widths = wait_for_reports(*session, "width ", 1);
    ASSERT_EQ(widths.size(), 1U);
    const int full = std::stoi(widths[0]);
    ASSERT_TRUE(x11::activate(*first));
    x11::key("ctrl+equal");
    widths = wait_for_reports(*session, "width ", 2);
    ASSERT_EQ(widths.size(), 2U) << "the page saw no zoom";
    const int zoomed = std::stoi(widths[1]);
    EXPECT_NEAR(zoomed, full / 1.1, 1.5);

    session->halmo()->signal(SIGTERM);
    ASSERT_TRUE(session->halmo()->wait(15s)) << "SIGTERM did not end the program";
    EXPECT_THAT(read_file(session->app_config_dir() / ".window-zoom.json"),
                ::testing::HasSubstr("\"main\": 1.1"));

    const auto second = session->start_halmo_window();
    ASSERT_TRUE(second) << "no main window at the second start";
    widths = wait_for_reports(*session, "width ", 3);
    ASSERT_EQ(widths.size(), 3U);
    EXPECT_EQ(std::stoi(widths[2]), zoomed);
    ASSERT_TRUE(x11::activate(*second));
    x11::key("ctrl+0");
    widths = wait_for_reports(*session, "width ", 4);
    ASSERT_EQ(widths.size(), 4U);
    EXPECT_EQ(std::stoi(widths[3]), full);
}

// Pixels of the spelling marks that WebKit draws under a misspelt word (red dots, anti-aliased
// on white) in a rectangle of the screen, read from a screenshot.
int spelling_mark_pixels(const fs::path& png, const x11::Geometry& area) {
    const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                             std::to_string(area.x) + "+" + std::to_string(area.y);
    int status = 0;
    const std::string text = x11::run("convert '" + png.string() + "' -crop " + crop +
                                          " +repage -depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}'",
                                      &status);
    int marks = 0;
    std::istringstream in(text);
    for (std::string hex; std::getline(in, hex);) {
        const int red = std::stoi(hex.substr(1, 2), nullptr, 16);
        const int green = std::stoi(hex.substr(3, 2), nullptr, 16);
        const int blue = std::stoi(hex.substr(5, 2), nullptr, 16);
        if (red >= 0xf0 && green <= 0xc0 && std::abs(green - blue) <= 8) ++marks;
    }
    return marks;
}

// Whether the process has the spell checker's dictionary library loaded, which happens when
// WebKit is given the languages.
bool has_spell_checker(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/maps").find("libhunspell") !=
           std::string::npos;
}

// Text fields are checked against the Korean dictionary in both windows, but the dictionaries
// are loaded only when a checked field first takes the focus: a page that is only shown loads
// none. A correct word gets no mark; a misspelt one does, in the main window and the quick memo.
TEST_F(WindowTest, SpellCheckingLoadsAtTheFirstFocusAndMarksMisspeltWordsInBothWindows) {
    // A checked field over the top left of the page, on a white ground with nothing red in it.
    session->start_service(std::string(inject_prelude) + R"js(
window.addEventListener('load', () => {
  const field = document.createElement('textarea');
  field.spellcheck = true;
  field.style.cssText = 'position: fixed; left: 0; top: 0; width: 480px; height: 90px; margin: 0;' +
      'border: 0; outline: none; background: white; color: black; font-size: 28px; z-index: 2147483647';
  document.body.appendChild(field);
  field.addEventListener('focus', () => report((location.search ? 'quick' : 'main') + ' focused'));
  report((location.search ? 'quick' : 'main') + ' ready');
});
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("main ready"));
    const pid_t pid = session->halmo()->pid();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(has_spell_checker(pid)) << "the dictionaries were loaded before any focus";

    // Types the words into the field of the window (clicked first) and counts the marks.
    const auto type_and_count = [&](x11::Window target, std::string_view kind,
                                    const std::string& words, int at_least) {
        const auto area = x11::geometry(target);
        if (!area) return -1;
        (void)x11::activate(target);
        (void)x11::run("xdotool mousemove " + std::to_string(area->x + 100) + " " +
                       std::to_string(area->y + 40) + " click 1");
        (void)session->wait_for_report(std::string(kind) + " focused", 10s);
        (void)x11::run("xdotool type --delay 80 '" + words + "'");
        const fs::path png = session->root() / (std::string(kind) + "-spelling.png");
        int marks = -1;
        (void)wait_for(
            [&] {
                marks = x11::screenshot(png)
                            ? spelling_mark_pixels(png, {area->x, area->y, 480, 90})
                            : -1;
                return marks >= at_least;
            },
            at_least > 0 ? 10s : 2s);
        return marks;
    };
    EXPECT_EQ(type_and_count(*window, "main", "메모를 ", 1), 0) << "a correct word was marked";
    EXPECT_TRUE(has_spell_checker(pid)) << "no dictionary after the first focus";
    EXPECT_GT(type_and_count(*window, "main", "메모릏 ", 10), 10) << "no mark in the main window";

    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    const auto quick = x11::find_window(pid, "빠른 메모");
    ASSERT_TRUE(quick) << "no quick memo";
    ASSERT_TRUE(session->wait_for_report("quick ready"));
    EXPECT_GT(type_and_count(*quick, "quick", "갑니댜 ", 10), 10) << "no mark in the quick memo";
}

// Ctrl+F opens the find bar over the page; Enter and Shift+Enter move the page's selection to the
// next and previous match, and Escape gives the keys back to the page's own field.
TEST_F(WindowTest, FindMovesThroughTheMatchesAndEscapeReturnsToThePage) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1500);  // after the page's own start-up, which moves the focus
    const box = document.createElement('div');
    box.innerHTML = '<p id="m1">needle one</p><p id="m2">a Needle two</p>' +
                    '<p id="m3">needle three</p><input id="probe">';
    document.body.prepend(box);
    const probe = document.getElementById('probe');
    probe.addEventListener('keydown', (e) => {
      if (e.key !== 'Control' && e.key !== 'Shift') report('key ' + e.key);
    });
    probe.focus();
    let last = '';
    setInterval(() => {
      const node = window.getSelection().anchorNode;
      const id = node ? (node.nodeType === 1 ? node : node.parentElement).id : '';
      if (id && id !== last) { last = id; report('at ' + id); }
    }, 100);
    report('ready');
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("ready"));
    ASSERT_TRUE(x11::activate(*window));
    x11::key("ctrl+f");
    std::this_thread::sleep_for(500ms);
    (void)x11::run("xdotool type --delay 60 needle");
    auto places = wait_for_reports(*session, "at ", 1);
    ASSERT_EQ(places.size(), 1U) << "the search selected nothing";
    EXPECT_EQ(places[0], "m1");
    x11::key("Return");
    places = wait_for_reports(*session, "at ", 2);
    ASSERT_EQ(places.size(), 2U);
    EXPECT_EQ(places[1], "m2");
    x11::key("Return");
    places = wait_for_reports(*session, "at ", 3);
    ASSERT_EQ(places.size(), 3U);
    EXPECT_EQ(places[2], "m3");
    x11::key("shift+Return");
    places = wait_for_reports(*session, "at ", 4);
    ASSERT_EQ(places.size(), 4U);
    EXPECT_EQ(places[3], "m2");
    EXPECT_THAT(session->reports(), Not(Contains(StartsWith("key "))))
        << "the page got keys typed into the find bar";
    if (const char* shots = std::getenv("HALMO_SCREENSHOTS")) {
        (void)x11::screenshot(fs::path(shots) / "find-bar.png");
    }

    x11::key("Escape");
    std::this_thread::sleep_for(300ms);
    x11::key("z");
    EXPECT_EQ(session->wait_for_report("key "), "key z");
}

// Ctrl+P and the page's window.print() both open the desktop's print dialog for the page.
TEST_F(WindowTest, CtrlPAndThePagesPrintOpenThePrintDialog) {
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1500);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'q') { report('printing'); window.print(); }
    }, true);
    report('ready');
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("ready"));
    const pid_t pid = session->halmo()->pid();
    for (const char* keys : {"q", "ctrl+p", "q"}) {
        ASSERT_TRUE(x11::activate(*window));
        x11::key(keys);
        EXPECT_TRUE(wait_for([&] { return x11::visible_windows_of(pid).size() == 2; }, 15s))
            << "no print dialog after " << keys;
        x11::key("Escape");
        EXPECT_TRUE(wait_for([&] { return x11::visible_windows_of(pid).size() == 1; }, 10s))
            << "the print dialog stayed after " << keys;
    }
}

// A page's download lands in the user's download folder (a private one here) under the plain
// name that is left of the page's suggestion, with the page's bytes; the second one gets a
// numbered name. Each is told through the desktop's notification service, and a click on the
// notice opens the folder.
TEST_F(WindowTest, DownloadsLandInTheDownloadFolderAndAreTold) {
    const fs::path folder = session->home() / "받은 파일";
    write_file(session->config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/받은 파일\"\n");
    // The fake handler also stands for the file manager.
    write_file(session->data_home() / "applications/e2e-folder.desktop",
               "[Desktop Entry]\nType=Application\nName=E2E folder\nNoDisplay=true\nExec=" +
                   (session->root() / "handler.sh").string() + " %u\nMimeType=inode/directory;\n");
    write_file(session->config_home() / "mimeapps.list",
               read_file(session->config_home() / "mimeapps.list") +
                   "inode/directory=e2e-folder.desktop\n");
    Services services(*session, {});
    ASSERT_TRUE(services.ready) << services.err();
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1000);
    const bytes = new Uint8Array([0xED, 0x95, 0xA0, 0x0A, 0x00, 0xFF, 0x41]);
    for (let i = 0; i < 2; ++i) {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
      a.download = '../../.메모.bin';
      document.body.append(a);
      a.click();
      await sleep(2000);
    }
    report('done');
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("done", 30s));
    const std::string bytes("\xED\x95\xA0\x0A\x00\xFF\x41", 7);
    EXPECT_TRUE(wait_for([&] { return services.lines("notify ").size() >= 2; }, 15s));
    EXPECT_EQ(read_file(folder / "메모.bin"), bytes);
    EXPECT_EQ(read_file(folder / "메모 (1).bin"), bytes);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("메모.bin", "메모 (1).bin"));
    EXPECT_FALSE(fs::exists(session->root() / ".메모.bin"));
    EXPECT_FALSE(fs::exists(session->home() / ".메모.bin"));

    const auto notices = services.lines("notify ");
    ASSERT_EQ(notices.size(), 2U);
    EXPECT_THAT(notices[0],
                ::testing::HasSubstr("|다운로드를 마쳤어요|메모.bin\\n" + folder.string() + "|"));
    EXPECT_THAT(notices[1], ::testing::HasSubstr("|다운로드를 마쳤어요|메모 (1).bin\\n"));
    EXPECT_THAT(notices[1], ::testing::HasSubstr("default"));

    services.signal(SIGUSR2);
    EXPECT_TRUE(wait_for([&] { return !session->opened_urls().empty(); }, 10s));
    EXPECT_THAT(session->opened_urls(), ::testing::ElementsAre(folder.string()));
}

// A download that cannot be saved (the download folder's name is taken by a file) is told as
// failed, and nothing is written anywhere else.
TEST_F(WindowTest, ADownloadThatCannotBeSavedIsToldAsFailed) {
    write_file(session->home() / "Downloads-file", "not a folder");
    write_file(session->config_home() / "user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"$HOME/Downloads-file\"\n");
    Services services(*session, {});
    ASSERT_TRUE(services.ready) << services.err();
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(1000);
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['x']));
    a.download = 'note.txt';
    document.body.append(a);
    a.click();
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(wait_for([&] { return !services.lines("notify ").empty(); }, 20s));
    EXPECT_THAT(services.lines("notify "),
                ::testing::ElementsAre(::testing::HasSubstr("|다운로드하지 못했어요|note.txt|")));
    EXPECT_EQ(read_file(session->home() / "Downloads-file"), "not a folder");
    EXPECT_FALSE(fs::exists(session->home() / "note.txt"));
}

// The service's page may show notifications without asking; a frame of another origin inside
// it is refused, and its notice never reaches the desktop. A click on the service's notice
// brings the hidden main window back.
TEST_F(WindowTest, OnlyTheServiceMayNotifyAndAClickShowsTheMainWindow) {
    Services services(*session, {});
    ASSERT_TRUE(services.ready) << services.err();
    session->start_service(std::string(inject_prelude) + R"js(
if (location.hostname === 'localhost') {
  (async () => {
    const answer = await Notification.requestPermission();
    report('foreign ' + answer);
    try { new Notification('남의 알림', {body: 'foreign'}); } catch (e) {}
  })();
} else if (location.pathname === '/home') {
  window.addEventListener('load', async () => {
    await sleep(500);
    report('service ' + Notification.permission);
    const frame = document.createElement('iframe');
    frame.src = 'http://localhost:47614/home';
    document.body.append(frame);
    await sleep(3000);
    new Notification('새 알림', {body: '메모가 공유되었어요'});
    report('sent');
  });
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    EXPECT_EQ(session->wait_for_report("service "), "service granted");
    EXPECT_EQ(session->wait_for_report("foreign "), "foreign denied");
    ASSERT_TRUE(session->wait_for_report("sent"));
    ASSERT_TRUE(wait_for([&] { return !services.lines("notify ").empty(); }, 10s));
    std::this_thread::sleep_for(1s);
    const auto notices = services.lines("notify ");
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_THAT(notices[0], ::testing::HasSubstr("|새 알림|메모가 공유되었어요|default"));

    x11::close(*window);
    ASSERT_TRUE(wait_for([&] { return !x11::is_viewable(*window); }, 10s));
    services.signal(SIGUSR2);
    EXPECT_TRUE(wait_for([&] { return x11::is_viewable(*window); }, 10s))
        << "the click did not show the main window";
}

// A dark preference of the desktop's settings portal reaches the pages' prefers-color-scheme,
// at the start and while they run, both ways.
TEST_F(WindowTest, TheDesktopsDarkPreferenceReachesThePages) {
    Services services(*session, {"--scheme=1"});
    ASSERT_TRUE(services.ready) << services.err();
    session->start_service(std::string(inject_prelude) + R"js(
if (location.pathname === '/home') {
  const dark = window.matchMedia('(prefers-color-scheme: dark)');
  window.addEventListener('load', () => report('dark ' + dark.matches));
  dark.addEventListener('change', () => report('dark ' + dark.matches));
}
)js");
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    auto seen = wait_for_reports(*session, "dark ", 1);
    ASSERT_FALSE(seen.empty());
    // The page may load before the portal's answer arrives and change a moment later.
    EXPECT_TRUE(wait_for(
        [&] { return wait_for_reports(*session, "dark ", 1, 0ms).back() == "true"; }, 10s));
    services.signal(SIGUSR1);
    EXPECT_TRUE(wait_for(
        [&] { return wait_for_reports(*session, "dark ", 1, 0ms).back() == "false"; }, 10s));
    services.signal(SIGUSR1);
    EXPECT_TRUE(wait_for(
        [&] { return wait_for_reports(*session, "dark ", 1, 0ms).back() == "true"; }, 10s));
}

// The offline page in the dark style, for a look at it.
TEST_F(WindowTest, TheOfflinePageIsDarkInADarkDesktop) {
    Services services(*session, {"--scheme=1"});
    ASSERT_TRUE(services.ready) << services.err();
    session->keep_service_down();
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    std::this_thread::sleep_for(4s);
    const fs::path shot = session->root() / "offline.png";
    ASSERT_TRUE(x11::screenshot(shot));
    if (const char* shots = std::getenv("HALMO_SCREENSHOTS")) {
        fs::copy_file(shot, fs::path(shots) / "offline-dark.png",
                      fs::copy_options::overwrite_existing);
    }
    // The middle of the window is the page's background: #1c1c1e.
    const auto geometry = x11::geometry(*window);
    ASSERT_TRUE(geometry);
    const std::string pixel = x11::run(
        "convert '" + shot.string() + "' -crop 1x1+" + std::to_string(geometry->x + 40) + "+" +
        std::to_string(geometry->y + geometry->height / 2) + " -format '%[hex:p{0,0}]' info:");
    EXPECT_THAT(pixel, ::testing::StartsWith("1C1C1E"));
}

// A real input method for Hangul on the session's bus: ibus with its Hangul engine, as GTK
// programs get it on a Korean desktop. scripts/install-deps --test installs it; the private desktop
// keeps every other test on GTK's own input method, as GTK would otherwise pick ibus, whose daemon
// runs only here.
class HangulInput {
public:
    // What the program is started with to use it.
    const std::map<std::string, std::optional<std::string>> program_env = {
        {"GTK_IM_MODULE", "ibus"}, {"XMODIFIERS", "@im=ibus"}};

    explicit HangulInput(Session& session) {
        int missing = 0;
        (void)x11::run(
            "command -v ibus-daemon >/dev/null && test -e /usr/share/ibus/component/hangul.xml"
            " && test -e \"$(pkg-config --variable=libdir gtk+-3.0)/gtk-3.0/3.0.0/immodules/"
            "im-ibus.so\"",
            &missing);
        installed = missing == 0;
        if (!installed) return;
        const auto env = session.environment(program_env);
        m_daemon = std::make_unique<Process>(
            std::vector<std::string>{"ibus-daemon", "--xim", "--panel=disable"}, env,
            session.root() / "ibus.out", session.root() / "ibus.err");
        std::string env_words;
        for (const auto& entry : env) env_words += " '" + entry + "'";
        // The daemon takes a moment to come up and to find its engines.
        ready = wait_for(
            [&] {
                int status = 1;
                (void)x11::run("env -i" + env_words + " ibus engine hangul 2>/dev/null", &status);
                return status == 0;
            },
            20s);
    }
    [[nodiscard]] std::string err() const { return m_daemon ? m_daemon->err() : std::string(); }

    bool installed = false;
    bool ready = false;

private:
    std::unique_ptr<Process> m_daemon;
};

// Hangul typed through a real input method (ibus with its Hangul engine, as GTK programs get it
// on a Korean desktop) reaches the page composed, in both windows; and putting the quick memo
// away in the middle of a syllable neither loses nor doubles it: it is there once when the memo
// comes back.
TEST_F(WindowTest, HangulComposesThroughTheInputMethodAndSurvivesHidingTheQuickMemo) {
    const HangulInput hangul(*session);
    if (!hangul.installed) {
        FAIL() << "needs ibus, ibus-hangul and ibus-gtk3 (scripts/install-deps --test)";
    }
    ASSERT_TRUE(hangul.ready) << hangul.err();
    session->start_service(std::string(inject_prelude) + R"js(
window.addEventListener('load', async () => {
  await sleep(1500);
  const text = document.getElementById('text');
  text.focus();
  let last = null;
  setInterval(() => {
    if (text.value !== last) {
      last = text.value;
      report((location.search ? 'quick' : 'main') + ' [' + last + ']');
    }
  }, 100);
  report((location.search ? 'quick' : 'main') + ' ready');
});
)js");
    const auto window = session->start_halmo_window({}, hangul.program_env);
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(session->wait_for_report("main ready"));
    ASSERT_TRUE(x11::activate(*window));
    std::this_thread::sleep_for(500ms);
    x11::key("Hangul");  // the engine starts in Latin mode
    std::this_thread::sleep_for(300ms);
    (void)x11::run("xdotool type --delay 150 gksrnr");
    x11::key("space");
    EXPECT_TRUE(session->wait_for_report("main [한국 ]", 10s))
        << ::testing::PrintToString(session->reports());

    // The quick memo; "gks" leaves 한 in the making when the shortcut puts the memo away.
    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    const auto quick = x11::find_window(session->halmo()->pid(), "빠른 메모");
    ASSERT_TRUE(quick) << "no quick memo";
    ASSERT_TRUE(session->wait_for_report("quick ready"));
    std::this_thread::sleep_for(500ms);
    (void)x11::run("xdotool type --delay 150 gks");
    std::this_thread::sleep_for(500ms);
    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    ASSERT_TRUE(wait_for([&] { return !x11::is_viewable(*quick); }, 10s));
    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    ASSERT_TRUE(wait_for([&] { return x11::is_viewable(*quick); }, 10s));
    std::this_thread::sleep_for(500ms);
    x11::key("space");
    EXPECT_TRUE(session->wait_for_report("quick [한 ]", 10s))
        << ::testing::PrintToString(session->reports());
}

// The quick memo's pad, opened by the shortcut while the service is down, takes Hangul through
// the input method as any text field does: composed, it is in the vault's note within seconds.
TEST_F(WindowTest, ThePadTakesHangulThroughTheInputMethod) {
    const HangulInput hangul(*session);
    if (!hangul.installed) {
        FAIL() << "needs ibus, ibus-hangul and ibus-gtk3 (scripts/install-deps --test)";
    }
    ASSERT_TRUE(hangul.ready) << hangul.err();
    const fs::path vault = session->root() / "vault";
    session->choose_vault(vault);
    session->keep_service_down();
    const auto window = session->start_halmo_window({}, hangul.program_env);
    ASSERT_TRUE(window) << "no main window";
    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    const auto quick = x11::find_window(session->halmo()->pid(), "빠른 메모");
    ASSERT_TRUE(quick) << "no quick memo";
    ASSERT_TRUE(wait_for([&] { return x11::active_window() == quick; }, 10s));
    std::this_thread::sleep_for(3s);  // the pad loads and puts the focus into its text field
    x11::key("Hangul");
    std::this_thread::sleep_for(300ms);
    (void)x11::run("xdotool type --delay 150 gksrnr");
    x11::key("space");
    const auto note = [&]() -> std::string {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(vault, error))
            return read_file(entry.path());
        return {};
    };
    EXPECT_TRUE(wait_for([&] { return note() == "한국 "; }, 5s)) << "[" << note() << "]";
}

// The pad in the dark style, for a look at it: the page's background #1c1c1e around a text field
// a step lighter.
TEST_F(WindowTest, ThePadIsDarkInADarkDesktop) {
    Services services(*session, {"--scheme=1"});
    ASSERT_TRUE(services.ready) << services.err();
    session->keep_service_down();
    session->start_halmo({"--quick-memo"});
    const auto quick = x11::find_window(session->halmo()->pid(), "빠른 메모");
    ASSERT_TRUE(quick) << "no quick memo";
    std::this_thread::sleep_for(4s);
    const fs::path shot = session->root() / "pad.png";
    ASSERT_TRUE(x11::screenshot(shot));
    if (const char* shots = std::getenv("HALMO_SCREENSHOTS")) {
        fs::copy_file(shot, fs::path(shots) / "pad-dark.png", fs::copy_options::overwrite_existing);
    }
    const auto geometry = x11::geometry(*quick);
    ASSERT_TRUE(geometry);
    const auto pixel = [&](int x, int y) {
        return x11::run("convert '" + shot.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
                        std::to_string(y) + " -format '%[hex:p{0,0}]' info:");
    };
    const int middle = geometry->y + geometry->height / 2;
    EXPECT_THAT(pixel(geometry->x + 6, middle), ::testing::StartsWith("1C1C1E"));
    EXPECT_THAT(pixel(geometry->x + geometry->width / 2, middle), ::testing::StartsWith("2C2C2E"));
}

}  // namespace
}  // namespace e2e

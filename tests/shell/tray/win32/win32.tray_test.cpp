// The Windows tray icon and global shortcut under Wine on an X server of the test's own
// (scripts/desktop-session, scripts/wine-run --display): clicks and keys come from xdotool as
// they would from a user. Without an X tray, Wine shows the notification area as its own "Wine
// System Tray" window, whose clicks reach the icon as the notification area's messages.
#include <gtest/gtest.h>
// windows.h before the other system headers, which need its types.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/win32/win32.file.hpp"
#include "shell/win32/win32.hotkey.hpp"
#include "shell/win32/win32.tray.hpp"
#include "support/wine_host.hpp"

namespace {

using namespace std::chrono_literals;
using shell::ShortcutState;
using shell::TrayEvent;
using shell::win32::HotKey;
using shell::win32::Tray;

// Where the host commands leave their exit status, and the screenshots: the build folder.
const std::string work_dir = HALMO_BINARY_DIR "/wine-x-work";
const support::WineHost host(work_dir);

// Dispatches the calling thread's messages until done() holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= 0ms) return false;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left);
        (void)::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(wait.count()),
                                          QS_ALLINPUT);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return true;
}

void pump_for(std::chrono::milliseconds time) {
    (void)pump_until([] { return false; }, time);
}

// The xdotool words that click on the icon: Wine's tray window shows it at its top left.
std::string click_on_icon(int button) {
    return "xdotool search --sync --onlyvisible --name 'Wine System Tray' "
           "mousemove --window %1 10 10 click " +
           std::to_string(button);
}

struct Entry {
    std::string label;  // empty for a separator
    bool enabled = true;
    bool checked = false;
    friend bool operator==(const Entry&, const Entry&) = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << (entry.label.empty() ? "<separator>" : entry.label)
               << (entry.enabled ? "" : " disabled") << (entry.checked ? " checked" : "");
}

// What a popup menu shows, read from the menu itself.
std::vector<Entry> entries_of(HMENU menu) {
    std::vector<Entry> entries;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
        if (::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) == FALSE) break;
        Entry entry;
        // A separator has no state of its own to show (Wine reports it disabled).
        if ((info.fType & MFT_SEPARATOR) == 0) {
            entry.enabled = (info.fState & MFS_DISABLED) == 0;
            entry.checked = (info.fState & MFS_CHECKED) != 0;
            std::wstring text(info.cch + 1, L'\0');
            info.dwTypeData = text.data();
            info.cch = static_cast<UINT>(text.size());
            (void)::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
            text.resize(info.cch);
            entry.label = base::win32::to_utf8(text);
        }
        entries.push_back(entry);
    }
    return entries;
}

// The open popup menu of this process, found by the system's class for popup menus.
HWND open_menu_window() {
    HWND window = ::FindWindowW(L"#32768", nullptr);
    return window != nullptr && ::IsWindowVisible(window) != FALSE ? window : nullptr;
}

// Every case needs the host's xdotool and an X display for Wine.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.ready()); }
};

class TrayTest : public DesktopTest {
protected:
    // The tray with the program's own menu, recording what it delivers.
    std::unique_ptr<Tray> make_tray() {
        shell::TrayDesc desc;
        desc.id = "halmo";
        desc.tooltip = "할모";
        desc.menu = {
            {.id = "open", .label = "할모 열기", .separator = false},
            {.id = "new", .label = "새 메모", .separator = false},
            {.id = "quick", .label = "빠른 메모 (Ctrl+Shift+Space)", .separator = false},
            {.id = "", .label = "", .separator = true},
            {.id = "quit", .label = "종료", .separator = false},
        };
        desc.on_menu = [this](const std::string& id) { m_chosen.push_back(id); };
        desc.on_event = [this](const TrayEvent& event) { m_events.push_back(event.kind); };
        auto tray = Tray::create(::GetModuleHandleW(nullptr), std::move(desc),
                                 ::LoadIconW(nullptr, IDI_APPLICATION));
        EXPECT_TRUE(tray) << tray.error().text;
        return tray ? std::move(*tray) : nullptr;
    }

    const std::vector<Entry> program_menu{
        {"할모 열기"}, {"새 메모"}, {"빠른 메모 (Ctrl+Shift+Space)"}, {""}, {"종료"}};
    std::vector<std::string> m_chosen;
    std::vector<TrayEvent::Kind> m_events;
};

// A left click is the icon's primary action and a middle click its secondary one; neither opens
// the menu.
TEST_F(TrayTest, ClicksDeliverTheirEvents) {
    const auto tray = make_tray();
    ASSERT_TRUE(tray);
    struct Case {
        int button;
        TrayEvent::Kind kind;
    };
    for (const Case c :
         {Case{1, TrayEvent::Kind::activate}, Case{2, TrayEvent::Kind::secondary_activate}}) {
        SCOPED_TRACE("button " + std::to_string(c.button));
        m_events.clear();
        ASSERT_EQ(host(click_on_icon(c.button)), 0);
        ASSERT_TRUE(pump_until([&] { return !m_events.empty(); }));
        // Long enough for a second event or a menu to show.
        pump_for(500ms);
        EXPECT_EQ(m_events, std::vector<TrayEvent::Kind>{c.kind});
        EXPECT_EQ(open_menu_window(), nullptr);
        EXPECT_TRUE(m_chosen.empty());
    }
}

// A right click opens the menu with the program's entries, in order, read back from the open
// menu; choosing an item delivers its id, once, and nothing else.
TEST_F(TrayTest, RightClickMenuShowsTheEntriesAndDeliversTheChoice) {
    const auto tray = make_tray();
    ASSERT_TRUE(tray);
    struct Case {
        int position;
        std::string id;
    };
    const std::vector<Case> cases{{0, "open"}, {1, "new"}, {2, "quick"}, {4, "quit"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_chosen.clear();
        m_events.clear();
        // The menu runs its own message loop inside the tray's handler on this thread, so it is
        // read and clicked from another one.
        std::vector<Entry> shown;
        std::optional<int> clicked;
        std::thread chooser([&] {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            HWND window = nullptr;
            while ((window = open_menu_window()) == nullptr &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            if (window == nullptr) return;
            const auto menu = reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
            shown = entries_of(menu);
            if (c.id == "open") {
                // Once, for a person to see how the labels are drawn.
                (void)host("import -window root " + work_dir + "/tray-menu.png");
            }
            RECT item{};
            if (::GetMenuItemRect(nullptr, menu, static_cast<UINT>(c.position), &item) == FALSE) {
                // Leave no menu open behind a failed test.
                (void)host("xdotool key Escape");
                return;
            }
            clicked = host("xdotool mousemove " + std::to_string((item.left + item.right) / 2) +
                           " " + std::to_string((item.top + item.bottom) / 2) + " click 1");
        });
        const std::optional<int> right_click = host(click_on_icon(3));
        const bool chosen = pump_until([&] { return !m_chosen.empty(); });
        chooser.join();
        ASSERT_EQ(right_click, 0);
        EXPECT_EQ(shown, program_menu);
        EXPECT_EQ(clicked, 0);
        ASSERT_TRUE(chosen);
        pump_for(300ms);
        EXPECT_EQ(m_chosen, std::vector<std::string>{c.id});
        EXPECT_TRUE(m_events.empty()) << "a right click is no activation";
        EXPECT_EQ(open_menu_window(), nullptr);
    }
}

// When the taskbar restarts, its icons are gone; the tray adds its icon again on the
// TaskbarCreated message, which only top-level windows receive.
TEST_F(TrayTest, IconComesBackWhenTheTaskbarRestarts) {
    const auto tray = make_tray();
    ASSERT_TRUE(tray);
    // The tray's window and icon identifier, as a taskbar knows them. The window is looked for
    // among the message-only ones too, so that such a window fails below, where it matters.
    HWND window = ::FindWindowW(L"shell.win32.tray", nullptr);
    if (window == nullptr)
        window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"shell.win32.tray", nullptr);
    ASSERT_NE(window, nullptr);
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    const auto exists = [&] {
        NOTIFYICONDATAW probe = data;
        probe.uFlags = 0;
        return ::Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
    };
    ASSERT_TRUE(exists());

    // What a taskbar's restart leaves: the icon lost, then the broadcast.
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(exists());
    DWORD_PTR ignored = 0;
    (void)::SendMessageTimeoutW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                                SMTO_ABORTIFHUNG, 5000, &ignored);
    ASSERT_TRUE(pump_until(exists, 5s));

    // And it works as before.
    ASSERT_EQ(host(click_on_icon(1)), 0);
    ASSERT_TRUE(pump_until([&] { return !m_events.empty(); }));
    EXPECT_EQ(m_events, std::vector<TrayEvent::Kind>{TrayEvent::Kind::activate});
}

class HotKeyTest : public DesktopTest {
protected:
    void TearDown() override {
        if (m_window != nullptr) ::DestroyWindow(m_window);
    }

    std::unique_ptr<HotKey> make_hotkey(const shell::Shortcut& shortcut) {
        auto hotkey = HotKey::create(::GetModuleHandleW(nullptr), shortcut,
                                     [this](ShortcutState state) { m_states.push_back(state); });
        EXPECT_TRUE(hotkey) << hotkey.error().text;
        return hotkey ? std::move(*hotkey) : nullptr;
    }

    // Wine hands keys to its hotkeys only while one of its windows has the X focus; this is
    // that window, shown and focused.
    void focus_a_wine_window() {
        m_window = ::CreateWindowExW(0, L"STATIC", L"halmo hotkey test",
                                     WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                                     nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_window, nullptr);
        pump_for(300ms);
        ASSERT_EQ(host("xdotool search --sync --onlyvisible --name 'halmo hotkey test' "
                       "windowactivate --sync"),
                  0);
        pump_for(300ms);
    }

    const shell::Shortcut quick_memo{shell::mod_control | shell::mod_shift, "Space"};
    HWND m_window = nullptr;
    std::vector<ShortcutState> m_states;
};

// Ctrl+Shift+Space gives one pressed event per press; the keys without Ctrl give none. Only
// while a Wine window has the X focus: the truly global case needs a Windows desktop.
TEST_F(HotKeyTest, PressDeliversPressedOnce) {
    const auto hotkey = make_hotkey(quick_memo);
    ASSERT_TRUE(hotkey);
    ASSERT_NO_FATAL_FAILURE(focus_a_wine_window());

    ASSERT_EQ(host("xdotool key shift+space"), 0);
    pump_for(500ms);
    EXPECT_TRUE(m_states.empty());

    ASSERT_EQ(host("xdotool key ctrl+shift+space"), 0);
    ASSERT_TRUE(pump_until([&] { return !m_states.empty(); }));
    pump_for(500ms);
    EXPECT_EQ(m_states, std::vector<ShortcutState>{ShortcutState::pressed});

    // Held down long past the key repeat's delay: still one press. And the next press after the
    // release counts again.
    m_states.clear();
    ASSERT_EQ(host("xdotool keydown ctrl+shift+space sleep 1.5 keyup space keyup ctrl+shift"), 0);
    pump_for(500ms);
    EXPECT_EQ(m_states, std::vector<ShortcutState>{ShortcutState::pressed});
    ASSERT_EQ(host("xdotool key ctrl+shift+space"), 0);
    ASSERT_TRUE(pump_until([&] { return m_states.size() >= 2; }));
    pump_for(500ms);
    EXPECT_EQ(m_states, std::vector<ShortcutState>(2, ShortcutState::pressed));
}

// A combination held already is refused with the system's error 1409, and the destructor gives
// it back.
TEST_F(HotKeyTest, TakenCombinationIsRefusedUntilReleased) {
    auto first = make_hotkey(quick_memo);
    ASSERT_TRUE(first);
    const auto second =
        HotKey::create(::GetModuleHandleW(nullptr), quick_memo, [](ShortcutState) {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, shell::Error::Kind::unavailable);
    EXPECT_NE(second.error().text.find("Ctrl+Shift+Space is already taken"), std::string::npos)
        << second.error().text;
    EXPECT_NE(second.error().text.find("error 1409"), std::string::npos) << second.error().text;

    first.reset();
    EXPECT_TRUE(make_hotkey(quick_memo));
}

}  // namespace

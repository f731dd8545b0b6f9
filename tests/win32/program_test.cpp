// The Windows program under Wine, on a display of its own (scripts/desktop-session): the single
// instance and its hand-over, the link scheme in the registry, the windows' sizes and styles,
// their state across a restart, the tray icon and the global shortcut. Clicks and keys come from
// the host's xdotool, as they would from a user. The web view is the fake engine beside halmo.exe
// in the build folder (fake_webview2/): its page's window text is the address the page has
// loaded, which is how these tests see where the program's routing took a window.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/win32/win32.file.hpp"
#include "support/wine_host.hpp"

namespace {

using base::win32::to_utf8;
using base::win32::to_wide;
using support::windows_path;
using namespace std::chrono_literals;

constexpr const wchar_t* window_class = L"shell.win32.Window";
// The web view's host window in a window, and the fake engine's page inside it.
constexpr const wchar_t* host_class = L"shell.win32.WebView2Host";
constexpr const wchar_t* page_class = L"fake_webview2.Page";
constexpr const wchar_t* main_title = L"할모";
constexpr const wchar_t* quick_title = L"빠른 메모";
// The service address the program is started with (HALMO_URL); the fake engine fetches nothing.
constexpr std::string_view base = "https://memo.test";

std::wstring program_path() {
    return windows_path(HALMO_BINARY_DIR "/halmo.exe");
}

std::filesystem::path config_dir() {
    PWSTR roaming = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
    std::filesystem::path dir = std::filesystem::path(roaming) / APP_ID;
    ::CoTaskMemFree(roaming);
    return dir;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::filesystem::path state_file() {
    return config_dir() / ".window-state.json";
}

std::filesystem::path zoom_file() {
    return config_dir() / ".window-zoom.json";
}

// Polls until the check gives a value or the time is up.
template <class Check>
auto eventually(Check check, std::chrono::milliseconds limit = 15s) -> decltype(check()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto found = check()) return found;
        if (std::chrono::steady_clock::now() > end) return check();
        std::this_thread::sleep_for(50ms);
    }
}

class Process {
public:
    // With `errors`, an inheritable file handle, the program's standard error goes there.
    explicit Process(const std::wstring& arguments, HANDLE errors = nullptr) {
        std::wstring command = L"\"" + program_path() + L"\"";
        if (!arguments.empty()) command += L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (errors != nullptr) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdError = errors;
        }
        m_started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr,
                                     errors != nullptr ? TRUE : FALSE, 0, nullptr, nullptr,
                                     &startup, &m_info) != FALSE;
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (!m_started) return;
        if (::WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) {
            (void)::TerminateProcess(m_info.hProcess, 99);
            (void)::WaitForSingleObject(m_info.hProcess, 5000);
        }
        (void)::CloseHandle(m_info.hThread);
        (void)::CloseHandle(m_info.hProcess);
    }

    [[nodiscard]] bool started() const { return m_started; }
    // The exit status once the process has ended within the time, else nullopt.
    [[nodiscard]] std::optional<DWORD> wait(std::chrono::milliseconds limit = 20s) const {
        if (!m_started ||
            ::WaitForSingleObject(m_info.hProcess, static_cast<DWORD>(limit.count())) !=
                WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD status = 0;
        (void)::GetExitCodeProcess(m_info.hProcess, &status);
        return status;
    }

    [[nodiscard]] DWORD id() const { return m_info.dwProcessId; }

private:
    PROCESS_INFORMATION m_info{};
    bool m_started = false;
};

HWND visible_window(const wchar_t* title) {
    HWND window = ::FindWindowW(window_class, title);
    return window != nullptr && ::IsWindowVisible(window) != FALSE ? window : nullptr;
}

HWND wait_for_window(const wchar_t* title) {
    return eventually([title] { return visible_window(title); });
}

std::string page_of(HWND window) {
    HWND host = ::FindWindowExW(window, nullptr, host_class, nullptr);
    HWND page = host != nullptr ? ::FindWindowExW(host, nullptr, page_class, nullptr) : nullptr;
    if (page == nullptr) return "(no page)";
    wchar_t text[2048] = {};
    (void)::GetWindowTextW(page, text, 2048);
    return to_utf8(text);
}

// The address the window shows once it is `expected`, or the last one seen.
std::string wait_for_page(HWND window, const std::string& expected) {
    (void)eventually([&] { return page_of(window) == expected; });
    return page_of(window);
}

SIZE client_size(HWND window) {
    RECT client{};
    (void)::GetClientRect(window, &client);
    return SIZE{client.right, client.bottom};
}

// The running copy's message-only window, which later launches and an installer find.
HWND instance_window() {
    return ::FindWindowExW(HWND_MESSAGE, nullptr, (to_wide(APP_ID) + L".Instance").c_str(),
                           nullptr);
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(instance_window(), nullptr) << "a copy of the program is still running";
        ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_URL", to_wide(base).c_str()));
        std::error_code ignored;
        std::filesystem::remove(state_file(), ignored);
    }

    // Asks the running copy to end as an installer would, and waits for its status.
    static std::optional<DWORD> quit(const Process& first) {
        HWND window = instance_window();
        if (window == nullptr) return std::nullopt;
        (void)::PostMessageW(window, WM_CLOSE, 0, 0);
        return first.wait();
    }
};

// A later launch hands its arguments to the running copy and ends with status 0; the running
// copy routes a link (or an action) and keeps its page for anything that gives no route.
TEST_F(ProgramTest, LaterLaunchesHandOverAndEnd) {
    Process first(L"halmo://note/first");
    ASSERT_TRUE(first.started());
    HWND main = wait_for_window(main_title);
    ASSERT_NE(main, nullptr);
    // A first launch by a link opens the main window on the link's route.
    EXPECT_EQ(wait_for_page(main, std::string(base) + "/home?id=first"),
              std::string(base) + "/home?id=first");

    const struct {
        const wchar_t* arguments;
        std::string page;  // where the main window is afterwards
    } cases[] = {
        {L"halmo://new", std::string(base) + "/home?new=1"},
        {L"HALMO://note/abc-123", std::string(base) + "/home?id=abc-123"},
        {L"https://elsewhere.test/home?id=zzz", std::string(base) + "/home?id=abc-123"},
        {L"halmo://note/x halmo://new", std::string(base) + "/home?id=abc-123"},
        {L"\"halmo://note/%%%\"", std::string(base) + "/home?id=abc-123"},
        {L"--new-memo", std::string(base) + "/home?new=1"},
        {L"", std::string(base) + "/home?new=1"},
    };
    for (const auto& c : cases) {
        const std::string shown = to_utf8(c.arguments);
        Process later(c.arguments);
        ASSERT_TRUE(later.started());
        EXPECT_EQ(later.wait(), DWORD{0}) << shown;
        EXPECT_EQ(wait_for_page(main, c.page), c.page) << shown;
        // One copy, one main window.
        EXPECT_EQ(::FindWindowExW(nullptr, main, window_class, main_title), nullptr) << shown;
        EXPECT_EQ(first.wait(0ms), std::nullopt) << shown;
    }
    // The main window hides when closed, and a later launch brings it back on its page.
    (void)::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(eventually([main] { return ::IsWindowVisible(main) == FALSE; }), true);
    Process again(L"");
    EXPECT_EQ(again.wait(), DWORD{0});
    EXPECT_EQ(eventually([] { return visible_window(main_title); }), main);
    EXPECT_EQ(wait_for_page(main, std::string(base) + "/home?new=1"),
              std::string(base) + "/home?new=1");

    EXPECT_EQ(quit(first), DWORD{0});
}

// A later launch that reaches the first copy while it is still starting (its instance window
// exists, its main window does not yet) waits for start-up: the first copy comes up with one
// main window, goes on running, and then routes the launch's link. The test sends the hand-over
// as a launch does (WM_COPYDATA: the working directory, then the arguments, each followed by a
// NUL) the moment the window appears, a few times, since start-up may still win the race.
TEST_F(ProgramTest, ALaunchDuringStartUpWaitsForIt) {
    std::string bytes = std::string("C:\\") + '\0' + to_utf8(program_path()) + '\0';
    bytes += "halmo://new";
    bytes += '\0';
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Process first(L"");
        ASSERT_TRUE(first.started());
        HWND instance = nullptr;
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (instance == nullptr && std::chrono::steady_clock::now() < end) {
            instance = instance_window();
        }
        ASSERT_NE(instance, nullptr) << "the first copy made no instance window";
        COPYDATASTRUCT data{};
        data.dwData = 0x484C4D31;
        data.cbData = static_cast<DWORD>(bytes.size());
        data.lpData = bytes.data();
        DWORD_PTR answer = 0;
        EXPECT_NE(::SendMessageTimeoutW(instance, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                        SMTO_ABORTIFHUNG, 20'000, &answer),
                  0);
        EXPECT_EQ(answer, TRUE);

        HWND main = wait_for_window(main_title);
        ASSERT_NE(main, nullptr) << "no main window; the first copy ended with "
                                 << first.wait(0ms).value_or(STILL_ACTIVE);
        EXPECT_EQ(wait_for_page(main, std::string(base) + "/home?new=1"),
                  std::string(base) + "/home?new=1");
        EXPECT_EQ(::FindWindowExW(nullptr, main, window_class, main_title), nullptr);
        EXPECT_EQ(first.wait(0ms), std::nullopt) << "the first copy ended";
        EXPECT_EQ(quit(first), DWORD{0});
    }
}

// Every start registers the scheme for the current user; with the keys where Wine looks them
// up, opening a link through the shell reaches the running copy.
TEST_F(ProgramTest, RegistersTheLinkSchemeForTheUser) {
    ASSERT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\halmo") == ERROR_SUCCESS ||
                  ::GetLastError() != 0,
              true);
    Process first(L"");
    ASSERT_NE(wait_for_window(main_title), nullptr);

    const auto value = [](const wchar_t* key, const wchar_t* name) -> std::optional<std::wstring> {
        wchar_t text[1024] = {};
        DWORD size = sizeof(text);
        if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::wstring(text);
    };
    EXPECT_EQ(value(L"Software\\Classes\\halmo", L"URL Protocol"), L"");
    EXPECT_EQ(value(L"Software\\Classes\\halmo\\shell\\open\\command", nullptr),
              L"\"" + program_path() + L"\" \"%1\"");

    // Windows looks a scheme up in HKEY_CLASSES_ROOT, which merges the user's classes in; Wine 8
    // does not merge them, so the test puts a copy of the user's keys under the machine's
    // classes, which it does read, and removes it afterwards.
    HKEY user = nullptr;
    HKEY machine = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\halmo", 0, KEY_READ, &user),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\halmo", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &machine, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegCopyTreeW(user, nullptr, machine), ERROR_SUCCESS);
    (void)::RegCloseKey(user);
    (void)::RegCloseKey(machine);

    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof(open);
    open.fMask = SEE_MASK_NOCLOSEPROCESS;
    open.lpVerb = L"open";
    open.lpFile = L"halmo://note/from-shell";
    open.nShow = SW_SHOWNORMAL;
    EXPECT_TRUE(::ShellExecuteExW(&open));
    if (open.hProcess != nullptr) {
        EXPECT_EQ(::WaitForSingleObject(open.hProcess, 20000), WAIT_OBJECT_0);
        DWORD status = 1;
        (void)::GetExitCodeProcess(open.hProcess, &status);
        EXPECT_EQ(status, DWORD{0});
        (void)::CloseHandle(open.hProcess);
    }
    HWND main = visible_window(main_title);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(wait_for_page(main, std::string(base) + "/home?id=from-shell"),
              std::string(base) + "/home?id=from-shell");
    (void)::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\halmo");

    EXPECT_EQ(quit(first), DWORD{0});
}

// The windows' client areas in logical pixels (96 DPI here: one to one), the main window's
// minimum size, and the quick memo's always-on-top, taskbar-less, centred window.
TEST_F(ProgramTest, WindowsHaveTheirSizesAndStyles) {
    ASSERT_EQ(::GetDpiForSystem(), 96U);
    Process first(L"");
    HWND main = wait_for_window(main_title);
    ASSERT_NE(main, nullptr);
    const SIZE main_size = client_size(main);
    EXPECT_EQ(main_size.cx, 1280);
    EXPECT_EQ(main_size.cy, 820);
    const LONG_PTR main_ex = ::GetWindowLongPtrW(main, GWL_EXSTYLE);
    EXPECT_EQ(main_ex & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), 0);
    // The minimum holds against a smaller size asked from outside.
    (void)::SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    const SIZE least = eventually([main] {
                           const SIZE size = client_size(main);
                           return size.cx != 1280 ? std::optional<SIZE>(size) : std::nullopt;
                       }).value_or(SIZE{});
    EXPECT_EQ(least.cx, 420);
    EXPECT_EQ(least.cy, 480);

    Process quick_launch(L"--quick-memo");
    EXPECT_EQ(quick_launch.wait(), DWORD{0});
    HWND quick = wait_for_window(quick_title);
    ASSERT_NE(quick, nullptr);
    const SIZE quick_size = client_size(quick);
    EXPECT_EQ(quick_size.cx, 560);
    EXPECT_EQ(quick_size.cy, 520);
    const LONG_PTR quick_ex = ::GetWindowLongPtrW(quick, GWL_EXSTYLE);
    EXPECT_EQ(quick_ex & WS_EX_TOPMOST, WS_EX_TOPMOST);
    EXPECT_EQ(quick_ex & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
    EXPECT_EQ(wait_for_page(quick, std::string(base) + "/home?new=1"),
              std::string(base) + "/home?new=1");
    // Centred on the primary monitor's work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(
        ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
    RECT frame{};
    ASSERT_TRUE(::GetWindowRect(quick, &frame));
    const RECT& area = monitor.rcWork;
    EXPECT_LE(std::abs((frame.left + frame.right) - (area.left + area.right)), 2) << frame.left;
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (area.top + area.bottom)), 2) << frame.top;

    EXPECT_EQ(quit(first), DWORD{0});
}

// The main window's place, size and maximised state are written at exit and applied at the
// next start.
TEST_F(ProgramTest, WindowStateOutlivesARestart) {
    RECT placed{};
    SIZE size{};
    {
        Process first(L"");
        HWND main = wait_for_window(main_title);
        ASSERT_NE(main, nullptr);
        (void)::SetWindowPos(main, nullptr, 50, 60, 1000, 800, SWP_NOZORDER);
        ASSERT_TRUE(eventually([main] {
            RECT frame{};
            (void)::GetWindowRect(main, &frame);
            return frame.left == 50 && frame.top == 60;
        }));
        (void)::GetWindowRect(main, &placed);
        size = client_size(main);
        EXPECT_EQ(quit(first), DWORD{0});
    }
    // Read and closed at once: an open file could not be replaced by the next run's write.
    const auto state = nlohmann::json::parse(read_file(state_file()), nullptr, false);
    ASSERT_TRUE(state.contains("main")) << state.dump();
    EXPECT_EQ(state["main"]["x"], 50);
    EXPECT_EQ(state["main"]["y"], 60);
    EXPECT_EQ(state["main"]["width"], size.cx);
    EXPECT_EQ(state["main"]["height"], size.cy);
    EXPECT_EQ(state["main"]["visible"], true);
    EXPECT_EQ(state["main"]["maximized"], false);

    {
        Process second(L"");
        HWND main = wait_for_window(main_title);
        ASSERT_NE(main, nullptr);
        RECT frame{};
        ASSERT_TRUE(::GetWindowRect(main, &frame));
        EXPECT_EQ(frame.left, placed.left);
        EXPECT_EQ(frame.top, placed.top);
        EXPECT_EQ(client_size(main).cx, size.cx);
        EXPECT_EQ(client_size(main).cy, size.cy);
        // Maximised at exit: maximised at the next start, over the same normal place.
        (void)::ShowWindow(main, SW_MAXIMIZE);
        ASSERT_TRUE(eventually([main] { return ::IsZoomed(main) != FALSE; }));
        EXPECT_EQ(quit(second), DWORD{0});
    }
    {
        Process third(L"");
        HWND main = wait_for_window(main_title);
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(eventually([main] { return ::IsZoomed(main) != FALSE; }));
        (void)::ShowWindow(main, SW_RESTORE);
        EXPECT_TRUE(eventually([main] {
            RECT frame{};
            (void)::GetWindowRect(main, &frame);
            return frame.left == 50 && frame.top == 60;
        }));
        EXPECT_EQ(quit(third), DWORD{0});
    }
}

// Where the host commands leave their exit status: the build folder.
const support::WineHost host(HALMO_BINARY_DIR "/wine-gui-work");

// The xdotool words that click on the tray icon: without an X tray, Wine shows the notification
// area as its own window, with the program's icon at its top left.
std::string click_on_icon(int button) {
    return "xdotool search --sync --onlyvisible --name 'Wine System Tray' "
           "mousemove --window %1 10 10 click " +
           std::to_string(button);
}

// The visible windows that belong to the process.
std::vector<HWND> visible_windows_of(DWORD process) {
    struct Search {
        DWORD process;
        std::vector<HWND> found;
    } search{process, {}};
    (void)::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& into = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            (void)::GetWindowThreadProcessId(window, &owner);
            if (owner == into.process && ::IsWindowVisible(window) != FALSE) {
                into.found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The cases that click and type need the host's xdotool on the test's X display.
class DesktopProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        ASSERT_TRUE(host.ready());
    }

    struct MenuEntry {
        std::string label;  // empty for a separator
        POINT centre;
    };

    // Opens the tray's menu with a right click on the icon and chooses the entry at `position`
    // with a click; gives the labels the open menu showed, or none when no menu opened. Wine
    // keeps a menu in the process that made it, so the menu is read inside the program by a
    // hook library (menu_probe.cpp), which writes its entries to a file.
    std::vector<std::string> choose_from_menu(int position) {
        std::error_code ignored;
        std::filesystem::remove(m_menu_file, ignored);
        EXPECT_EQ(host(click_on_icon(3)), 0);
        std::vector<MenuEntry> entries;
        (void)eventually([&] {
            entries.clear();
            std::ifstream file(m_menu_file);
            MenuEntry entry{};
            while (file >> entry.centre.x >> entry.centre.y) {
                file.get();
                std::getline(file, entry.label);
                entries.push_back(entry);
            }
            return !entries.empty();
        });
        if (position >= static_cast<int>(entries.size())) {
            // Leave no menu open behind a failed test.
            (void)host("xdotool key Escape");
            return {};
        }
        const POINT at = entries[static_cast<std::size_t>(position)].centre;
        EXPECT_EQ(host("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                       " click 1"),
                  0);
        std::vector<std::string> labels;
        for (const MenuEntry& entry : entries) labels.push_back(entry.label);
        return labels;
    }

    // The hook in every thread on this desktop, the program's included, and the file it writes
    // named in the environment that the program inherits.
    void probe_menus() {
        m_menu_file = std::filesystem::temp_directory_path() / "halmo-menu.txt";
        ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_MENU_PROBE", m_menu_file.c_str()));
        m_probe = ::LoadLibraryW(windows_path(MENU_PROBE).c_str());
        ASSERT_NE(m_probe, nullptr);
        const auto hook = reinterpret_cast<HOOKPROC>(
            reinterpret_cast<void*>(::GetProcAddress(m_probe, "menu_probe_hook")));
        ASSERT_NE(hook, nullptr);
        m_hook = ::SetWindowsHookExW(WH_CALLWNDPROCRET, hook, m_probe, 0);
        ASSERT_NE(m_hook, nullptr);
    }

    void TearDown() override {
        if (m_hook != nullptr) (void)::UnhookWindowsHookEx(m_hook);
        if (m_probe != nullptr) (void)::FreeLibrary(m_probe);
    }

    std::filesystem::path m_menu_file;
    HMODULE m_probe = nullptr;
    HHOOK m_hook = nullptr;
};

bool hidden(HWND window) {
    return ::IsWindowVisible(window) == FALSE;
}

// A left click on the icon brings the hidden main window back; the menu shows the program's
// entries in order, and each entry does what it says: 할모 열기 shows the main window, 새 메모
// shows it on the new memo's page, 빠른 메모 shows the quick memo and 종료 ends the program with
// status 0.
TEST_F(DesktopProgramTest, TrayIconAndMenuReachTheWindows) {
    ASSERT_NO_FATAL_FAILURE(probe_menus());
    Process first(L"halmo://note/first");
    ASSERT_TRUE(first.started());
    HWND main = wait_for_window(main_title);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(wait_for_page(main, std::string(base) + "/home?id=first"),
              std::string(base) + "/home?id=first");

    // Closed to the tray, then back by the icon's primary action.
    (void)::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([main] { return hidden(main); }));
    ASSERT_EQ(host(click_on_icon(1)), 0);
    EXPECT_EQ(eventually([] { return visible_window(main_title); }), main);
    EXPECT_EQ(page_of(main), std::string(base) + "/home?id=first");

    const std::vector<std::string> program_menu{"할모 열기", "새 메모",
                                                "빠른 메모 (Ctrl+Shift+Space)", "", "종료"};
    // 할모 열기: the hidden main window shown, on the page it had.
    (void)::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([main] { return hidden(main); }));
    EXPECT_EQ(choose_from_menu(0), program_menu);
    EXPECT_EQ(eventually([] { return visible_window(main_title); }), main);
    EXPECT_EQ(page_of(main), std::string(base) + "/home?id=first");

    // 새 메모: the main window, hidden before, on the new memo's page.
    (void)::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([main] { return hidden(main); }));
    EXPECT_EQ(choose_from_menu(1), program_menu);
    EXPECT_EQ(eventually([] { return visible_window(main_title); }), main);
    EXPECT_EQ(wait_for_page(main, std::string(base) + "/home?new=1"),
              std::string(base) + "/home?new=1");

    // 빠른 메모: the quick memo's window. The main window is closed first, since it covers
    // Wine's tray window and would take the click.
    (void)::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([main] { return hidden(main); }));
    ASSERT_EQ(visible_window(quick_title), nullptr);
    EXPECT_EQ(choose_from_menu(2), program_menu);
    HWND quick = wait_for_window(quick_title);
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(wait_for_page(quick, std::string(base) + "/home?new=1"),
              std::string(base) + "/home?new=1");

    // 종료: the program ends, with status 0.
    EXPECT_EQ(choose_from_menu(4), program_menu);
    EXPECT_EQ(first.wait(), DWORD{0});
}

// Ctrl+Shift+Space shows the quick memo and the next press hides it. Wine delivers WM_HOTKEY
// only while one of its own windows has the X focus, so the program's main window is focused
// first; the shortcut while another program has the focus needs a Windows desktop.
TEST_F(DesktopProgramTest, ShortcutTogglesTheQuickMemo) {
    Process first(L"");
    ASSERT_TRUE(first.started());
    HWND main = wait_for_window(main_title);
    ASSERT_NE(main, nullptr);
    // The page is made after the window, when the engine is ready; the focus is given once it is
    // there, so that nothing of the page's making comes between the focus and the key.
    ASSERT_EQ(wait_for_page(main, std::string(base) + "/home"), std::string(base) + "/home");
    ASSERT_EQ(host("xdotool search --sync --onlyvisible --name '^할모$' windowactivate --sync"), 0);
    ASSERT_EQ(visible_window(quick_title), nullptr);

    ASSERT_EQ(host("xdotool key ctrl+shift+space"), 0);
    HWND quick = wait_for_window(quick_title);
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(wait_for_page(quick, std::string(base) + "/home?new=1"),
              std::string(base) + "/home?new=1");
    // The shortcut puts the quick memo away only while the user is typing into it: the window
    // takes the focus when shown, which the second press waits for. The X focus, which the
    // keys follow, does not always come with it under openbox, so the test gives it, as a
    // click into the window would.
    ASSERT_TRUE(eventually([quick] { return ::GetForegroundWindow() == quick; }));
    ASSERT_EQ(
        host("xdotool search --sync --onlyvisible --name '^빠른 메모$' windowactivate --sync"), 0);

    ASSERT_EQ(host("xdotool key ctrl+shift+space"), 0);
    EXPECT_TRUE(eventually([quick] { return hidden(quick); }));

    EXPECT_EQ(quit(first), DWORD{0});
}

// A Ctrl+Shift+Space that another program holds stops start-up: a failure status, the reason on
// standard error, and no window shown.
TEST_F(ProgramTest, TakenShortcutStopsStartUp) {
    // This test is the other program.
    ASSERT_TRUE(::RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_SPACE));
    const std::filesystem::path errors_path =
        std::filesystem::temp_directory_path() / "halmo-program-errors.txt";
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE errors = ::CreateFileW(errors_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(errors, INVALID_HANDLE_VALUE);

    std::vector<HWND> shown;
    std::optional<DWORD> status;
    {
        Process first(L"", errors);
        (void)::CloseHandle(errors);
        ASSERT_TRUE(first.started());
        // Watched for the windows it shows while it runs.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!(status = first.wait(10ms)) && std::chrono::steady_clock::now() < end) {
            for (HWND window : visible_windows_of(first.id())) shown.push_back(window);
        }
    }
    (void)::UnregisterHotKey(nullptr, 1);

    EXPECT_EQ(status, DWORD{1});
    EXPECT_TRUE(shown.empty()) << shown.size() << " windows shown";
    const std::string text = read_file(errors_path);
    EXPECT_NE(text.find("할모를 시작하지 못했습니다: Ctrl+Shift+Space is already taken"),
              std::string::npos)
        << text;
    std::error_code ignored;
    std::filesystem::remove(errors_path, ignored);
}

// The settings file on the Windows program: its combination registered with RegisterHotKey in
// place of the built-in one and changed while the program runs, the way out of a start whose
// combination is held, the Run value with Explorer's StartupApproved respected, and
// `halmo --settings` opening the file with the program the registry names for .json files.
class SettingsProgramTest : public DesktopProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DesktopProgramTest::SetUp());
        clean();
    }
    void TearDown() override {
        clean();
        DesktopProgramTest::TearDown();
    }

    static constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t* approved_key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

    // The tests share one Wine prefix: nothing of one may reach the next.
    static void clean() {
        std::error_code ignored;
        std::filesystem::remove(settings_file(), ignored);
        (void)::RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, to_wide(APP_ID).c_str());
        (void)::RegDeleteKeyValueW(HKEY_CURRENT_USER, approved_key, to_wide(APP_ID).c_str());
    }

    static std::filesystem::path settings_file() { return config_dir() / "settings.json"; }
    static std::string settings_text() {
        const std::u8string text = settings_file().u8string();
        return std::string(text.begin(), text.end());
    }

    // Saves the file as an editor that writes a new file and moves it over the old one does.
    static void save(std::string_view text) {
        std::filesystem::create_directories(config_dir());
        const std::filesystem::path temporary = config_dir() / "settings.json.new";
        std::ofstream(temporary, std::ios::binary) << text;
        ASSERT_TRUE(
            ::MoveFileExW(temporary.c_str(), settings_file().c_str(), MOVEFILE_REPLACE_EXISTING));
    }

    // Whether another program holds the combination: this test, as that other program, cannot
    // register it (error 1409).
    static bool held(UINT modifiers, UINT key) {
        if (::RegisterHotKey(nullptr, 7, modifiers | MOD_NOREPEAT, key) != FALSE) {
            (void)::UnregisterHotKey(nullptr, 7);
            return false;
        }
        return ::GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED;
    }

    static std::optional<std::wstring> run_value() {
        wchar_t text[2048] = {};
        DWORD size = sizeof(text);
        if (::RegGetValueW(HKEY_CURRENT_USER, run_key, to_wide(APP_ID).c_str(), RRF_RT_REG_SZ,
                           nullptr, text, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::wstring(text);
    }

    // A standard error file that the program inherits, readable while it runs.
    struct Errors {
        Errors() {
            path = std::filesystem::temp_directory_path() / "halmo-settings-errors.txt";
            SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
            handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        ~Errors() {
            if (handle != INVALID_HANDLE_VALUE) (void)::CloseHandle(handle);
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        [[nodiscard]] std::string text() const { return read_file(path); }
        std::filesystem::path path;
        HANDLE handle = INVALID_HANDLE_VALUE;
    };
};

constexpr UINT ctrl_alt = MOD_CONTROL | MOD_ALT;
constexpr UINT ctrl_shift = MOD_CONTROL | MOD_SHIFT;

// The file's Ctrl+Alt+M is registered and Ctrl+Shift+Space left free; the key opens the quick
// memo. Changed while the program runs, the new combination is registered within a second or
// two and the old one let go, and the tray's menu names the new one.
TEST_F(SettingsProgramTest, TheFilesCombinationIsRegisteredAndChangedWhileRunning) {
    ASSERT_NO_FATAL_FAILURE(probe_menus());
    save(R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    Process first(L"");
    ASSERT_TRUE(first.started());
    HWND main = wait_for_window(main_title);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(wait_for_page(main, std::string(base) + "/home"), std::string(base) + "/home");
    EXPECT_TRUE(held(ctrl_alt, 'M'));
    EXPECT_FALSE(held(ctrl_shift, VK_SPACE)) << "the built-in combination was registered";

    // Wine delivers WM_HOTKEY while one of its windows has the X focus (see the shortcut test).
    ASSERT_EQ(host("xdotool search --sync --onlyvisible --name '^할모$' windowactivate --sync"), 0);
    ASSERT_EQ(host("xdotool key ctrl+alt+m"), 0);
    HWND quick = wait_for_window(quick_title);
    ASSERT_NE(quick, nullptr) << "the file's combination did not open the quick memo";

    const auto saved = std::chrono::steady_clock::now();
    save(R"({"quick_memo_shortcut": "Ctrl+Alt+F9"})");
    EXPECT_TRUE(eventually([] { return held(ctrl_alt, VK_F9); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - saved, 3s) << "the change took its time";
    EXPECT_FALSE(held(ctrl_alt, 'M')) << "the old combination was not let go";

    // The quick memo and the main window are closed first: they would take the tray's click.
    (void)::PostMessageW(quick, WM_CLOSE, 0, 0);
    (void)::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([main] { return hidden(main); }));
    ASSERT_TRUE(eventually([] { return visible_window(quick_title) == nullptr; }));
    const std::vector<std::string> labels = choose_from_menu(0);
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels[2], "빠른 메모 (Ctrl+Alt+F9)");

    save(R"({"quick_memo_shortcut": null})");
    EXPECT_TRUE(eventually([] { return !held(ctrl_alt, VK_F9); }, 10s));
    EXPECT_EQ(quit(first), DWORD{0});
}

// Another program holds Ctrl+Shift+Space: the start stops, and its message names the way out,
// the member of the file and `halmo --settings`; with another combination in the file, it runs.
TEST_F(SettingsProgramTest, ATakenShortcutAtStartUpNamesTheWayOut) {
    ASSERT_TRUE(::RegisterHotKey(nullptr, 1, ctrl_shift | MOD_NOREPEAT, VK_SPACE));
    std::optional<DWORD> status;
    std::string text;
    {
        Errors errors;
        ASSERT_NE(errors.handle, INVALID_HANDLE_VALUE);
        Process first(L"", errors.handle);
        ASSERT_TRUE(first.started());
        status = first.wait();
        text = errors.text();
    }
    EXPECT_EQ(status, DWORD{1});
    EXPECT_EQ(text.rfind("할모를 시작하지 못했습니다: Ctrl+Shift+Space is already taken", 0), 0u)
        << text;
    EXPECT_NE(text.find(settings_text() + "의 \"quick_memo_shortcut\""), std::string::npos) << text;
    EXPECT_NE(text.find("halmo --settings"), std::string::npos) << text;

    save(R"({"quick_memo_shortcut": "Ctrl+Alt+M"})");
    Process again(L"");
    EXPECT_NE(wait_for_window(main_title), nullptr) << "the way out did not let it start";
    EXPECT_TRUE(held(ctrl_alt, 'M'));
    EXPECT_EQ(quit(again), DWORD{0});
    (void)::UnregisterHotKey(nullptr, 1);
}

// start_at_login writes the current user's Run value with --background and removes it; an
// entry the user turned off (StartupApproved, as Task Manager writes it) is never turned on or
// written again, and the program says so, naming the file and the member.
TEST_F(SettingsProgramTest, TheRunValueFollowsTheSettingAndStartupApprovedIsRespected) {
    Errors errors;
    ASSERT_NE(errors.handle, INVALID_HANDLE_VALUE);
    Process first(L"", errors.handle);
    ASSERT_NE(wait_for_window(main_title), nullptr);
    EXPECT_EQ(run_value(), std::nullopt) << "written without being asked";

    const std::wstring command = L"\"" + program_path() + L"\" --background";
    save(R"({"start_at_login": true})");
    EXPECT_EQ(eventually([&] { return run_value() == command; }, 10s), true)
        << to_utf8(run_value().value_or(L"(none)"));
    save(R"({"start_at_login": false})");
    EXPECT_EQ(eventually([] { return !run_value().has_value(); }, 10s), true);

    // Turned off in Task Manager: 03 and the time it was done.
    const std::array<BYTE, 12> disabled{0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0};
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, approved_key, to_wide(APP_ID).c_str(),
                                REG_BINARY, disabled.data(), disabled.size()),
              ERROR_SUCCESS);
    save(R"({"start_at_login": true})");
    EXPECT_TRUE(eventually(
        [&] { return errors.text().find("\"start_at_login\"") != std::string::npos; }, 10s))
        << errors.text();
    const std::string said = errors.text();
    EXPECT_NE(said.find(settings_text() + ": \"start_at_login\""), std::string::npos) << said;
    EXPECT_NE(said.find("CurrentVersion\\Run\\" + std::string(APP_ID)), std::string::npos) << said;
    EXPECT_EQ(run_value(), std::nullopt) << "an entry the user turned off was written";

    // An entry that is there and turned off is left as it is, however stale.
    const std::wstring stale = L"\"C:\\old\\halmo.exe\" --background";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, run_key, to_wide(APP_ID).c_str(), REG_SZ,
                                stale.c_str(), static_cast<DWORD>((stale.size() + 1) * 2)),
              ERROR_SUCCESS);
    save(R"({"start_at_login": false})");
    save(R"({"start_at_login": true})");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(run_value(), stale);
    EXPECT_EQ(quit(first), DWORD{0});
}

// `halmo --settings` opens the file with the program the registry names for .json files,
// written first with the defaults; a first launch shows no window, a later one hands over.
TEST_F(SettingsProgramTest, TheSettingsOptionOpensTheFileWrittenWithTheDefaults) {
    const std::filesystem::path opened =
        std::filesystem::temp_directory_path() / "halmo-settings-opened.txt";
    std::error_code ignored;
    std::filesystem::remove(opened, ignored);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_OPENED_FILE", opened.c_str()));
    // Wine looks a file type up under the machine's classes (see the link scheme test).
    const std::wstring command = L"\"" + windows_path(RECORD_URL) + L"\" \"%1\"";
    const std::wstring progid = L"halmo.test.json";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.json", nullptr, REG_SZ,
                                progid.c_str(), static_cast<DWORD>((progid.size() + 1) * 2)),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetKeyValueW(
                  HKEY_LOCAL_MACHINE, L"Software\\Classes\\halmo.test.json\\shell\\open\\command",
                  nullptr, REG_SZ, command.c_str(), static_cast<DWORD>((command.size() + 1) * 2)),
              ERROR_SUCCESS);
    const auto lines = [&] {
        std::vector<std::string> found;
        std::istringstream text(read_file(opened));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) found.push_back(line);
        }
        return found;
    };

    Process first(L"--settings");
    ASSERT_TRUE(first.started());
    EXPECT_TRUE(eventually([&] { return !lines().empty(); }, 20s));
    EXPECT_EQ(lines(), std::vector<std::string>{settings_text()});
    EXPECT_EQ(
        read_file(settings_file()),
        "{\n  \"quick_memo_shortcut\": \"Ctrl+Shift+Space\",\n  \"start_at_login\": null\n}\n");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(visible_windows_of(first.id()).empty()) << "a window was shown";

    save(R"({"quick_memo_shortcut": "F9"})");
    Process later(L"--settings");
    EXPECT_EQ(later.wait(), DWORD{0});
    EXPECT_TRUE(eventually([&] { return lines().size() == 2; }, 10s));
    EXPECT_EQ(read_file(settings_file()), R"({"quick_memo_shortcut": "F9"})");
    EXPECT_EQ(quit(first), DWORD{0});

    (void)::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\halmo.test.json");
    (void)::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.json");
    (void)::SetEnvironmentVariableW(L"HALMO_OPENED_FILE", nullptr);
    std::filesystem::remove(opened, ignored);
}

// The web view's own behaviour, with the fake engine driven through its pipe: what the program
// lets a page, a frame and a new-window request do, and what it hands to the default browser
// (record_url.exe, named in the registry for https and http).
class WebViewTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_FAKE_WEBVIEW2_PIPE", pipe_name));
        ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_OPENED_FILE", opened_path().c_str()));
        std::error_code ignored;
        std::filesystem::remove(opened_path(), ignored);
        std::filesystem::remove(zoom_file(), ignored);
        // Wine's shell looks for the handler under the machine's classes (see the link scheme
        // test); the prefix is the test's own.
        const std::wstring command = L"\"" + windows_path(RECORD_URL) + L"\" \"%1\"";
        for (const wchar_t* scheme : {L"Software\\Classes\\https\\shell\\open\\command",
                                      L"Software\\Classes\\http\\shell\\open\\command"}) {
            ASSERT_EQ(
                ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, scheme, nullptr, REG_SZ, command.c_str(),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
        }
    }
    void TearDown() override {
        (void)::SetEnvironmentVariableW(L"HALMO_FAKE_WEBVIEW2_PIPE", nullptr);
    }

    static std::filesystem::path opened_path() {
        return std::filesystem::temp_directory_path() / "halmo-opened.txt";
    }
    static std::vector<std::string> opened() {
        std::vector<std::string> lines;
        std::istringstream text(read_file(opened_path()));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    // One command to the fake engine, its one-line answer.
    static std::string engine(const std::string& command) {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        (void)eventually([&] {
            pipe = ::CreateFileW(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 0, nullptr);
            return pipe != INVALID_HANDLE_VALUE;
        });
        if (pipe == INVALID_HANDLE_VALUE) return "(no engine)";
        const std::string line = command + "\n";
        DWORD done = 0;
        (void)::WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
        std::string answer;
        char c = 0;
        while (::ReadFile(pipe, &c, 1, &done, nullptr) != FALSE && done == 1 && c != '\n') {
            answer += c;
        }
        (void)::CloseHandle(pipe);
        return answer;
    }

    // Starts the program and waits for its main window on the home page.
    void start_on_home() {
        program = std::make_unique<Process>(L"");
        ASSERT_TRUE(program->started());
        main = wait_for_window(main_title);
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(wait_for_page(main, home), home);
    }

    static constexpr const wchar_t* pipe_name = L"\\\\.\\pipe\\halmo-fake-webview2-test";
    const std::string home = std::string(base) + "/home";
    std::unique_ptr<Process> program;
    HWND main = nullptr;
};

TEST_F(WebViewTest, ThePolicyDecidesEachRequestAndOpensWhatItHandsOutOnce) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    ASSERT_EQ(engine("views"), "1");

    const struct {
        std::string command;
        std::string outcome;                  // what the engine saw the program do
        std::vector<std::string> opened_now;  // handed to the default browser meanwhile
    } cases[] = {
        {"navigate 0 1 " + home + "?id=own", "loaded", {}},
        // The window's own page never goes to another site, asked or not: the browser gets it.
        {"navigate 0 0 https://elsewhere.test/scripted",
         "cancelled",
         {"https://elsewhere.test/scripted"}},
        {"navigate 0 1 https://elsewhere.test/clicked",
         "cancelled",
         {"https://elsewhere.test/clicked"}},
        // No window of the engine's own: a new window goes to the browser on a gesture only.
        {"new-window 0 0 https://elsewhere.test/popup", "handled", {}},
        {"new-window 0 1 https://elsewhere.test/asked",
         "handled",
         {"https://elsewhere.test/asked"}},
        // A frame loads the web's addresses in place and never opens anything.
        {"frame 0 0 https://elsewhere.test/embed", "loaded", {}},
        {"frame 0 1 https://elsewhere.test/embed-clicked", "loaded", {}},
        {"frame 0 0 data:text/html,frame", "loaded", {}},
        {"frame 0 1 file:///C:/windows/win.ini", "cancelled", {}},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(engine(c.command), c.outcome) << c.command;
        expected.insert(expected.end(), c.opened_now.begin(), c.opened_now.end());
        (void)eventually([&] { return opened().size() >= expected.size(); }, 10s);
        EXPECT_EQ(opened(), expected) << c.command;
    }
    // An address handed out twice would follow the first within this pause.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(opened(), expected);
    EXPECT_EQ(engine("source 0"), home + "?id=own");
    EXPECT_EQ(quit(*program), DWORD{0});
}

// A sign-in return is routed only for a sign-in that this copy handed to the browser: before
// the page's Google sign-in, a return link leaves the main window on its page; after it, the
// return is routed to the finish route, once.
TEST_F(WebViewTest, ASignInReturnIsRoutedOnlyForTheCopysOwnSignIn) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    const std::string finish = std::string(base) + "/api/auth/desktop/finish?code=";
    const auto hand_over = [](const wchar_t* link) {
        Process later(link);
        EXPECT_TRUE(later.started());
        EXPECT_EQ(later.wait(), DWORD{0});
    };

    hand_over(L"halmo://auth?code=forged");
    // A route would be taken within this pause.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(engine("source 0"), home);

    EXPECT_EQ(engine("navigate 0 1 " + std::string(base) + "/api/auth/google"), "cancelled");
    (void)eventually([] { return !opened().empty(); }, 10s);
    EXPECT_EQ(opened(), std::vector<std::string>{std::string(base) + "/api/auth/desktop/start"});
    hand_over(L"halmo://auth?code=mine");
    EXPECT_EQ(wait_for_page(main, finish + "mine"), finish + "mine");

    hand_over(L"halmo://auth?code=replayed");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(engine("source 0"), finish + "mine");
    EXPECT_EQ(quit(*program), DWORD{0});
}

// An address that leaves the program reaches its handler as one argument, whole: the quotes,
// spaces and backslash that a mailto or tel address keeps in its path (and what a web address
// keeps in its query) arrive percent-encoded, never as the end of the handler's quoted "%1" or
// as arguments of their own. The handlers are record_url, registered as `"prog" "%1"`, the usual
// form, in the test's own prefix; it writes its arguments joined by tabs.
TEST_F(WebViewTest, AHandedOutAddressReachesItsHandlerAsOneArgument) {
    const std::wstring command = L"\"" + windows_path(RECORD_URL) + L"\" \"%1\"";
    for (const wchar_t* key : {L"Software\\Classes\\mailto\\shell\\open\\command",
                               L"Software\\Classes\\tel\\shell\\open\\command"}) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, nullptr, REG_SZ, command.c_str(),
                                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    ASSERT_NO_FATAL_FAILURE(start_on_home());

    const struct {
        std::string command;  // what the page does, the address the rest of the line
        std::string outcome;
        std::string handed;  // the one argument the handler receives
    } cases[] = {
        {"navigate 0 1 mailto:other@example.test\"-x\"y", "cancelled",
         "mailto:other@example.test%22-x%22y"},
        {"navigate 0 0 mailto:a@example.test --injected-option /c calc", "cancelled",
         "mailto:a@example.test%20--injected-option%20/c%20calc"},
        {"navigate 0 1 mailto:b@example.test\\", "cancelled", "mailto:b@example.test%5C"},
        // A foreign frame's window.open on a click.
        {"new-window 0 1 mailto:c@example.test\" /c \"calc", "handled",
         "mailto:c@example.test%22%20/c%20%22calc"},
        {"navigate 0 1 tel:+82 10\"1234", "cancelled", "tel:+82%2010%221234"},
        {"navigate 0 1 https://elsewhere.test/?q=a b\"c|d", "cancelled",
         "https://elsewhere.test/?q=a%20b%22c%7Cd"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(engine(c.command), c.outcome) << c.command;
        expected.push_back(c.handed);
        (void)eventually([&] { return opened().size() >= expected.size(); }, 10s);
        EXPECT_EQ(opened(), expected) << c.command;
    }
    EXPECT_EQ(engine("source 0"), home);
    EXPECT_EQ(quit(*program), DWORD{0});
}

// A link handed over after the main window's web view exists but before it has taken the
// bridge's script (which the fake engine takes 4 s late here) wins over the first page: the
// window ends on the link's route, loaded once and with the bridge in place, and the first
// address never loads over it.
TEST_F(WebViewTest, ALinkHandedOverBeforeTheFirstNavigationWins) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_FAKE_WEBVIEW2_SCRIPT_DELAY_MS", L"4000"));
    program = std::make_unique<Process>(L"");
    (void)::SetEnvironmentVariableW(L"HALMO_FAKE_WEBVIEW2_SCRIPT_DELAY_MS", nullptr);
    ASSERT_TRUE(program->started());
    main = wait_for_window(main_title);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(eventually([&] { return engine("views") == "1"; }), true);

    Process later(L"halmo://note/raced");
    EXPECT_EQ(later.wait(), DWORD{0});
    ASSERT_EQ(engine("script 0"), "") << "the script came before the link: nothing was raced";
    const std::string raced = std::string(base) + "/home?id=raced";
    EXPECT_EQ(wait_for_page(main, raced), raced);
    // Once the script is in place, and a moment past it, the link's page is still the one.
    EXPECT_EQ(eventually([&] { return !engine("script 0").empty(); }, 10s), true);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(engine("source 0"), raced);
    EXPECT_EQ(engine("loads 0"), "1");
    EXPECT_EQ(engine("scripts-at-load 0"), "1");
    EXPECT_EQ(quit(*program), DWORD{0});
}

// A window hidden to the tray, or minimised, tells its web view that nobody sees it, and one
// hidden for a while has it suspended; shown again, the web view is awake and visible again, on
// the page it had.
TEST_F(WebViewTest, AHiddenWindowsWebViewIsToldSo) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    EXPECT_EQ(engine("visible 0"), "1");

    (void)::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([this] { return hidden(main); }));
    EXPECT_EQ(eventually([&] { return engine("visible 0") == "0"; }), true);

    Process again(L"");
    EXPECT_EQ(again.wait(), DWORD{0});
    ASSERT_EQ(eventually([] { return visible_window(main_title); }), main);
    EXPECT_EQ(eventually([&] { return engine("visible 0") == "1"; }), true);

    (void)::ShowWindow(main, SW_MINIMIZE);
    EXPECT_EQ(eventually([&] { return engine("visible 0") == "0"; }), true);
    (void)::ShowWindow(main, SW_RESTORE);
    EXPECT_EQ(eventually([&] { return engine("visible 0") == "1"; }), true);
    EXPECT_EQ(engine("source 0"), home);

    // Hidden for a while, the web view is suspended; shown again, it is resumed before it is
    // visible, so that no key typed at once is lost, and its page is the one it had.
    EXPECT_EQ(engine("suspended 0"), "0 0");
    (void)::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(eventually([&] { return engine("suspended 0") == "1 0"; }, 45s), true);
    Process shown(L"");
    EXPECT_EQ(shown.wait(), DWORD{0});
    EXPECT_EQ(eventually([&] { return engine("visible 0") == "1"; }), true);
    EXPECT_EQ(engine("suspended 0"), "0 0");
    EXPECT_EQ(engine("source 0"), home);
    EXPECT_EQ(quit(*program), DWORD{0});
}

// A page of the service that cannot be reached gives way to the offline page, which the program
// serves from memory under its own scheme, registered as secure and open to no other origin.
TEST_F(WebViewTest, AnUnreachableServiceShowsTheOfflinePage) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    EXPECT_EQ(engine("schemes"),
              "halmo-asset secure=1 authority=1 origins= halmo-ipc secure=1 authority=1 "
              "origins=https://halmo.app,halmo-asset://localhost");

    const std::string down = home + "?id=down";
    ASSERT_EQ(engine("fail " + down), "ok");
    EXPECT_EQ(engine("navigate 0 1 " + down), "failed");
    const std::string offline = "halmo-asset://localhost/index.html";
    EXPECT_EQ(wait_for_page(main, offline), offline);
    const std::string content = engine("content 0");
    EXPECT_NE(content.find("<title>할모</title>"), std::string::npos) << content;
    EXPECT_NE(content.find("<button"), std::string::npos) << content;
    // Another address on that host is not there; the page stays.
    EXPECT_EQ(engine("navigate 0 1 halmo-asset://localhost/other.html"), "failed");
    EXPECT_EQ(engine("source 0"), offline);
    EXPECT_EQ(quit(*program), DWORD{0});
}

// The quick memo's pad and the way back of both windows, with the service on the loopback
// (HALMO_URL) held down by a socket that is bound but not listening, as a server that is down
// refuses connections. A page that fails gives way to its window's stand-in: the main window's
// offline page, and the quick memo's pad, told where it was going. The pad keeps its memo through
// the program's commands, which only the quick memo's own page may call: on this computer while no
// folder is chosen, then in the vault as a note of its own. Once the service takes connections,
// both windows are taken back by themselves: the main window to its page, the pad told to go.
TEST_F(WebViewTest, ThePadKeepsItsMemoAndBothWindowsGoBackOnceTheServiceAnswers) {
    WSADATA winsock{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &winsock), 0);
    const SOCKET service = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(service, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(::bind(service, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(service, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string local = "http://127.0.0.1:" + port;
    ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_URL", to_wide(local).c_str()));
    const std::filesystem::path vault = std::filesystem::temp_directory_path() / "halmo-pad-vault";
    std::filesystem::remove_all(vault);
    std::filesystem::create_directories(vault);
    std::filesystem::remove(config_dir() / "vault.json");
    PWSTR local_data = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local_data)));
    const std::filesystem::path drafts = std::filesystem::path(local_data) / APP_ID / "quick-memo";
    ::CoTaskMemFree(local_data);
    std::filesystem::remove_all(drafts);
    const auto files_in = [](const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            files.push_back(entry.path());
        }
        return files;
    };

    program = std::make_unique<Process>(L"");
    ASSERT_TRUE(program->started());
    main = wait_for_window(main_title);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(wait_for_page(main, local + "/home"), local + "/home");
    const std::string down = local + "/home?id=down";
    const std::string new_memo = local + "/home?new=1";
    ASSERT_EQ(engine("fail " + down), "ok");
    ASSERT_EQ(engine("fail " + new_memo), "ok");
    EXPECT_EQ(engine("navigate 0 1 " + down), "failed");
    const std::string offline = "halmo-asset://localhost/index.html";
    EXPECT_EQ(wait_for_page(main, offline), offline);

    Process quick(L"--quick-memo");
    EXPECT_EQ(quick.wait(), DWORD{0});
    HWND pad_window = wait_for_window(quick_title);
    ASSERT_NE(pad_window, nullptr);
    const std::string pad = "halmo-asset://localhost/pad.html?for=http%3A%2F%2F127.0.0.1%3A" +
                            port + "%2Fhome%3Fnew%3D1";
    EXPECT_EQ(wait_for_page(pad_window, pad), pad);
    EXPECT_NE(engine("content 1").find("quick_memo_save"), std::string::npos);

    // What the pad's script asks, from the pad's own origin; the main window's page may not.
    const std::string call = "POST halmo-asset://localhost halmo-ipc://localhost/";
    const std::string answer = "200 halmo-asset://localhost ";
    EXPECT_EQ(engine("request 1 " + call + "quick_memo_open {}"),
              answer + R"({"text":"","note":null,"vault":false})");
    EXPECT_EQ(engine("request 1 " + call + R"(quick_memo_save {"text":"기차에서 쓴 메모"})"),
              answer + R"({"note":null,"vault":false})");
    EXPECT_EQ(engine("request 0 " + call + R"(quick_memo_save {"text":"x"})"),
              "403 halmo-asset://localhost \"not allowed\"");
    ASSERT_EQ(files_in(drafts).size(), 1u);
    EXPECT_EQ(read_file(files_in(drafts)[0]), "기차에서 쓴 메모");

    // A folder is chosen; the pad's next save moves the memo in as its note.
    nlohmann::json saved = {{"path", to_utf8(vault.wstring())}};
    std::ofstream(config_dir() / "vault.json") << saved.dump();
    const std::string moved =
        engine("request 1 " + call + R"(quick_memo_save {"text":"기차에서 쓴 메모"})");
    EXPECT_TRUE(moved.starts_with(answer + R"({"note":"빠른 메모 )")) << moved;
    const auto notes = files_in(vault);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(to_utf8(notes[0].filename().wstring()).starts_with("빠른 메모 "));
    EXPECT_EQ(read_file(notes[0]), "기차에서 쓴 메모");
    EXPECT_TRUE(files_in(drafts).empty());

    // While the service refuses connections, no try takes either window anywhere: the first tries
    // come 3 s after the failures.
    const std::string tried = engine("navigations 0") + " " + engine("navigations 1");
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(engine("navigations 0") + " " + engine("navigations 1"), tried);
    EXPECT_EQ(page_of(main), offline);

    // The service is back: both windows go back by themselves, within the pauses of the tries.
    ASSERT_EQ(engine("unfail " + down), "ok");
    ASSERT_EQ(engine("unfail " + new_memo), "ok");
    ASSERT_EQ(::listen(service, 4), 0);
    EXPECT_TRUE(eventually([&] { return page_of(main) == down; }, 45s)) << page_of(main);
    EXPECT_TRUE(eventually([&] { return page_of(pad_window) == pad + "#reachable"; }, 45s))
        << page_of(pad_window);
    // Told, the pad goes itself once it has written what it holds (its script, which the fake
    // engine does not run); the new-memo page then loads.
    EXPECT_EQ(engine("navigate 1 0 " + new_memo), "loaded");
    EXPECT_EQ(quit(*program), DWORD{0});

    (void)::closesocket(service);
    (void)::WSACleanup();
    std::filesystem::remove(config_dir() / "vault.json");
    std::filesystem::remove_all(vault);
}

// The command bridge: every frame gets the page global before the page's scripts, and a call is
// answered only for the origin and window the manifest grants (the built-in service's pages in
// the main window and the quick memo), judged on the Origin the engine reports. Every other call
// is refused and leaves the vault as it was.
TEST_F(WebViewTest, TheBridgeAnswersTheServicesPagesAndRefusesEveryOtherCaller) {
    const std::filesystem::path vault =
        std::filesystem::temp_directory_path() / "halmo-bridge-vault";
    std::filesystem::remove_all(vault);
    std::filesystem::create_directories(vault);
    std::filesystem::create_directories(config_dir());
    nlohmann::json saved = {{"path", to_utf8(vault.wstring())}};
    std::ofstream(config_dir() / "vault.json") << saved.dump();

    ASSERT_NO_FATAL_FAILURE(start_on_home());
    const std::string script = engine("script 0");
    EXPECT_NE(script.find("\"halmo-ipc://localhost/\""), std::string::npos) << script;
    EXPECT_NE(script.find("\"halmoDesktop\""), std::string::npos) << script;
    EXPECT_EQ(engine("scripts-at-load 0"), "1") << "the first page loaded before the script";

    const std::string bridge = "halmo-ipc://localhost/";
    const std::string service = "https://halmo.app";
    const struct {
        std::string request;  // view, method, Origin, address, body
        std::string answer;   // how it begins: status, the answer's allowed origin, body
    } cases[] = {
        {"0 POST " + service + " " + bridge +
             "vault_write_text {\"path\":\"a.md\",\"text\":\"hi\"}",
         "200 " + service + " {\"mtime\":"},
        {"0 POST " + service + " " + bridge + "vault_read_text {\"path\":\"a.md\"}",
         "200 " + service + " \"hi\""},
        {"0 POST " + service + " " + bridge + "vault%5Flist {}",
         "200 " + service + " [{\"path\":\"a.md\","},
        {"0 POST " + service + " " + bridge + "vault_read_text {\"path\":\"../outside.md\"}",
         "400 " + service + " \""},
        // Pages of another site, of the program's first address, of no origin: refused.
        {"0 POST https://elsewhere.test " + bridge +
             "vault_write_text {\"path\":\"b.md\",\"text\":\"x\"}",
         "403 https://elsewhere.test \"not allowed\""},
        {"0 POST https://memo.test " + bridge +
             "vault_write_text {\"path\":\"b.md\",\"text\":\"x\"}",
         "403 https://memo.test \"not allowed\""},
        {"0 POST - " + bridge + "vault_write_text {\"path\":\"b.md\",\"text\":\"x\"}",
         "403 null \"not allowed\""},
        {"0 POST null " + bridge + "vault_list {}", "403 null \"not allowed\""},
        // Not a call: another method, a command that does not exist, another host.
        {"0 GET " + service + " " + bridge + "vault_list", "405 " + service + " \"not allowed\""},
        {"0 POST " + service + " " + bridge + "vault_format {}",
         "403 " + service + " \"not allowed\""},
        {"0 POST " + service + " halmo-ipc://evil.test/vault_list {}",
         "403 " + service + " \"not allowed\""},
        // Page events: answered for the service; a stranger hears the policy's refusal.
        {"0 POST " + service + " " + bridge +
             "%21events {\"after\":null,\"names\":[\"vault-change\"]}",
         "200 " + service + " {\"next\":1,\"events\":[]}"},
        {"0 POST https://elsewhere.test " + bridge +
             "%21events {\"after\":null,\"names\":[\"vault-change\"]}",
         "400 https://elsewhere.test \"not allowed\""},
    };
    for (const auto& c : cases) {
        const std::string answer = engine("request " + c.request);
        EXPECT_TRUE(answer.starts_with(c.answer)) << c.request << "\n -> " << answer;
    }
    EXPECT_EQ(read_file(vault / "a.md"), "hi");
    EXPECT_FALSE(std::filesystem::exists(vault / "b.md"));
    EXPECT_FALSE(std::filesystem::exists(vault.parent_path() / "outside.md"));
    // A note that another program writes reaches the service's page as a change event, from
    // the vault's watch through the program's event loop.
    std::ofstream(vault / "elsewhere.md") << "x";
    const std::string all_events =
        "0 POST " + service + " " + bridge + "%21events {\"after\":0,\"names\":[\"vault-change\"]}";
    EXPECT_EQ(eventually([&] {
                  return engine("request " + all_events)
                             .find(R"({"path":"elsewhere.md","kind":"created"})") !=
                         std::string::npos;
              }),
              true)
        << engine("request " + all_events);
    // The program's own pages are served under their scheme, never through the bridge.
    EXPECT_EQ(engine("request 0 GET - halmo-asset://localhost/other.html"), "404 - Not Found");
    EXPECT_EQ(engine("request 0 POST " + service + " https://halmo.app/vault_list {}"), "unserved");

    // The quick memo has a web view of its own, with the same bridge and the same grant.
    Process quick(L"--quick-memo");
    EXPECT_EQ(quick.wait(), DWORD{0});
    ASSERT_EQ(eventually([&] { return engine("views") == "2"; }), true);
    ASSERT_EQ(eventually([&] { return engine("scripts-at-load 1") == "1"; }), true);
    EXPECT_EQ(
        engine("request 1 POST " + service + " " + bridge + "vault_read_text {\"path\":\"a.md\"}"),
        "200 " + service + " \"hi\"");
    EXPECT_EQ(engine("request 1 POST https://elsewhere.test " + bridge + "vault_list {}"),
              "403 https://elsewhere.test \"not allowed\"");
    EXPECT_EQ(quit(*program), DWORD{0});
    std::filesystem::remove(config_dir() / "vault.json");
    std::filesystem::remove_all(vault);
}

// A crashed page comes back on its own: the page's process ending reloads the page (at once,
// then after 1 s and 4 s while it keeps ending, and the offline page at the fourth end within a
// minute, so that nothing spins); the runtime ending makes the web view again on the page it
// showed; a page that stops answering is offered a reload.
TEST_F(WebViewTest, ACrashedPageComesBackWithoutSpinning) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    const std::string page = home + "?id=kept";
    ASSERT_EQ(engine("navigate 0 1 " + page), "loaded");

    // The runtime ends: a new environment, a new web view in the same window, the same page.
    EXPECT_EQ(engine("crash 0 browser"), "ok");
    EXPECT_EQ(eventually([&] { return engine("views") == "2"; }), true);
    EXPECT_EQ(engine("environments"), "2");
    EXPECT_EQ(wait_for_page(main, page), page);
    EXPECT_EQ(engine("scripts-at-load 1"), "1") << "the bridge was not given again";

    // Two page crashes more in the same minute: reloaded after a second, then after four.
    const auto loads = [&] { return std::stoi(engine("loads 1")); };
    const int before = loads();
    const auto crashed = std::chrono::steady_clock::now();
    EXPECT_EQ(engine("crash 1 page"), "ok");
    EXPECT_TRUE(eventually([&] { return loads() == before + 1; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - crashed, 900ms);
    EXPECT_EQ(engine("source 1"), page);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(engine("crash 1 page"), "ok");
    EXPECT_TRUE(eventually([&] { return loads() == before + 2; }, 15s));
    EXPECT_GE(std::chrono::steady_clock::now() - again, 3900ms);

    // The fourth end within the minute: the offline page, and nothing more is tried.
    EXPECT_EQ(engine("crash 1 page"), "ok");
    const std::string offline = "halmo-asset://localhost/index.html";
    EXPECT_EQ(wait_for_page(main, offline), offline);
    const int settled = loads();
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(loads(), settled);

    // A page that stops answering: the user is asked, and yes reloads it.
    EXPECT_EQ(engine("crash 1 unresponsive"), "ok");
    EXPECT_EQ(engine("crash 1 unresponsive"), "ok");  // the runtime says it again meanwhile
    std::vector<HWND> boxes;
    (void)eventually([&] {
        boxes.clear();
        for (HWND window : visible_windows_of(program->id())) {
            wchar_t name[64] = {};
            (void)::GetClassNameW(window, name, 64);
            if (std::wstring(name) == L"#32770") boxes.push_back(window);
        }
        return !boxes.empty();
    });
    ASSERT_EQ(boxes.size(), 1u);
    std::string box_text;
    for (HWND child = ::GetWindow(boxes[0], GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t text[1024] = {};
        (void)::GetWindowTextW(child, text, 1024);
        box_text += to_utf8(text) + "\n";
    }
    EXPECT_NE(box_text.find("페이지가 응답하지 않아요"), std::string::npos) << box_text;
    (void)::PostMessageW(boxes[0], WM_COMMAND, IDYES, 0);
    EXPECT_TRUE(eventually([&] { return loads() == settled + 1; }, 10s));
    EXPECT_EQ(quit(*program), DWORD{0});
}

// The program's handlers go with the web view they were added to: once the runtime has ended,
// the web view that ended with it holds none, and the one made again as many as the first did.
TEST_F(WebViewTest, AWebViewThatEndedKeepsNoHandlerOfTheProgram) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    const std::string first = engine("handlers 0");
    EXPECT_NE(first, "0");
    EXPECT_EQ(engine("crash 0 browser"), "ok");
    EXPECT_EQ(eventually([&] { return engine("views") == "2"; }), true);
    EXPECT_EQ(engine("handlers 0"), "0");
    EXPECT_EQ(eventually([&] { return engine("handlers 1") == first; }), true)
        << engine("handlers 1");
    EXPECT_EQ(quit(*program), DWORD{0});
}

// The zoom keys step through the levels in the main window (Shift allowed, Alt not), the
// engine's own Ctrl+wheel is held within the steps, and the level the window last had is in
// .window-zoom.json and comes back with the window after a restart.
TEST_F(WebViewTest, ZoomKeysStepAndTheLevelOutlivesARestart) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    // Virtual keys: = and + (187), - (189), the keypad's + (107) and - (109), 0 (48), keypad 0
    // (96).
    const struct {
        std::string command;
        std::string answer;
        std::string zoom;  // afterwards
    } cases[] = {
        {"key 0 ctrl 187", "handled", "1.10"},      {"key 0 ctrl+shift 187", "handled", "1.25"},
        {"key 0 ctrl 107", "handled", "1.50"},      {"key 0 ctrl 189", "handled", "1.25"},
        {"key 0 ctrl 109", "handled", "1.10"},      {"key 0 ctrl 48", "handled", "1.00"},
        {"key 0 ctrl 109", "handled", "0.90"},      {"key 0 ctrl 96", "handled", "1.00"},
        {"key 0 shift 187", "not-handled", "1.00"}, {"key 0 ctrl+alt 187", "not-handled", "1.00"},
        {"key 0 none 187", "not-handled", "1.00"},  {"wheel 0 5.00", "3.00", "3.00"},
        {"wheel 0 0.25", "0.30", "0.30"},           {"wheel 0 1.75", "1.75", "1.75"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine(c.command), c.answer) << c.command;
        EXPECT_EQ(engine("zoom 0"), c.zoom) << c.command;
    }
    const auto levels = nlohmann::json::parse(read_file(zoom_file()), nullptr, false);
    ASSERT_TRUE(levels.is_object()) << read_file(zoom_file());
    EXPECT_EQ(levels.size(), 1u) << levels.dump();
    EXPECT_DOUBLE_EQ(levels.value("main", 0.0), 1.75) << levels.dump();
    EXPECT_EQ(quit(*program), DWORD{0});

    ASSERT_NO_FATAL_FAILURE(start_on_home());
    EXPECT_EQ(eventually([&] { return engine("zoom 0") == "1.75"; }), true) << engine("zoom 0");
    // The quick memo has a level of its own, at 100 % until it is changed.
    Process quick(L"--quick-memo");
    EXPECT_EQ(quick.wait(), DWORD{0});
    ASSERT_EQ(eventually([&] { return engine("views") == "2"; }), true);
    EXPECT_EQ(engine("zoom 1"), "1.00");
    EXPECT_EQ(engine("key 1 ctrl 189"), "handled");
    EXPECT_EQ(engine("zoom 0"), "1.75");
    const auto both = nlohmann::json::parse(read_file(zoom_file()), nullptr, false);
    EXPECT_DOUBLE_EQ(both.value("quick", 0.0), 0.9) << both.dump();
    EXPECT_DOUBLE_EQ(both.value("main", 0.0), 1.75) << both.dump();
    EXPECT_EQ(quit(*program), DWORD{0});
}

// A download a page starts is the program's, not the engine's: it goes to the user's Downloads
// folder (here a folder of the test's own) under the suggested name cut to a plain name that
// Windows takes, numbered when the name is taken; the file is reserved before the engine writes,
// and an interrupted download leaves no file.
TEST_F(WebViewTest, DownloadsLandInTheDownloadsFolderUnderAPlainFreeName) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "halmo-downloads";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "report.pdf") << "an earlier file";
    // The known folder Downloads, as the user would move it.
    const std::wstring value = folder.wstring();
    for (const wchar_t* key :
         {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
          L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"}) {
        ASSERT_EQ(::RegSetKeyValueW(
                      HKEY_CURRENT_USER, key, L"{374DE290-123F-4565-9164-39C4925E467B}", REG_SZ,
                      value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    ASSERT_NO_FATAL_FAILURE(start_on_home());

    const std::string proposed = "C:\\users\\someone\\Downloads\\";
    const struct {
        std::string suggested;  // the engine's own path, ending in the page's suggested name
        std::string end;        // how the download ends
        std::string name;       // the file the program chose in the folder
        bool left;              // whether a file is there afterwards
    } cases[] = {
        {proposed + "report.pdf", "completed", "report (1).pdf", true},
        {proposed + "report.pdf", "interrupted", "report (2).pdf", false},
        {proposed + "report.pdf", "completed", "report (2).pdf", true},
        {"..\\..\\Windows\\evil.exe", "completed", "evil.exe", true},
        {proposed + "notes:hidden stream.txt", "completed", "notes_hidden stream.txt", true},
        {proposed + " .profile", "completed", "profile", true},
        {proposed + "nul.txt", "completed", "_nul.txt", true},
        {proposed + "..", "completed", "download", true},
    };
    for (const auto& c : cases) {
        const std::string answer = engine("download 0 " + c.suggested);
        const std::string path = to_utf8((folder / to_wide(c.name)).wstring());
        // Number, handled, not cancelled, the path chosen.
        const std::size_t space = answer.find(' ');
        ASSERT_NE(space, std::string::npos) << answer;
        EXPECT_EQ(answer.substr(space + 1), "handled=1 cancel=0 " + path) << c.suggested;
        EXPECT_TRUE(std::filesystem::exists(folder / to_wide(c.name)))
            << "not reserved: " << c.name;
        EXPECT_EQ(engine("download-end " + answer.substr(0, space) + " " + c.end), "ok");
        EXPECT_EQ(std::filesystem::exists(folder / to_wide(c.name)), c.left) << c.name;
        if (c.left) {
            EXPECT_EQ(read_file(folder / to_wide(c.name)), "downloaded bytes") << c.name;
        }
    }
    EXPECT_EQ(read_file(folder / "report.pdf"), "an earlier file");
    // Nothing beside the earlier file and the downloads that ended well.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.insert(to_utf8(entry.path().filename().wstring()));
    }
    EXPECT_EQ(files, (std::set<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf",
                                            "evil.exe", "notes_hidden stream.txt", "profile",
                                            "_nul.txt", "download"}));
    EXPECT_EQ(quit(*program), DWORD{0});
}

// Notifications: only the service's pages may show them (the origin the access policy can
// admit), every other origin is refused, other permissions keep the engine's own answer; a
// page's notification is always the program's to show.
TEST_F(WebViewTest, OnlyTheServiceMayNotify) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    const struct {
        std::string request;
        std::string state;
    } cases[] = {
        {"notifications https://halmo.app/home", "allow"},
        {"notifications https://halmo.app/some/other/page?x=1", "allow"},
        {"notifications https://halmo.app:8443/home", "deny"},
        {"notifications http://halmo.app/home", "deny"},
        {"notifications https://elsewhere.test/", "deny"},
        {"notifications https://memo.test/home", "deny"},
        {"notifications halmo-asset://localhost/index.html", "deny"},
        {"notifications data:text/html,hi", "deny"},
        {"camera https://halmo.app/home", "default"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine("permission 0 " + c.request), c.state) << c.request;
    }
    EXPECT_EQ(engine("notify 0 https://halmo.app 새 메모가 있어요"), "handled");
    EXPECT_EQ(engine("notify 0 https://elsewhere.test spam"), "handled");
    EXPECT_EQ(quit(*program), DWORD{0});
}

// The engine's context menu loses what would leave the program's rules, in submenus too (a new
// window, saving behind the download handling, the developer tools), and keeps the rest in its
// order; the quick memo, which prints nothing, loses printing as well.
TEST_F(WebViewTest, TheContextMenuLosesTheEntriesThatLeaveTheRules) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    const std::string menu =
        "back,reload,openLinkInNewWindow,openLinkInNewTab,copyLinkLocation,saveLinkAs,"
        "saveImageAs,copy,paste,inspectElement,more[saveMediaAs,copyImage,openImageInNewTab],"
        "saveAs,print,webCapture,someNewEntry";
    EXPECT_EQ(engine("menu 0 " + menu),
              "back,reload,copyLinkLocation,copy,paste,more[copyImage],"
              "print,someNewEntry");
    Process quick(L"--quick-memo");
    EXPECT_EQ(quick.wait(), DWORD{0});
    ASSERT_EQ(eventually([&] { return engine("scripts-at-load 1") == "1"; }), true);
    EXPECT_EQ(engine("menu 1 " + menu),
              "back,reload,copyLinkLocation,copy,paste,more[copyImage],"
              "someNewEntry");
    EXPECT_EQ(quit(*program), DWORD{0});
}

// The pages follow the desktop's light or dark choice from the start, and again when Windows
// says that choice changed; no choice leaves the engine's own.
TEST_F(WebViewTest, TheColourSchemeFollowsTheDesktop) {
    const wchar_t* personalize =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    const auto set_light = [&](std::optional<DWORD> light) {
        if (light) {
            return ::RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme",
                                     REG_DWORD, &*light, sizeof(DWORD)) == ERROR_SUCCESS;
        }
        const LSTATUS deleted =
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
        return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
    };
    ASSERT_TRUE(set_light(0));
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    EXPECT_EQ(engine("scheme 0"), "dark");

    const struct {
        std::optional<DWORD> light;
        const wchar_t* setting;  // what the WM_SETTINGCHANGE names
        std::string scheme;
    } cases[] = {
        {1, L"ImmersiveColorSet", "light"},
        {0, L"Policy", "light"},  // another setting: the choice is not read again
        {0, L"ImmersiveColorSet", "dark"},
        {std::nullopt, L"ImmersiveColorSet", "auto"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(set_light(c.light));
        DWORD_PTR result = 0;
        (void)::SendMessageTimeoutW(main, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(c.setting),
                                    SMTO_ABORTIFHUNG, 5000, &result);
        EXPECT_EQ(engine("scheme 0"), c.scheme) << to_utf8(c.setting);
    }
    EXPECT_EQ(quit(*program), DWORD{0});
}

// Find and print are the main window's: Ctrl+F opens the engine's find bar and Ctrl+P its print
// dialog there; the quick memo takes neither, its Ctrl+P is kept from the engine, and its pages'
// window.print() is made to do nothing before their own scripts run. No window has the engine's
// developer tools.
TEST_F(WebViewTest, FindAndPrintAreTheMainWindowsOnly) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    EXPECT_EQ(engine("key 0 ctrl f"), "handled");
    EXPECT_EQ(eventually([&] { return engine("tools 0") == "print 0 find 1 devtools 0"; }), true)
        << engine("tools 0");
    EXPECT_EQ(engine("key 0 ctrl p"), "handled");
    EXPECT_EQ(engine("tools 0"), "print 1 find 1 devtools 0");
    EXPECT_EQ(engine("key 0 ctrl+shift p"), "not-handled");
    EXPECT_EQ(engine("key 0 none p"), "not-handled");
    EXPECT_EQ(engine("script 0").find("'print'"), std::string::npos);

    Process quick(L"--quick-memo");
    EXPECT_EQ(quick.wait(), DWORD{0});
    ASSERT_EQ(eventually([&] { return engine("scripts-at-load 1") == "1"; }), true);
    EXPECT_EQ(engine("key 1 ctrl p"), "handled");
    EXPECT_EQ(engine("key 1 ctrl f"), "not-handled");
    EXPECT_EQ(engine("tools 1"), "print 0 find 0 devtools 0");
    EXPECT_NE(engine("script 1").find("Object.defineProperty(window, 'print'"), std::string::npos)
        << engine("script 1");
    EXPECT_EQ(engine("tools 0"), "print 1 find 1 devtools 0");
    EXPECT_EQ(quit(*program), DWORD{0});
}

// A runtime older than the interfaces of downloads, the context menu, the colour scheme,
// notifications, find and print: a window made on it shows its page and keeps the rest (the
// policy, the bridge, zoom, the notification permission), and loses only those, quietly.
TEST_F(WebViewTest, AnOlderRuntimeLosesTheNewFeaturesNotTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    ASSERT_EQ(engine("older"), "ok");
    Process quick(L"--quick-memo");
    EXPECT_EQ(quick.wait(), DWORD{0});
    ASSERT_EQ(eventually([&] { return engine("views") == "2"; }), true);
    ASSERT_EQ(eventually([&] { return engine("scripts-at-load 1") == "1"; }), true);
    EXPECT_EQ(engine("source 1"), home + "?new=1");
    EXPECT_EQ(engine("download 1 C:\\x\\a.txt"), "unwatched");
    EXPECT_EQ(engine("menu 1 saveAs,copy"), "saveAs,copy");
    EXPECT_EQ(engine("scheme 1"), "unset");
    EXPECT_EQ(engine("notify 1 https://halmo.app hello"), "not-handled");
    EXPECT_EQ(engine("permission 1 notifications https://elsewhere.test/"), "deny");
    EXPECT_EQ(engine("key 1 ctrl 187"), "handled");
    EXPECT_EQ(engine("zoom 1"), "1.10");
    EXPECT_EQ(engine("tools 1"), "print 0 find 0 devtools 0");
    EXPECT_EQ(engine("request 1 POST https://halmo.app halmo-ipc://localhost/%21events "
                     "{\"after\":null,\"names\":[\"vault-change\"]}")
                  .substr(0, 4),
              "200 ");
    // The main window's find needs the environment's newer interface, which is gone now.
    EXPECT_EQ(engine("key 0 ctrl f"), "handled");
    EXPECT_EQ(engine("tools 0"), "print 0 find 0 devtools 0");
    EXPECT_EQ(engine("navigate 1 1 https://elsewhere.test/away"), "cancelled");
    EXPECT_EQ(quit(*program), DWORD{0});
}

// Smoke mode: the line on standard output once the first page has loaded.
TEST_F(WebViewTest, SmokeModeReportsTheFirstLoadedPage) {
    const std::filesystem::path out_path =
        std::filesystem::temp_directory_path() / "halmo-smoke-out.txt";
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE out = ::CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_SMOKE_TEST", L"1"));
    std::wstring command = L"\"" + program_path() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &info) != FALSE;
    (void)::CloseHandle(out);
    (void)::SetEnvironmentVariableW(L"HALMO_SMOKE_TEST", nullptr);
    ASSERT_TRUE(started);
    const DWORD waited = ::WaitForSingleObject(info.hProcess, 30000);
    DWORD status = 99;
    if (waited != WAIT_OBJECT_0) {
        (void)::TerminateProcess(info.hProcess, 99);
    }
    (void)::GetExitCodeProcess(info.hProcess, &status);
    (void)::CloseHandle(info.hThread);
    (void)::CloseHandle(info.hProcess);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the program did not end after its first page";
    EXPECT_EQ(status, DWORD{0});
    // One line, ended by a line feed alone.
    EXPECT_EQ(read_file(out_path), "smoke ok " + std::string(base) + "/home\n");
}

// The smoke line is the same bytes on every system, "smoke ok ", the first page's URL and a line
// feed alone, whether the first page is the home route or a link's; a caller compares what it
// captured with exactly those bytes.
TEST_F(WebViewTest, SmokeLineIsTheExactBytesWithAndWithoutALink) {
    const std::filesystem::path out_path =
        std::filesystem::temp_directory_path() / "halmo-smoke-bytes.txt";
    const struct {
        const wchar_t* arguments;
        std::string line;
    } cases[] = {
        {L"", "smoke ok " + std::string(base) + "/home\n"},
        {L"halmo://note/abc", "smoke ok " + std::string(base) + "/home?id=abc\n"},
    };
    for (const auto& c : cases) {
        const std::string shown = to_utf8(c.arguments);
        SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
        HANDLE out = ::CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        std::wstring command = L"\"" + program_path() + L"\"";
        if (*c.arguments != L'\0') command += L" " + std::wstring(c.arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        // Present with the empty value: its presence alone selects the smoke test.
        ASSERT_TRUE(::SetEnvironmentVariableW(L"HALMO_SMOKE_TEST", L""));
        const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                              nullptr, nullptr, &startup, &info) != FALSE;
        (void)::CloseHandle(out);
        (void)::SetEnvironmentVariableW(L"HALMO_SMOKE_TEST", nullptr);
        ASSERT_TRUE(started) << shown;
        const DWORD waited = ::WaitForSingleObject(info.hProcess, 30000);
        if (waited != WAIT_OBJECT_0) (void)::TerminateProcess(info.hProcess, 99);
        DWORD status = 99;
        (void)::GetExitCodeProcess(info.hProcess, &status);
        (void)::CloseHandle(info.hThread);
        (void)::CloseHandle(info.hProcess);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << shown << ": the program did not end after its page";
        EXPECT_EQ(status, DWORD{0}) << shown;
        EXPECT_EQ(read_file(out_path), c.line) << shown;
    }
}

// Without the WebView2 Runtime (the SDK's real loader beside the program, and Wine has no
// runtime) start-up stops before any window, with the message in a box and on standard error.
TEST_F(ProgramTest, WithoutTheRuntimeStartUpStopsWithTheMessage) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "halmo-no-runtime";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(program_path()), folder / "halmo.exe");
    std::filesystem::copy_file(std::filesystem::path(windows_path(WEBVIEW2_LOADER)),
                               folder / "WebView2Loader.dll");
    const std::filesystem::path errors_path = folder / "errors.txt";
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE errors = ::CreateFileW(errors_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(errors, INVALID_HANDLE_VALUE);
    std::wstring command = L"\"" + (folder / "halmo.exe").wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = errors;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &info));
    (void)::CloseHandle(errors);

    // The box, owned by the program, with the message; OK closes it.
    std::string box_text;
    const HWND box = eventually([&]() -> HWND {
        for (HWND window : visible_windows_of(info.dwProcessId)) {
            wchar_t name[64] = {};
            (void)::GetClassNameW(window, name, 64);
            if (std::wstring(name) == L"#32770") return window;
        }
        return nullptr;
    });
    if (box != nullptr) {
        for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            wchar_t text[1024] = {};
            (void)::GetWindowTextW(child, text, 1024);
            box_text += to_utf8(text) + "\n";
        }
        (void)::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    const DWORD waited = ::WaitForSingleObject(info.hProcess, 20000);
    DWORD status = 99;
    if (waited != WAIT_OBJECT_0) (void)::TerminateProcess(info.hProcess, 99);
    (void)::GetExitCodeProcess(info.hProcess, &status);
    (void)::CloseHandle(info.hThread);
    (void)::CloseHandle(info.hProcess);

    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_NE(box_text.find("WebView2 런타임"), std::string::npos) << box_text;
    EXPECT_NE(box_text.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
              std::string::npos)
        << box_text;
    EXPECT_EQ(status, DWORD{1});
    const std::string text = read_file(errors_path);
    EXPECT_NE(
        text.find("할모를 시작하지 못했습니다: Microsoft Edge WebView2 런타임이 설치되어 있지 "
                  "않습니다"),
        std::string::npos)
        << text;
    EXPECT_EQ(instance_window(), nullptr);
}

// The program carries its icon group, its version and the application manifest with the UTF-8
// code page and per-monitor DPI awareness.
TEST(ProgramResources, AreInPlace) {
    HMODULE program = ::LoadLibraryExW(program_path().c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(::FindResourceW(program, MAKEINTRESOURCEW(32512), RT_GROUP_ICON), nullptr);
    EXPECT_NE(::FindResourceW(program, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION), nullptr);
    HRSRC manifest = ::FindResourceW(program, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(program, manifest)));
    const std::string text(bytes, ::SizeofResource(program, manifest));
    EXPECT_NE(text.find(">UTF-8</activeCodePage>"), std::string::npos);
    EXPECT_NE(text.find("PerMonitorV2"), std::string::npos);
    (void)::FreeLibrary(program);
}

}  // namespace

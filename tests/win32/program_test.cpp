// The Windows program under Wine, on a display of its own (scripts/desktop-session): the single
// instance and its hand-over, the link scheme in the registry, the windows' sizes and styles,
// and their state across a restart. The page of a window is the address placeholder until the
// web view exists; its window text is the address the window is on, which is how these tests
// see where the program's routing took a window.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/win32/win32.file.hpp"

namespace {

using base::win32::to_utf8;
using base::win32::to_wide;
using namespace std::chrono_literals;

constexpr const wchar_t* window_class = L"shell.win32.Window";
constexpr const wchar_t* page_class = L"shell.win32.AddressPlaceholder";
constexpr const wchar_t* main_title = L"할모";
constexpr const wchar_t* quick_title = L"빠른 메모";
// The service address the program is started with (HALMO_URL); the placeholder loads nothing.
constexpr std::string_view base = "https://memo.test";

// The build folder as Wine shows it: the Unix root is drive Z:.
std::wstring program_path() {
    std::wstring path = L"Z:" + to_wide(HALMO_BINARY_DIR "/halmo.exe");
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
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
    explicit Process(const std::wstring& arguments) {
        std::wstring command = L"\"" + program_path() + L"\"";
        if (!arguments.empty()) command += L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        m_started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &m_info) != FALSE;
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
    HWND page = ::FindWindowExW(window, nullptr, page_class, nullptr);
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
    EXPECT_EQ(page_of(main), std::string(base) + "/home?new=1");

    EXPECT_EQ(quit(first), DWORD{0});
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
    EXPECT_EQ(page_of(quick), std::string(base) + "/home?new=1");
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

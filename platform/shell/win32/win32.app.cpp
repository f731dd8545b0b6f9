// The application: start-up order, the message loop, posted tasks, window state, the opener,
// the folder picker, the scheme registration, the tray, the global shortcut and the exit.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/win32/win32.file.hpp"
#include "win32.com.hpp"
#include "win32.handle.hpp"
#include "win32.internal.hpp"
#include "win32.webview2.hpp"

namespace shell::win32 {
namespace {

using base::win32::to_utf8;
using base::win32::to_wide;

std::expected<int, StartupError> run_application(Instance& instance, Options options,
                                                 const std::vector<std::string>& args);

constexpr UINT run_tasks_message = WM_APP + 1;
constexpr const wchar_t* tasks_class = L"shell.win32.Tasks";
// The icon group's number in the program's resources (Windows' own default application icon
// has it too, so the shell shows it as the program's icon).
constexpr WORD icon_resource = 32512;

}  // namespace

std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

namespace {

// One string value under HKEY_CURRENT_USER, the key made when missing.
result<> set_user_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const LSTATUS status =
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(), bytes);
    if (status != ERROR_SUCCESS) {
        return std::unexpected("cannot write HKEY_CURRENT_USER\\" + to_utf8(key) + " (error " +
                               std::to_string(status) + ")");
    }
    return {};
}

// The system's folder picker, modal to owner; nullopt when cancelled.
result<std::optional<std::string>> run_folder_dialog(HWND owner, const std::wstring& title,
                                                     const std::string& not_local_text) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, dialog.put_void()))) {
        return std::unexpected("the folder picker cannot be opened");
    }
    FILEOPENDIALOGOPTIONS options = 0;
    (void)dialog->GetOptions(&options);
    (void)dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    (void)dialog->SetTitle(title.c_str());
    const HRESULT shown = dialog->Show(owner);
    if (SUCCEEDED(shown)) {
        ComPtr<IShellItem> item;
        PWSTR written = nullptr;
        if (SUCCEEDED(dialog->GetResult(item.put())) && item &&
            SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &written))) {
            const CoTaskMemory<wchar_t> path(written);
            return std::optional<std::string>(to_utf8(path.get()));
        }
        return std::unexpected(not_local_text);
    }
    if (shown != HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return std::unexpected("the folder picker failed (error " +
                               std::to_string(static_cast<unsigned long>(shown)) + ")");
    }
    return std::nullopt;
}

}  // namespace

Win32ShellApp::Win32ShellApp(Options options, Instance& instance, PageViews& pages)
    : App(options.link_schemes),
      m_options(std::move(options)),
      m_instance(instance),
      m_pages(pages) {
    // The icon is shared: the system keeps it for the life of the process, and nobody frees it.
    m_icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                             MAKEINTRESOURCEW(icon_resource), IMAGE_ICON, 0, 0,
                                             LR_DEFAULTSIZE | LR_SHARED));
    // Without the window nothing posted runs: listening() says so, and run() stops there.
    (void)m_tasks_window.create<&Win32ShellApp::handle_task_message>({.name = tasks_class}, {},
                                                                     *this);
}

Win32ShellApp::~Win32ShellApp() {
    // Windows first: their handlers reach this object; the tray's icon goes before the icon
    // image it shows.
    close_windows();
    m_destroyed.clear();
    m_tray.reset();
    m_hotkey.reset();
    m_config_watches.clear();
    m_tasks_window.destroy();
}

result<std::unique_ptr<Window>> Win32ShellApp::create_window_impl(WindowDesc desc) {
    auto window = Win32ShellWindow::create(*this, std::move(desc));
    if (!window) {
        return std::unexpected(std::move(window.error()));
    }
    return std::move(*window);
}

void Win32ShellApp::present_new_impl(Window& window) {
    static_cast<Win32ShellWindow&>(window).present_new();
}

result<> Win32ShellApp::restore_state_impl(Window& window, const WindowState* recorded) {
    // Every window of this application is one of ours (App::restore_state asked).
    if (recorded != nullptr) {
        static_cast<Win32ShellWindow&>(window).apply_state(*recorded);
    }
    return {};
}

result<> Win32ShellApp::open_external_impl(const std::string& address) {
    // The handler's registered command puts the address into its own quotes ("prog" "%1"),
    // which the encoded address cannot end or split.
    const std::wstring wide = to_wide(address);
    const auto answer = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute's old convention: more than 32 is success, anything else an error number.
    if (answer <= 32) {
        return std::unexpected("no program opens this address (error " + std::to_string(answer) +
                               ")");
    }
    return {};
}

void Win32ShellApp::pick_folder(std::string_view title,
                                std::function<void(result<std::optional<std::string>>)> done) {
    // The dialog runs a message loop of its own; the answer comes from a task, never from inside
    // the caller.
    post([this, title = to_wide(title), done = std::move(done)] {
        HWND owner = ::GetForegroundWindow();
        DWORD process = 0;
        (void)::GetWindowThreadProcessId(owner, &process);
        if (process != ::GetCurrentProcessId()) {
            owner = nullptr;
        }
        done(run_folder_dialog(owner, title, m_options.texts.folder_not_local));
    });
}

result<std::filesystem::path> Win32ShellApp::config_dir() {
    if (!m_config_dir) {
        PWSTR base = nullptr;
        const HRESULT found =
            ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &base);
        if (FAILED(found) || base == nullptr) {
            ::CoTaskMemFree(base);
            return std::unexpected("the configuration folder is unknown");
        }
        m_config_dir = std::filesystem::path(base) / to_wide(m_options.app_id);
        ::CoTaskMemFree(base);
    }
    return *m_config_dir;
}

result<std::filesystem::path> Win32ShellApp::data_dir() {
    PWSTR base = nullptr;
    const HRESULT found =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &base);
    if (FAILED(found) || base == nullptr) {
        ::CoTaskMemFree(base);
        return std::unexpected("the data folder is unknown");
    }
    std::filesystem::path dir = std::filesystem::path(base) / to_wide(m_options.app_id);
    ::CoTaskMemFree(base);
    return dir;
}

result<> Win32ShellApp::create_tray(TrayDesc desc) {
    HICON icon = desc.with_icon ? m_icon : nullptr;
    auto tray = Tray::create(::GetModuleHandleW(nullptr), std::move(desc), icon);
    if (!tray) {
        return std::unexpected(std::move(tray.error()));
    }
    m_tray = std::move(*tray);
    return {};
}

void Win32ShellApp::notify(const std::string& title, const std::string& body,
                           std::function<void()> clicked) {
    if (m_tray != nullptr) {
        (void)m_tray->notify(title, body, std::move(clicked));  // a full area shows nothing
    }
}

bool Win32ShellApp::has_default_icon() {
    return m_icon != nullptr;
}

result<> Win32ShellApp::set_menu_label(std::string_view item_id, std::string_view label) {
    if (m_tray != nullptr) {
        (void)m_tray->set_label(item_id, label);  // no such item: nothing to relabel
    }
    return {};
}

void Win32ShellApp::show_notification(std::string_view title, std::string_view body) {
    notify(std::string(title), std::string(body), nullptr);
}

result<> Win32ShellApp::watch_config_file(std::string_view /*name*/,
                                          std::function<void()> changed) {
    const auto dir = config_dir();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    auto watch = ConfigWatch::create(*dir, std::move(changed),
                                     [this](std::function<void()> task) { post(std::move(task)); });
    if (!watch) {
        return std::unexpected(std::move(watch.error()));
    }
    m_config_watches.push_back(std::move(*watch));
    return {};
}

result<> Win32ShellApp::edit_config_file(std::string_view name, std::string_view initial_text) {
    const auto dir = config_dir();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    const std::filesystem::path file = *dir / to_wide(name);
    if (auto written = write_if_missing(file, initial_text); !written) {
        return written;
    }
    return open_in_editor(file);
}

result<> Win32ShellApp::register_scheme(std::string_view scheme) {
    const std::wstring path = own_path();
    if (path.empty()) {
        return std::unexpected("the program's own path is unknown");
    }
    // The current user's classes: no administrator is needed, and Windows merges them into
    // HKEY_CLASSES_ROOT, where a link's handler is looked up.
    const std::wstring key = L"Software\\Classes\\" + to_wide(scheme);
    const std::wstring quoted = L"\"" + path + L"\"";
    if (auto done = set_user_value(key, nullptr, L"URL:" + to_wide(m_options.names.display_name));
        !done) {
        return done;
    }
    if (auto done = set_user_value(key, L"URL Protocol", L""); !done) {
        return done;
    }
    if (auto done = set_user_value(key + L"\\DefaultIcon", nullptr, quoted + L",0"); !done) {
        return done;
    }
    return set_user_value(key + L"\\shell\\open\\command", nullptr, quoted + L" \"%1\"");
}

void Win32ShellApp::exit(int code) {
    if (m_exiting) {
        return;
    }
    m_exiting = true;
    m_exit_code = code;
    save_window_states();
    // Windows are released when run() returns: this may be called from one of their own
    // handlers, which must not see its object vanish.
    for_each_window<Win32ShellWindow>([](Win32ShellWindow& window) {
        (void)::ShowWindow(window.hwnd(), SW_HIDE);  // the user sees the program end at once
    });
    ::PostQuitMessage(code);
}

void Win32ShellApp::post(std::function<void()> task) {
    {
        const std::lock_guard lock(m_tasks_mutex);
        m_tasks.push_back(std::move(task));
    }
    (void)::PostMessageW(m_tasks_window.hwnd(), run_tasks_message, 0, 0);
}

void Win32ShellApp::emit_event(std::string_view name, std::string detail_json) {
    m_pages.emit_event(name, std::move(detail_json));
}

void Win32ShellApp::run_tasks() {
    for (;;) {
        std::function<void()> task;
        {
            const std::lock_guard lock(m_tasks_mutex);
            if (m_tasks.empty()) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

LRESULT Win32ShellApp::handle_task_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_tasks_message) {
        run_tasks();
        return 0;
    }
    return m_tasks_window.default_handling(message, wparam, lparam);
}

void Win32ShellApp::load_window_states() {
    const auto dir = config_dir();
    if (!dir) {
        return;
    }
    load_window_states_from(*dir / to_wide(m_options.window_state_file));
}

void Win32ShellApp::window_hidden() {
    if (m_save_pending || m_exiting) {
        return;
    }
    m_save_pending = true;
    post([this] {
        if (m_save_pending) {
            save_window_states();
        }
    });
}

void Win32ShellApp::save_window_states() {
    m_save_pending = false;
    if (m_setup_error) {
        return;  // the program never came up; the file keeps what the last run recorded
    }
    for_each_window<Win32ShellWindow>(
        [this](Win32ShellWindow& window) { record_state(window.label(), window.snapshot()); });
    const auto dir = config_dir();
    if (!dir) {
        return;
    }
    // The program is ending or has no one to tell; the previous file stays as it was.
    (void)base::win32::replace_file_in(*dir, to_wide(m_options.window_state_file),
                                       window_states_text());
}

result<> Win32ShellApp::set_shortcut_impl(const std::optional<Shortcut>& shortcut) {
    if (!shortcut) {
        m_hotkey.reset();
        return {};
    }
    // The new combination is registered while the old one is still held, so that a refusal
    // (error 1409: another program holds it) leaves the old one in force; the old one is
    // unregistered when its hotkey is destroyed.
    auto hotkey =
        HotKey::create(::GetModuleHandleW(nullptr), *shortcut, [this](ShortcutState state) {
            if (m_options.on_shortcut) {
                const auto handler = m_options.on_shortcut;
                handler(*this, state, Activation{});
            }
        });
    if (!hotkey) {
        return std::unexpected(std::move(hotkey.error()));
    }
    m_hotkey = std::move(*hotkey);
    return {};
}

void Win32ShellApp::ready() {
    if (m_ready) {
        return;
    }
    m_ready = true;
    const auto setup = m_options.setup;
    if (auto done = start_up(setup); !done) {
        m_setup_error = std::move(done.error().text);
        m_exiting = true;
        m_exit_code = 1;
        ::PostQuitMessage(1);
        return;
    }
    // Later launches are taken from now on, the ones that came while this copy was starting
    // first, in order.
    m_instance.set_receiver([this](const Launch& launch) { second_instance(launch); });
}

void Win32ShellApp::second_instance(const Launch& launch) {
    if (m_options.on_second_instance) {
        const auto handler = m_options.on_second_instance;
        handler(*this, launch);
    }
}

namespace {

// The runtime's profile: %LOCALAPPDATA%\<application id>\WebView2, never beside the program,
// which may be read-only.
std::wstring web_view_data_folder(const std::string& app_id) {
    PWSTR local = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        folder = std::filesystem::path(local) / to_wide(app_id) / L"WebView2";
    }
    ::CoTaskMemFree(local);
    return folder.wstring();
}

std::expected<int, StartupError> run_application(Instance& instance, Options options,
                                                 const std::vector<std::string>& args) {
    const auto build_error = [](std::string text) {
        return std::unexpected(StartupError{StartupError::Stage::build, std::move(text)});
    };
    // The web view: the loader beside the program and the runtime it finds. Without them no
    // page can be shown, and the user is told before any window exists: a GUI program has no
    // console, so in a message box as well as on standard error.
    auto loader = webview2::Loader::open(std::filesystem::path(own_path()).parent_path());
    if (!loader) {
        const std::string& text = options.texts.web_view_missing;
        (void)::MessageBoxW(nullptr, to_wide(text).c_str(),
                            to_wide(options.names.display_name).c_str(), MB_OK | MB_ICONERROR);
        return build_error(text + " (" + loader.error().detail + ")");
    }
    // The engine keeps its own copy of the options: its pages, its bridge and the policy.
    webview2::Engine engine(std::move(*loader), web_view_data_folder(options.app_id), options);
    Win32ShellApp app(std::move(options), instance, engine);
    engine.serve(app);
    engine.notify_with(
        [&app](const std::string& title, const std::string& body, std::function<void()> clicked) {
            app.notify(title, body, std::move(clicked));
        });
    if (!app.listening()) {
        return build_error("cannot create the program's message window");
    }
    app.take_launch_args(args);
    app.load_window_states();
    // A polite request to end (an installer closing the running copy) ends the program as the
    // tray's quit item does, state written.
    instance.on_close([&app] { app.exit(0); });
    // The start-up hook runs as the first task of the loop, when the loop is ready.
    app.post([&app] { app.ready(); });

    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        (void)::TranslateMessage(&message);
        (void)::DispatchMessageW(&message);
    }
    instance.on_close(nullptr);
    instance.set_receiver(nullptr);
    if (app.setup_error()) {
        return std::unexpected(StartupError{StartupError::Stage::setup, *app.setup_error()});
    }
    return app.exit_code();
}

}  // namespace

void Win32ShellApp::window_destroyed(Win32ShellWindow& window) {
    if (this->window(window.label()) != &window) {
        return;
    }
    record_state(window.label(), window.snapshot());
    // The window is inside its own message handling: its object goes once that has returned.
    m_destroyed.push_back(forget_window(window));
    post([this] { m_destroyed.clear(); });
}

}  // namespace shell::win32

namespace shell {
using namespace win32;  // NOLINT(google-build-using-namespace): the backend's application above

std::expected<int, StartupError> run(Instance& instance, Options options,
                                     const std::vector<std::string>& args) {
    // The folder picker and the shell's calls want a single-threaded apartment on this thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::expected<int, StartupError> status = run_application(instance, std::move(options), args);
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return status;
}

}  // namespace shell

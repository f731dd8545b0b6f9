// The Windows backend's application and window objects, shared by its translation units.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/window_state.hpp"
#include "win32.config_files.hpp"
#include "win32.hotkey.hpp"
#include "win32.hpp"
#include "win32.instance.hpp"
#include "win32.message_window.hpp"
#include "win32.page_view.hpp"
#include "win32.tray.hpp"

namespace shell::win32 {

class Win32ShellApp;

// The full path of the running program, empty when the system does not say.
[[nodiscard]] std::wstring own_path();

class Win32ShellWindow final : public Window {
public:
    // Creates the window hidden; create() makes it and its page.
    static result<std::unique_ptr<Win32ShellWindow>> create(Win32ShellApp& app, WindowDesc desc);
    ~Win32ShellWindow() override;

    void show() override;
    void hide() override;
    void unminimize() override;
    void set_focus(const Activation& activation) override;
    void navigate(const web::Url& url) override;
    [[nodiscard]] bool is_visible() override;
    [[nodiscard]] bool is_focused() override;
    [[nodiscard]] std::string current_url() override;
    void on_close_requested(std::function<CloseAnswer()> handler) override;

    // Applies a recorded state (before the window first shows, or later).
    void apply_state(const WindowState& state);
    // The window's state as it should be recorded now.
    [[nodiscard]] WindowState snapshot();
    // Shows the window for the first time, with the focus, as a window created visible is.
    void present_new();

    [[nodiscard]] HWND hwnd() const { return m_window.hwnd(); }

private:
    Win32ShellWindow(Win32ShellApp& app, WindowDesc desc);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    // The outer size for a client area of the given logical size at the given DPI.
    [[nodiscard]] SIZE outer_size(Size inner, UINT dpi) const;
    void center_on_primary_monitor();
    void record_geometry();
    void fit_page();

    Win32ShellApp& m_app;
    WindowDesc m_desc;
    MessageWindow m_window;
    std::unique_ptr<PageView> m_page;
    std::function<CloseAnswer()> m_close_handler;
    WindowState m_state;
    // A recorded maximised state waits for the first show: a hidden window cannot be
    // maximised without showing it.
    bool m_show_maximized = false;
    bool m_dropping = false;  // the object is being destroyed: WM_DESTROY tells nobody
};

class Win32ShellApp final : public App {
public:
    Win32ShellApp(Options options, Instance& instance, PageViews& pages);
    ~Win32ShellApp() override;

    result<> open_external_impl(const std::string& address) override;
    void pick_folder(std::string_view title,
                     std::function<void(result<std::optional<std::string>>)> done) override;
    [[nodiscard]] result<std::filesystem::path> config_dir() override;
    [[nodiscard]] result<std::filesystem::path> data_dir() override;
    result<> create_tray(TrayDesc desc) override;
    [[nodiscard]] bool has_default_icon() override;
    result<> set_menu_label(std::string_view item_id, std::string_view label) override;
    void show_notification(std::string_view title, std::string_view body) override;
    result<> watch_config_file(std::string_view name, std::function<void()> changed) override;
    result<> edit_config_file(std::string_view name, std::string_view initial_text) override;
    result<LoginStart> set_login_start(bool on, std::string_view argument) override;
    result<> register_scheme(std::string_view scheme) override;
    void exit(int code) override;
    void post(std::function<void()> task) override;
    void emit_event(std::string_view name, std::string detail_json) override;

    // Start-up steps, in the order run() takes them.
    using App::take_launch_args;
    [[nodiscard]] bool listening() const { return m_tasks_window.hwnd() != nullptr; }
    void load_window_states();
    void ready();
    // Writes the window-state file; the program does so whichever way it ends.
    void save_window_states();

    [[nodiscard]] int exit_code() const { return m_exit_code; }
    [[nodiscard]] const std::optional<std::string>& setup_error() const { return m_setup_error; }

    // For the windows.
    [[nodiscard]] PageViews& pages() const { return m_pages; }
    // The program's icon, which its windows show; null without one.
    [[nodiscard]] HICON icon() const { return m_icon; }
    // Shows a notification from the tray icon; without a tray there is nowhere to show it.
    void notify(const std::string& title, const std::string& body, std::function<void()> clicked);
    // Writes the window-state file soon, so that a session that ends without a word loses
    // nothing the user arranged.
    void window_hidden();
    void window_destroyed(Win32ShellWindow& window);

protected:
    result<std::unique_ptr<Window>> create_window_impl(WindowDesc desc) override;
    void present_new_impl(Window& window) override;
    result<> restore_state_impl(Window& window, const WindowState* recorded) override;
    result<> set_shortcut_impl(const std::optional<Shortcut>& shortcut) override;

private:
    LRESULT handle_task_message(UINT message, WPARAM wparam, LPARAM lparam);
    void run_tasks();
    void second_instance(const Launch& launch);

    Options m_options;
    Instance& m_instance;
    PageViews& m_pages;
    HICON m_icon = nullptr;
    std::optional<std::filesystem::path> m_config_dir;
    // Windows destroyed inside their own message handling, released once that has returned.
    std::vector<std::unique_ptr<Window>> m_destroyed;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<HotKey> m_hotkey;
    std::vector<std::unique_ptr<ConfigWatch>> m_config_watches;
    MessageWindow m_tasks_window;
    std::mutex m_tasks_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_save_pending = false;
    int m_exit_code = 0;
    bool m_ready = false;
    bool m_exiting = false;
    std::optional<std::string> m_setup_error;
};

}  // namespace shell::win32

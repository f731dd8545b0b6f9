// An in-memory backend of the shell for tests of the application logic.
//
// It keeps the state a real desktop would (which windows exist, which are shown, minimised or
// focused, what page each shows, the tray), records every operation it is asked for in an
// ordered log of plain strings, lets a test play the events a user or the system would cause,
// and can be told to fail chosen operations so that error paths run for real.
//
// Log entries: "create main", "restore main", "show main", "hide main", "unminimize main",
// "focus main", "navigate main <url>", "destroy quick", "open <url>", "pick", "register <scheme>",
// "tray <id>", "label <item id> <label>", "notify <title>", "shortcut Ctrl+Shift+Space",
// "shortcut none", "watch <file>", "edit <file>", "login on <argument>", "login off",
// "exit 0". An operation that was made to fail is logged with " (failed)" behind
// it. Questions (is_visible, is_focused, current_url, config_dir, data_dir) change nothing and
// are not logged.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell::fake {

class FakeApp;

class FakeWindow final : public Window {
public:
    FakeWindow(FakeApp& app, WindowDesc desc);

    void show() override;
    void hide() override;
    void unminimize() override;
    void set_focus(const Activation& activation) override;
    void navigate(const web::Url& url) override;
    [[nodiscard]] bool is_visible() override;
    [[nodiscard]] bool is_focused() override;
    [[nodiscard]] std::string current_url() override { return m_url; }
    void on_close_requested(std::function<CloseAnswer()> handler) override;

    // The description the window was created from, hooks included.
    [[nodiscard]] const WindowDesc& desc() const { return m_desc; }
    [[nodiscard]] bool visible() const { return m_visible; }
    [[nodiscard]] bool minimised() const { return m_minimised; }
    // Shown, not minimised and holding the keyboard focus.
    [[nodiscard]] bool focused() const;
    [[nodiscard]] const std::string& url() const { return m_url; }
    [[nodiscard]] bool has_close_handler() const { return static_cast<bool>(m_on_close); }
    // The window-state record last applied to the window, if any.
    [[nodiscard]] const std::optional<WindowState>& restored() const { return m_restored; }
    // The activation token of the last request for the focus (empty: none came with it).
    [[nodiscard]] const std::string& focus_token() const { return m_focus_token; }

private:
    friend class FakeApp;

    FakeApp& m_app;
    WindowDesc m_desc;
    std::string m_url;
    bool m_visible = false;
    bool m_minimised = false;
    std::string m_focus_token;
    std::optional<WindowState> m_restored;
    std::function<CloseAnswer()> m_on_close;
};

class FakeApp final : public App {
public:
    // An application with these link schemes and no options; for calling the program's
    // operations directly.
    explicit FakeApp(std::vector<std::string> schemes = {});
    // The whole backend around the options, as the real one would be built from them; start()
    // and the play functions below then go through the registered callbacks.
    explicit FakeApp(Options options);
    ~FakeApp() override;

    result<> open_external_impl(const std::string& address) override;
    void pick_folder(std::string_view title,
                     std::function<void(result<std::optional<std::string>>)> done) override;
    [[nodiscard]] result<std::filesystem::path> config_dir() override;
    [[nodiscard]] result<std::filesystem::path> data_dir() override;
    result<> create_tray(TrayDesc desc) override;
    [[nodiscard]] bool has_default_icon() override { return m_default_icon; }
    result<> set_menu_label(std::string_view item_id, std::string_view label) override;
    void show_notification(std::string_view title, std::string_view body) override;
    result<> watch_config_file(std::string_view name, std::function<void()> changed) override;
    // Writes the initial text into the configuration folder (a real one, set_config_dir) when
    // the file is missing; the editor is only logged.
    result<> edit_config_file(std::string_view name, std::string_view initial_text) override;
    // Decides on the entry kept in memory (login_entry) as a backend decides on its own.
    result<LoginStart> set_login_start(bool on, std::string_view argument) override;
    result<> register_scheme(std::string_view scheme) override;
    void exit(int code) override;
    void post(std::function<void()> task) override;
    void emit_event(std::string_view name, std::string detail_json) override;

    // Runs the tasks posted so far (and those they post); returns how many ran.
    std::size_t run_posted();
    // The events emitted, as "name detail", in order; taking them starts a new list.
    [[nodiscard]] std::vector<std::string> take_events();

    // The log of what was asked, in order.
    [[nodiscard]] const std::vector<std::string>& log() const { return m_log; }
    // Returns the log and starts a new one.
    [[nodiscard]] std::vector<std::string> take_log();

    // Makes an operation fail until healed. op is an operation name as it appears in the log
    // ("show", "create", "is_visible", "is_focused", "open", "register", "tray", "config_dir",
    // "pick", ...), alone for every subject or followed by " " and a window label or scheme
    // ("create quick", "show main") for that one only.
    void fail(std::string op) { m_failing.insert(std::move(op)); }
    void heal(const std::string& op) { m_failing.erase(op); }

    void set_config_dir(std::filesystem::path dir) { m_config_dir = std::move(dir); }
    // The entry for a start at login, as a desktop keeps it; the user may have turned it off.
    void set_login_entry(LoginEntry entry) { m_login_entry = entry; }
    [[nodiscard]] const LoginEntry& login_entry() const { return m_login_entry; }
    void set_data_dir(std::filesystem::path dir) { m_data_dir = std::move(dir); }
    void set_default_icon(bool present) { m_default_icon = present; }

    // State.
    [[nodiscard]] FakeWindow* fake_window(std::string_view label);
    using App::window_count;
    // The label of the focused window; empty while another program has the focus.
    [[nodiscard]] const std::string& focused_label() const { return m_focused; }
    [[nodiscard]] const std::optional<TrayDesc>& tray() const { return m_tray; }
    [[nodiscard]] std::optional<int> exit_code() const { return m_exit_code; }
    [[nodiscard]] bool pick_pending() const { return static_cast<bool>(m_pending_pick); }
    // The notifications shown, as "title\nbody", in order.
    [[nodiscard]] const std::vector<std::string>& notifications() const { return m_notifications; }

    // Events a test plays. Each throws std::logic_error when what it names does not exist.
    // Another program takes the keyboard focus.
    void focus_other_program() { m_focused.clear(); }
    // The user minimises the window; it loses the focus.
    void minimise(std::string_view label);
    // The user asks to close the window: its handler runs, and unless the handler cancels, the
    // window is destroyed. Returns whether it was destroyed.
    bool request_close(std::string_view label);
    // The page navigates itself: the window's navigation hook decides (no hook allows). Returns
    // the decision; an allowed navigation changes the window's page.
    bool navigate_by_page(std::string_view label, std::string_view url);
    // The window's page has finished loading: its page-load hook gets the page's URL.
    void finish_load(std::string_view label);
    void click_menu(const std::string& id);
    void tray_event(const TrayEvent& event);
    // The folder picker closes with this answer.
    void answer_pick(result<std::optional<std::string>> answer);

    // Plays of the whole backend (FakeApp(Options)).
    // A first launch with this command line: the window-state file is read from the
    // configuration folder (when there is one), the deep-link facility takes the link from the
    // command line, then the start-up hook runs. Returns the hook's result.
    result<> start(const std::vector<std::string>& args);
    // A later launch hands its command line to this copy. Before start(), it waits, as on a
    // desktop, until start-up has run.
    void launch_again(const std::vector<std::string>& args, const std::string& cwd = "/",
                      const Activation& activation = {});
    void press_shortcut(ShortcutState state, const Activation& activation = {});
    // The desktop's shortcut service refuses the combination asked for, later, with why.
    void refuse_shortcut(const std::string& why);
    // A file of the configuration folder changed: its watch, if any, hears of it.
    void change_config_file(std::string_view name);
    // A page's command call through the bridge: policy first, then the command set.
    void call_command(const CommandCall& call, Reply reply);
    [[nodiscard]] const Options& options() const { return m_options; }

protected:
    result<std::unique_ptr<Window>> create_window_impl(WindowDesc desc) override;
    void present_new_impl(Window& window) override;
    result<> restore_state_impl(Window& window, const WindowState* recorded) override;
    // Logged as "shortcut <combination>"; made to fail ("shortcut Ctrl+Alt+M" or "shortcut"),
    // it is refused as one that another program holds.
    result<> set_shortcut_impl(const std::optional<Shortcut>& shortcut) override;

private:
    friend class FakeWindow;

    // Logs the operation and answers whether it was made to fail (logged as such).
    bool attempt(std::string_view op, std::string_view subject, std::string_view detail = {});
    [[nodiscard]] bool failing(std::string_view op, std::string_view subject) const;
    FakeWindow& existing(std::string_view label);

    Options m_options;
    std::string m_focused;
    std::vector<std::string> m_log;
    std::set<std::string, std::less<>> m_failing;
    std::optional<std::filesystem::path> m_config_dir;
    std::optional<std::filesystem::path> m_data_dir;
    bool m_default_icon = true;
    std::optional<TrayDesc> m_tray;
    std::optional<int> m_exit_code;
    std::function<void(result<std::optional<std::string>>)> m_pending_pick;
    bool m_started = false;
    std::deque<Launch> m_held_launches;
    std::mutex m_posted_mutex;
    std::vector<std::function<void()>> m_posted;
    std::vector<std::string> m_events;
    std::vector<std::string> m_notifications;
    std::map<std::string, std::function<void()>, std::less<>> m_watches;
    LoginEntry m_login_entry;
};

// The error text of an operation made to fail.
[[nodiscard]] std::string failure_text(std::string_view op, std::string_view subject);

}  // namespace shell::fake

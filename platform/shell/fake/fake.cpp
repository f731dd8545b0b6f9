/*
 * Implements the shell's windows and application in memory, so that a caller can drive them with
 * plain method calls and read back what happened. Operations that can be told to fail go through
 * FakeApp::attempt, which logs them and says whether this one fails; a failed one leaves the
 * recorded state as it was. Windows keep a reference to their application, which holds the one
 * focused label for all of them. Handlers for closing, menus and file changes are stored and run
 * when a driving method such as request_close, click_menu or change_config_file is called, and
 * posted tasks wait for run_posted. Until start has succeeded, launch_again only queues.
 */
#include "fake.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "shell/bridge.hpp"

namespace shell::fake {

// For "create" and "main" this gives "fake: create main failed"; an empty subject drops its space
// as well, as in "fake: pick failed".
std::string failure_text(std::string_view op, std::string_view subject) {
    std::string text = "fake: ";
    text += op;
    if (!subject.empty()) {
        text += ' ';
        text += subject;
    }
    text += " failed";
    return text;
}

// ---- FakeWindow ----

FakeWindow::FakeWindow(FakeApp& app, WindowDesc desc)
    : Window(desc.label), m_app(app), m_desc(std::move(desc)), m_url(m_desc.url.href()) {}

// Changes visibility alone: a minimised window stays minimised and the focus stays where it was,
// so bringing a window to the front also takes unminimize and set_focus.
void FakeWindow::show() {
    if (m_app.attempt("show", label())) {
        return;  // logged as failed; the window stays as it was
    }
    m_visible = true;
}

void FakeWindow::hide() {
    if (m_app.attempt("hide", label())) {
        return;  // logged as failed; the window stays as it was
    }
    m_visible = false;
    // Hiding a window that does not hold the focus must not take it from the one that does.
    if (m_app.m_focused == label()) {
        m_app.m_focused.clear();
    }
}

// minimise dropped the focus, and this does not give it back; that takes a set_focus afterwards.
void FakeWindow::unminimize() {
    if (m_app.attempt("unminimize", label())) {
        return;  // logged as failed; the window stays as it was
    }
    m_minimised = false;
}

void FakeWindow::set_focus(const Activation& activation) {
    if (m_app.attempt("focus", label())) {
        return;  // logged as failed; the window stays as it was
    }
    // Kept before the visibility test, so the token of a request that moves no focus can still be
    // read.
    m_focus_token = activation.token;
    // Like a window manager, the focus only lands on a window that can be seen; a request for a
    // hidden or minimised one is accepted and has no effect.
    if (m_visible && !m_minimised) {
        m_app.m_focused = label();
    }
}

// The program's own navigation: the window's navigation_hook is not asked, unlike in
// navigate_by_page. The address goes into the log entry but plays no part in choosing a failure.
void FakeWindow::navigate(const web::Url& url) {
    const std::string href = url.href();
    if (m_app.attempt("navigate", label(), href)) {
        return;  // logged as failed; the window stays as it was
    }
    m_url = href;
}

// A minimised window still counts as visible, because minimise leaves this flag alone.
bool FakeWindow::is_visible() {
    return m_visible;
}

bool FakeWindow::is_focused() {
    return focused();
}

// Replaces the earlier handler; with an empty one, request_close closes the window without asking.
void FakeWindow::on_close_requested(std::function<CloseAnswer()> handler) {
    m_on_close = std::move(handler);
}

bool FakeWindow::focused() const {
    return m_visible && !m_minimised && m_app.m_focused == label();
}

// ---- FakeApp ----

FakeApp::FakeApp(std::vector<std::string> schemes) : App(std::move(schemes)) {}

// The base class is initialised before the members, so link_schemes is read before options is
// moved from.
FakeApp::FakeApp(Options options) : App(options.link_schemes), m_options(std::move(options)) {}

FakeApp::~FakeApp() {
    // Windows first, while the application their handlers reach still lives.
    close_windows();
}

// A failure is set either for an operation as a whole or for one subject: "show" fails for every
// window, "show main" only for that label. Where the subject is empty the longer key ends in a
// space, so the bare operation name is the one to use.
bool FakeApp::failing(std::string_view op, std::string_view subject) const {
    if (m_failing.contains(op)) {
        return true;
    }
    std::string key(op);
    key += ' ';
    key += subject;
    return m_failing.contains(key);
}

// Returns true when the operation must fail, so callers return early on true. The arguments
// "label", "quit" and "Exit" log "label quit Exit", with " (failed)" appended when a failure is
// set for "label" or "label quit"; the detail is logged but never matched.
bool FakeApp::attempt(std::string_view op, std::string_view subject, std::string_view detail) {
    std::string entry(op);
    for (const std::string_view part : {subject, detail}) {
        if (!part.empty()) {
            entry += ' ';
            entry += part;
        }
    }
    const bool fails = failing(op, subject);
    if (fails) {
        entry += " (failed)";
    }
    m_log.push_back(std::move(entry));
    return fails;
}

std::vector<std::string> FakeApp::take_log() {
    std::vector<std::string> taken;
    taken.swap(m_log);
    return taken;
}

// Throws instead of returning an error: a wrong label is a mistake of the driving code, while
// simulated failures come back as results.
FakeWindow& FakeApp::existing(std::string_view label) {
    FakeWindow* window = fake_window(label);
    if (window == nullptr) {
        throw std::logic_error("fake: no window labelled " + std::string(label));
    }
    return *window;
}

FakeWindow* FakeApp::fake_window(std::string_view label) {
    // Every window of this application is a FakeWindow.
    return static_cast<FakeWindow*>(window(label));
}

result<std::unique_ptr<Window>> FakeApp::create_window_impl(WindowDesc desc) {
    const std::string label = desc.label;
    if (attempt("create", label)) {
        return std::unexpected(failure_text("create", label));
    }
    return std::make_unique<FakeWindow>(*this, std::move(desc));
}

// The window is looked up by its label, so it must already be known to the application or this
// throws. Nothing is logged and no failure can be set here.
void FakeApp::present_new_impl(Window& window) {
    // A window created visible comes up in front with the focus, as on a desktop; one created
    // hidden waits for show().
    FakeWindow& own = existing(window.label());
    own.m_visible = true;
    own.m_focus_token = own.m_desc.activation.token;
    m_focused = own.label();
}

result<> FakeApp::restore_state_impl(Window& window, const WindowState* recorded) {
    if (attempt("restore", window.label())) {
        return std::unexpected(failure_text("restore", window.label()));
    }
    // Having no record is a success that changes nothing. A record is only kept for reading back;
    // it does not alter visibility or focus.
    if (recorded != nullptr) {
        existing(window.label()).m_restored = *recorded;
    }
    return {};
}

result<> FakeApp::open_external_impl(const std::string& address) {
    if (attempt("open", address)) {
        return std::unexpected(failure_text("open", address));
    }
    return {};
}

// A failure calls done before this returns. Otherwise done waits in a slot for one callback until
// answer_pick is called.
void FakeApp::pick_folder(std::string_view /*title*/,
                          std::function<void(result<std::optional<std::string>>)> done) {
    if (attempt("pick", {})) {
        done(std::unexpected(failure_text("pick", {})));
        return;
    }
    m_pending_pick = std::move(done);
}

result<std::filesystem::path> FakeApp::data_dir() {
    // Asks failing directly, not attempt, so looking up a directory leaves no log entry. A
    // directory that was never set gives the same error as a failure that was asked for.
    if (failing("data_dir", {}) || !m_data_dir) {
        return std::unexpected(failure_text("data_dir", {}));
    }
    return *m_data_dir;
}

result<std::filesystem::path> FakeApp::config_dir() {
    if (failing("config_dir", {}) || !m_config_dir) {
        return std::unexpected(failure_text("config_dir", {}));
    }
    return *m_config_dir;
}

result<> FakeApp::create_tray(TrayDesc desc) {
    if (attempt("tray", desc.id)) {
        return std::unexpected(failure_text("tray", desc.id));
    }
    m_tray = std::move(desc);
    return {};
}

result<> FakeApp::set_menu_label(std::string_view item_id, std::string_view label) {
    if (attempt("label", item_id, label)) {
        return std::unexpected(failure_text("label", item_id));
    }
    // A missing tray or an unknown item still counts as success; the attempt is in the log either
    // way.
    if (m_tray) {
        for (MenuEntry& entry : m_tray->menu) {
            if (entry.id == item_id && !entry.separator) {
                entry.label = std::string(label);
            }
        }
    }
    return {};
}

void FakeApp::show_notification(std::string_view title, std::string_view body) {
    if (attempt("notify", title)) {
        return;  // a desktop without a notification service shows nothing, and says nothing
    }
    m_notifications.push_back(std::string(title) + "\n" + std::string(body));
}

result<> FakeApp::set_shortcut_impl(const std::optional<Shortcut>& shortcut) {
    // Clearing the shortcut has the subject "none", so a failure set for "shortcut none" hits the
    // release and no claim.
    const std::string subject = shortcut ? display_text(*shortcut, "Super") : "none";
    if (attempt("shortcut", subject)) {
        return std::unexpected(
            Error(Error::Kind::unavailable, subject + " is already taken by another program"));
    }
    return {};
}

result<> FakeApp::watch_config_file(std::string_view name, std::function<void()> changed) {
    if (attempt("watch", name)) {
        return std::unexpected(failure_text("watch", name));
    }
    // One handler for each name: watching a file again replaces the earlier handler. The file
    // system is not observed; change_config_file plays the change.
    m_watches[std::string(name)] = std::move(changed);
    return {};
}

result<> FakeApp::edit_config_file(std::string_view name, std::string_view initial_text) {
    if (attempt("edit", name)) {
        return std::unexpected(failure_text("edit", name));
    }
    const auto dir = config_dir();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    const std::filesystem::path file = *dir / name;
    std::error_code error;
    // The initial text is written only when the file is missing, so existing contents survive. A
    // directory that cannot be created needs no check of its own, since the stream then fails to
    // open and the test after the write reports it.
    if (!std::filesystem::exists(file, error)) {
        std::filesystem::create_directories(*dir, error);
        std::ofstream out(file, std::ios::binary);
        out << initial_text;
        if (!out) {
            return std::unexpected("fake: cannot write " + file.string());
        }
    }
    return {};
}

result<LoginStart> FakeApp::set_login_start(bool on, std::string_view argument) {
    const std::string detail = on ? "on " + std::string(argument) : "off";
    if (attempt("login", detail)) {
        return std::unexpected(failure_text("login", detail));
    }
    // Has to be worked out before the switch, because the write step resets turned_off. Switching
    // on while the entry is turned off answers kept_off = true; switching off always answers
    // false.
    const LoginStart answer{.kept_off = on && m_login_entry.turned_off,
                            .where = "fake login entry"};
    switch (decide_login_step(m_login_entry, on)) {
        case LoginStep::none:
            break;
        case LoginStep::write:
            m_login_entry = LoginEntry{.present = true, .current = true, .turned_off = false};
            break;
        case LoginStep::remove:
            m_login_entry = LoginEntry{};
            break;
    }
    return answer;
}

result<> FakeApp::register_scheme(std::string_view scheme) {
    if (attempt("register", scheme)) {
        return std::unexpected(failure_text("register", scheme));
    }
    return {};
}

// Only records the request and returns, so the caller's code runs on. It bypasses attempt and
// cannot be made to fail.
void FakeApp::exit(int code) {
    m_log.push_back("exit " + std::to_string(code));
    m_exit_code = code;
}

void FakeApp::post(std::function<void()> task) {
    // The lock guards m_posted alone; the other state here has no lock and belongs to the driving
    // thread.
    const std::scoped_lock lock(m_posted_mutex);
    m_posted.push_back(std::move(task));
}

void FakeApp::emit_event(std::string_view name, std::string detail_json) {
    m_events.push_back(std::string(name) + " " + detail_json);
}

// Runs tasks until none are left, including those posted by the tasks themselves. If two are
// waiting and one of them posts a third, the second round runs it and the result is 3. A task that
// always posts itself again would keep this from returning.
std::size_t FakeApp::run_posted() {
    std::size_t ran = 0;
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            const std::scoped_lock lock(m_posted_mutex);
            // The batch is taken under the lock and run outside it; a task that calls post would
            // otherwise lock a mutex its own thread already holds.
            tasks.swap(m_posted);
        }
        if (tasks.empty()) return ran;
        for (auto& task : tasks) task();
        ran += tasks.size();
    }
}

std::vector<std::string> FakeApp::take_events() {
    return std::exchange(m_events, {});
}

// Plays the user's action, so it is not logged and cannot fail. The window stays visible but loses
// the focus.
void FakeApp::minimise(std::string_view label) {
    FakeWindow& window = existing(label);
    window.m_minimised = true;
    if (m_focused == label) {
        m_focused.clear();
    }
}

// Plays the user closing the window. Returns true when the window is gone, after which pointers
// and references to it must not be used; without a handler it closes at once.
bool FakeApp::request_close(std::string_view label) {
    FakeWindow& window = existing(label);
    if (window.m_on_close) {
        // Run a copy: the handler may replace itself while it runs.
        const std::function<CloseAnswer()> handler = window.m_on_close;
        if (handler() == CloseAnswer::keep_open) {
            return false;
        }
    }
    // label is a view that may point into the window's own text, so its last uses come before
    // forget_window.
    m_log.push_back("destroy " + std::string(label));
    if (m_focused == label) {
        m_focused.clear();
    }
    (void)forget_window(window);
    return true;
}

bool FakeApp::navigate_by_page(std::string_view label, std::string_view url) {
    FakeWindow& window = existing(label);
    const std::optional<web::Url> target = web::parse_url(url);
    if (!target) {
        throw std::logic_error("fake: not a URL: " + std::string(url));
    }
    const NavigationVerdict verdict = window.m_desc.navigation_hook
                                          ? window.m_desc.navigation_hook(*target)
                                          : NavigationVerdict{};
    // Opening outside and proceeding are separate answers: a verdict may open some other address
    // and still let the page navigate, or do neither.
    if (verdict.open) {
        (void)open_external(*verdict.open);
    }
    if (verdict.proceed) {
        window.m_url = target->href();
    }
    return verdict.proceed;
}

void FakeApp::finish_load(std::string_view label) {
    FakeWindow& window = existing(label);
    if (window.m_desc.page_load_hook) {
        // The hook may end the application; give it a copy of the URL, not a reference into
        // the window.
        const std::string url = window.m_url;
        window.m_desc.page_load_hook(url);
    }
}

void FakeApp::click_menu(const std::string& id) {
    if (!m_tray) {
        throw std::logic_error("fake: no tray icon");
    }
    const bool known = std::any_of(m_tray->menu.begin(), m_tray->menu.end(),
                                   [&](const MenuEntry& entry) { return entry.id == id; });
    if (!known) {
        throw std::logic_error("fake: no menu item " + id);
    }
    // The id was checked first, so a mistyped one throws, while a tray without a handler ignores a
    // valid click.
    if (m_tray->on_menu) {
        m_tray->on_menu(id);
    }
}

void FakeApp::tray_event(const TrayEvent& event) {
    if (!m_tray) {
        throw std::logic_error("fake: no tray icon");
    }
    if (m_tray->on_event) {
        m_tray->on_event(event);
    }
}

void FakeApp::answer_pick(result<std::optional<std::string>> answer) {
    if (!m_pending_pick) {
        throw std::logic_error("fake: no folder picker open");
    }
    // The slot is emptied before the callback runs, so a callback that opens another picker has
    // its new request kept.
    auto done = std::exchange(m_pending_pick, nullptr);
    done(std::move(answer));
}

result<> FakeApp::start(const std::vector<std::string>& args) {
    // Window states are loaded and the launch arguments taken before the setup hook runs, so the
    // hook finds both in place. Without a configuration directory the states are skipped and
    // start-up goes on.
    if (const auto dir = config_dir()) {
        load_window_states_from(*dir / m_options.window_state_file);
    }
    take_launch_args(args);
    auto done = start_up(m_options.setup);
    if (!done) {
        m_held_launches.clear();  // they go with the program
        return done;
    }
    // A launch that comes while the held ones run queues behind them.
    while (!m_held_launches.empty()) {
        // Moved out and removed before the hook runs, as the hook may add to the queue through
        // launch_again.
        Launch next = std::move(m_held_launches.front());
        m_held_launches.pop_front();
        if (m_options.on_second_instance) m_options.on_second_instance(*this, next);
    }
    // Set only once the queue is empty: while it is false launch_again queues, which keeps
    // launches in order. After a failed start it stays false.
    m_started = true;
    return done;
}

void FakeApp::launch_again(const std::vector<std::string>& args, const std::string& cwd,
                           const Activation& activation) {
    Launch launch{.args = args, .cwd = cwd, .activation = activation};
    // As a backend's instance holds them: launches that come before start-up has succeeded wait
    // for it, in order.
    if (!m_started) {
        m_held_launches.push_back(std::move(launch));
        return;
    }
    if (m_options.on_second_instance) {
        m_options.on_second_instance(*this, launch);
    }
}

// Calls the hook whether or not a shortcut has been set, and logs nothing.
void FakeApp::press_shortcut(ShortcutState state, const Activation& activation) {
    if (m_options.on_shortcut) {
        m_options.on_shortcut(*this, state, activation);
    }
}

void FakeApp::refuse_shortcut(const std::string& why) {
    if (m_options.on_shortcut_refused) {
        m_options.on_shortcut_refused(*this, why);
    }
}

void FakeApp::change_config_file(std::string_view name) {
    // A change to a file that nobody watches is ignored.
    const auto it = m_watches.find(name);
    if (it != m_watches.end()) {
        // A copy: the handler may watch the file again, replacing itself.
        const std::function<void()> changed = it->second;
        changed();
    }
}

void FakeApp::call_command(const CommandCall& call, Reply reply) {
    // Through the admission every web view's bridge uses, as a page's request would reach it: a
    // local call comes from the shell's own pages' origin.
    const std::string path = "/" + call.command;
    // The request below holds views of its address, path and origin, so these are named strings
    // that outlive the admission. The command "save" gives the path "/save" and an address of the
    // bridge prefix followed by "save".
    const std::string address = bridge_prefix(m_options.names.ipc_scheme) + call.command;
    const std::string origin =
        call.local ? asset_origin(m_options.names.asset_scheme) : call.origin;
    const BridgeAdmission admission = admit_bridge_call({.method = "POST",
                                                         .address = address,
                                                         .path = path,
                                                         .origin = origin,
                                                         .window_label = call.window_label,
                                                         .body = call.args_json},
                                                        m_options);
    // Anything but a command call is answered with the one refusal text, a request for page events
    // included.
    if (admission.verdict != BridgeAdmission::Verdict::invoke) {
        reply(std::unexpected(std::string(not_allowed_text)));
        return;
    }
    // Passes on the call that the admission built, not the caller's: its arguments are "{}" when
    // none were given, and whether it is local was decided from the origin.
    m_options.invoke(*this, admission.call, std::move(reply));
}

}  // namespace shell::fake

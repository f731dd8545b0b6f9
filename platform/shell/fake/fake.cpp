#include "fake.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace shell::fake {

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
    if (m_app.m_focused == label()) {
        m_app.m_focused.clear();
    }
}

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
    m_focus_token = activation.token;
    // Like a window manager, the focus only lands on a window that can be seen; a request for a
    // hidden or minimised one is accepted and has no effect.
    if (m_visible && !m_minimised) {
        m_app.m_focused = label();
    }
}

void FakeWindow::navigate(const web::Url& url) {
    const std::string href = url.href();
    if (m_app.attempt("navigate", label(), href)) {
        return;  // logged as failed; the window stays as it was
    }
    m_url = href;
}

bool FakeWindow::is_visible() {
    return m_visible;
}

bool FakeWindow::is_focused() {
    return focused();
}

void FakeWindow::on_close_requested(std::function<CloseAnswer()> handler) {
    m_on_close = std::move(handler);
}

bool FakeWindow::focused() const {
    return m_visible && !m_minimised && m_app.m_focused == label();
}

// ---- FakeApp ----

FakeApp::FakeApp(std::vector<std::string> schemes) : App(std::move(schemes)) {}

FakeApp::FakeApp(Options options) : App(options.link_schemes), m_options(std::move(options)) {}

FakeApp::~FakeApp() = default;

bool FakeApp::failing(std::string_view op, std::string_view subject) const {
    if (m_failing.contains(op)) {
        return true;
    }
    std::string key(op);
    key += ' ';
    key += subject;
    return m_failing.contains(key);
}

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

FakeWindow& FakeApp::existing(std::string_view label) {
    FakeWindow* window = fake_window(label);
    if (window == nullptr) {
        throw std::logic_error("fake: no window labelled " + std::string(label));
    }
    return *window;
}

FakeWindow* FakeApp::fake_window(std::string_view label) {
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Window* FakeApp::window(std::string_view label) {
    return fake_window(label);
}

result<Window*> FakeApp::create_window_impl(WindowDesc desc) {
    const std::string label = desc.label;
    if (attempt("create", label)) {
        return std::unexpected(failure_text("create", label));
    }
    auto window = std::make_unique<FakeWindow>(*this, std::move(desc));
    FakeWindow* created = window.get();
    m_windows.emplace(label, std::move(window));
    return created;
}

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
    if (recorded != nullptr) {
        existing(window.label()).m_restored = *recorded;
    }
    return {};
}

result<> FakeApp::open_external(std::string_view url) {
    if (attempt("open", url)) {
        return std::unexpected(failure_text("open", url));
    }
    return {};
}

void FakeApp::pick_folder(std::string_view /*title*/,
                          std::function<void(result<std::optional<std::string>>)> done) {
    if (attempt("pick", {})) {
        done(std::unexpected(failure_text("pick", {})));
        return;
    }
    m_pending_pick = std::move(done);
}

result<std::filesystem::path> FakeApp::data_dir() {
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

result<> FakeApp::register_scheme(std::string_view scheme) {
    if (attempt("register", scheme)) {
        return std::unexpected(failure_text("register", scheme));
    }
    return {};
}

void FakeApp::exit(int code) {
    m_log.push_back("exit " + std::to_string(code));
    m_exit_code = code;
}

void FakeApp::post(std::function<void()> task) {
    const std::scoped_lock lock(m_posted_mutex);
    m_posted.push_back(std::move(task));
}

void FakeApp::emit_event(std::string_view name, std::string detail_json) {
    m_events.push_back(std::string(name) + " " + detail_json);
}

std::size_t FakeApp::run_posted() {
    std::size_t ran = 0;
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            const std::scoped_lock lock(m_posted_mutex);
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

void FakeApp::minimise(std::string_view label) {
    FakeWindow& window = existing(label);
    window.m_minimised = true;
    if (m_focused == label) {
        m_focused.clear();
    }
}

bool FakeApp::request_close(std::string_view label) {
    FakeWindow& window = existing(label);
    if (window.m_on_close) {
        // Run a copy: the handler may replace itself while it runs.
        const std::function<CloseAnswer()> handler = window.m_on_close;
        if (handler() == CloseAnswer::keep_open) {
            return false;
        }
    }
    m_log.push_back("destroy " + std::string(label));
    if (m_focused == label) {
        m_focused.clear();
    }
    m_windows.erase(m_windows.find(label));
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
    auto done = std::exchange(m_pending_pick, nullptr);
    done(std::move(answer));
}

result<> FakeApp::start(const std::vector<std::string>& args) {
    if (const auto dir = config_dir()) {
        load_window_states_from(*dir / m_options.window_state_file);
    }
    take_launch_args(args);
    return start_up(m_options.setup);
}

void FakeApp::launch_again(const std::vector<std::string>& args, const std::string& cwd,
                           const Activation& activation) {
    if (!m_options.on_second_instance) {
        return;
    }
    take_hand_over([this, launch = Launch{args, cwd, activation}] {
        m_options.on_second_instance(*this, launch);
    });
}

void FakeApp::press_shortcut(ShortcutState state, const Activation& activation) {
    if (m_options.on_shortcut) {
        m_options.on_shortcut(*this, state, activation);
    }
}

void FakeApp::call_command(const CommandCall& call, Reply reply) {
    const bool known = std::find(m_options.commands.begin(), m_options.commands.end(),
                                 call.command) != m_options.commands.end();
    if (!m_options.allowed || !m_options.allowed(call) || !known || !m_options.invoke) {
        reply(std::unexpected(std::string(not_allowed_text)));
        return;
    }
    m_options.invoke(*this, call, std::move(reply));
}

}  // namespace shell::fake

// The desktop webview shell: the one small API that the application is written against.
//
// Two backends implement it: gtk/ (GTK 3, WebKitGTK 4.1, GIO, D-Bus, X11) and fake/ (in memory,
// for tests of the application logic). Everything here runs on the event-loop thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "login_start.hpp"
#include "navigation.hpp"
#include "offline.hpp"
#include "shortcut.hpp"
#include "web/url.hpp"
#include "window_state.hpp"

namespace shell {

// A failure of the shell: the text that the user or the page is given, and what kind of failure
// it is, for a caller that acts on a failure rather than only passing its text on. A site that
// knows no more than its text leaves the kind at failed, so it can return the text as it is.
struct Error {
    enum class Kind {
        failed,       // the operation went wrong; nothing more is known
        exists,       // what was to be made is there already (a window under the label)
        not_found,    // what the operation names is not there (a window of the application)
        unavailable,  // the desktop lacks the facility, or another program holds it
    };
    Kind kind = Kind::failed;
    std::string text;

    // Implicit, so that a failure that has only its text is returned as that text.
    Error(std::string what) : text(std::move(what)) {}  // NOLINT(google-explicit-constructor)
    Error(const char* what) : text(what) {}             // NOLINT(google-explicit-constructor)
    Error(Kind of, std::string what) : kind(of), text(std::move(what)) {}

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using result = std::expected<T, Error>;

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// What lets a window that the user asked for take the keyboard focus from other programs: the
// desktop's activation token or start-up id that came with a later launch or a shortcut, and the
// time of the user's input event that asked (the X server's), each when known. Desktops refuse
// the focus to a request older than the user's last input elsewhere.
struct Activation {
    std::string token;
    std::uint32_t user_time = 0;

    bool operator==(const Activation&) const = default;
};

// A later launch that reached the running copy: its argument list exactly as given, its working
// directory, and what it brought from the desktop to bring a window forward with.
struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    Activation activation{};

    bool operator==(const Launch&) const = default;
};

// A window before it is created. The application fills it; the backend creates it.
struct WindowDesc {
    std::string label;
    web::Url url;  // the remote page the window opens on
    std::string title;
    Size inner_size{800, 600};  // logical pixels, client area
    std::optional<Size> min_inner_size;
    bool visible = true;    // created visible and focused; false: created hidden
    Activation activation;  // for a window created visible: what it takes the focus with
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool centered = false;  // outer frame centred on the primary monitor's work area
    // The tools of a window that shows whole pages: a find bar (Ctrl+F) and printing (Ctrl+P and
    // the page's own print request).
    bool page_tools = false;
    // The decision for navigations of the window's own page (see navigation.hpp for frames and
    // new windows): false cancels, after handing at most one URL to open.
    NavigationHook navigation_hook;
    // Called when a page of the window has finished loading, with its full URL.
    std::function<void(const std::string& url)> page_load_hook;
    // The shell's own page (a path on asset_host: Options::offline_page_html's, or one of
    // Options::local_pages) shown in place of a page of the window that cannot be loaded; the
    // service is then tried again until the window can go back (offline.hpp).
    std::string stand_in_page = std::string(default_stand_in);
};

// A window's answer to a close request.
enum class CloseAnswer {
    close,      // the window is destroyed and its label freed
    keep_open,  // the close is cancelled; the handler has done what it wanted instead (hidden it)
};

class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window() = default;

    [[nodiscard]] const std::string& label() const { return m_label; }

    // Window operations are requests to the desktop, which may ignore them (a window manager
    // that keeps the focus elsewhere); the program asks again on the next gesture, so there is
    // nothing to report.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    // Brings the window to the front with the keyboard focus, taking it from other programs with
    // what the user's request brought (nothing: the request is taken as made just now).
    virtual void set_focus(const Activation& activation) = 0;
    virtual void navigate(const web::Url& url) = 0;
    [[nodiscard]] virtual bool is_visible() = 0;
    [[nodiscard]] virtual bool is_focused() = 0;
    // The URL of the page the window shows now.
    [[nodiscard]] virtual std::string current_url() = 0;
    // The handler runs on a close request and answers what becomes of the window. Without a
    // handler the window is destroyed and its label freed.
    virtual void on_close_requested(std::function<CloseAnswer()> handler) = 0;

protected:
    explicit Window(std::string label) : m_label(std::move(label)) {}

private:
    std::string m_label;
};

// One command call from a page, as the bridge received it.
struct CommandCall {
    std::string command;
    std::string args_json;     // the argument object as JSON text
    std::string window_label;  // label of the window that holds the calling frame
    std::string origin;        // serialised origin of the calling frame; "null" when opaque
    bool local = false;        // the calling frame is served by the shell's own asset host
};

// The answer: a JSON value on success, or an error whose text the page's promise rejects with.
using Reply = std::function<void(result<std::string> json)>;

// The text a page's promise rejects with when the access policy refuses a call.
inline constexpr std::string_view not_allowed_text = "not allowed";

// Tray icon and its menu.
struct MenuEntry {
    std::string id;  // empty for a separator
    std::string label;
    bool separator = false;
};

// What a tray delivers besides its menu, which it opens by itself: the icon's primary action
// (a left click) and its secondary one (a middle click).
struct TrayEvent {
    enum class Kind { activate, secondary_activate };
    Kind kind = Kind::activate;
};

struct TrayDesc {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    bool with_icon = true;  // copy the application's default window icon as the image
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_event;
};

// The deep-link facility: the configured schemes, the current link, the command-line intake.
// Portable; the backend supplies only the scheme registration.
class DeepLinks {
public:
    explicit DeepLinks(std::vector<std::string> schemes) : m_schemes(std::move(schemes)) {}

    [[nodiscard]] const std::vector<std::string>& schemes() const { return m_schemes; }
    // The link list most recently taken from a command line, or nullopt.
    [[nodiscard]] std::optional<std::vector<std::string>> current() const { return m_current; }
    // Takes [program, link] where link is an absolute URL of a configured scheme: it becomes the
    // current link and is returned, for the caller to act on. Anything else is ignored: nullopt.
    std::optional<std::string> intake(const std::vector<std::string>& args);

private:
    std::vector<std::string> m_schemes;
    std::optional<std::vector<std::string>> m_current;
};

// The running application, handed to every hook, handler and command.
class App {
public:
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    virtual ~App() = default;

    // Windows, at most one per label.
    [[nodiscard]] Window* window(std::string_view label) const;
    // Refuses a label in use; otherwise creates the window. A window created with visible = false
    // stays hidden until shown; a visible one gets its recorded state (if any) before it shows
    // with the focus.
    result<Window*> create_window(WindowDesc desc);
    // Applies the window-state record kept under the window's label (size, position, maximised,
    // visible, decorations, full screen). Nothing is recorded: success, nothing changes. A window
    // of another application is refused. (window_state.cpp)
    result<> restore_state(Window& window);

    // Hands a URL to the system's default handler for its scheme, as one address whole: what is
    // not a URL code point (quotes, spaces, controls) is percent-encoded first, as browsers do
    // for external handlers, so that no handler's command line can be split or ended by it.
    result<> open_external(std::string_view url);
    // Shows the native folder picker; done gets the chosen local path, nullopt when cancelled, or
    // the shell's error. Answers later, on the event-loop thread.
    virtual void pick_folder(std::string_view title,
                             std::function<void(result<std::optional<std::string>>)> done) = 0;

    // $XDG_CONFIG_HOME/<application id> (not created here).
    [[nodiscard]] virtual result<std::filesystem::path> config_dir() = 0;
    // Where the program keeps what it writes for itself rather than as settings (what the user
    // typed and has not yet put anywhere): $XDG_DATA_HOME/<application id>, on Windows
    // %LOCALAPPDATA%\<application id> (not created here).
    [[nodiscard]] virtual result<std::filesystem::path> data_dir() = 0;

    virtual result<> create_tray(TrayDesc desc) = 0;
    [[nodiscard]] virtual bool has_default_icon() = 0;
    // Gives the tray menu's item a new label; without a tray or such an item, nothing changes.
    virtual result<> set_menu_label(std::string_view item_id, std::string_view label) = 0;
    // Shows a desktop notification; where the desktop has nowhere to show it, nothing is shown.
    virtual void show_notification(std::string_view title, std::string_view body) = 0;

    // The global shortcut, whose presses reach Options::on_shortcut: lets go of the combination
    // held now and takes this one (nullopt: none). Refused (another program holds it, the desktop
    // lacks the facility: kind unavailable), the combination held before stays in force. Where
    // the desktop's shortcut service answers later, success means the service was asked, and its
    // refusal reaches Options::on_shortcut_refused.
    result<> set_shortcut(std::optional<Shortcut> shortcut);
    // The combination in force (asked for, where the service answers later); nullopt: none.
    [[nodiscard]] const std::optional<Shortcut>& shortcut() const { return m_shortcut; }

    // Files of the configuration folder that the user edits. watch_config_file calls changed on
    // the event-loop thread a moment after the file `name` was written, replaced, made or
    // removed; a burst of changes (an editor's save) is one call, and a change elsewhere in the
    // folder may be one too. The folder is made when missing. edit_config_file opens the file in
    // the user's default text editor, writing initial_text into it first when there is none.
    virtual result<> watch_config_file(std::string_view name, std::function<void()> changed) = 0;
    virtual result<> edit_config_file(std::string_view name, std::string_view initial_text) = 0;

    // Makes the desktop's own entry for starting the program at the user's login agree: on, it
    // starts the program with the one argument; off, there is none. An entry that the user turned
    // off with the desktop's tool stays as it is (login_start.hpp).
    virtual result<LoginStart> set_login_start(bool on, std::string_view argument) = 0;

    // Registers the scheme with the desktop for the current user.
    virtual result<> register_scheme(std::string_view scheme) = 0;
    [[nodiscard]] DeepLinks& deep_links() { return m_deep_links; }
    // The argument list this copy was started with, exactly as the system gave it.
    [[nodiscard]] const std::vector<std::string>& launch_args() const { return m_launch_args; }

    // Ends the event loop; the window state is written and the process exits with code.
    virtual void exit(int code) = 0;

    // What the program keeps between events for the life of the application: one object of each
    // type, made (value-initialised) on first use and owned here, so that every handler given
    // this application reaches the same one.
    template <class T>
    [[nodiscard]] T& program_state() {
        std::shared_ptr<void>& slot = m_program_state[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_shared<T>();
        }
        return *static_cast<T*>(slot.get());
    }

    // Runs task on the event-loop thread soon, in the order posted. The one method that may be
    // called from any thread; the task must not outlive what it captures.
    virtual void post(std::function<void()> task) = 0;
    // Sends one event to the pages: every frame listening for events of this name (see
    // Options::page_events) that may receive it gets detail, a JSON value.
    virtual void emit_event(std::string_view name, std::string detail_json) = 0;

protected:
    explicit App(std::vector<std::string> schemes) : m_deep_links(std::move(schemes)) {}
    // Creates the window hidden; create_window keeps it under its label and shows one created
    // visible (present_new_impl).
    virtual result<std::unique_ptr<Window>> create_window_impl(WindowDesc desc) = 0;
    // Hands the encoded address to the system's default handler.
    virtual result<> open_external_impl(const std::string& address) = 0;
    // Shows a window of this application created visible for the first time, with the focus.
    virtual void present_new_impl(Window& window) = 0;
    // Applies the record (nullptr: none) to a window of this application.
    virtual result<> restore_state_impl(Window& window, const WindowState* recorded) = 0;
    // Takes the combination (nullopt: none) in place of the one held now, which is other; on a
    // refusal the one held stays.
    virtual result<> set_shortcut_impl(const std::optional<Shortcut>& shortcut) = 0;

    // The window-state records, for the backend (window_state.cpp): read from the file at
    // start-up, the one kept under a label, a window's state recorded as it goes or as the
    // program ends, and the file's text to write.
    void load_window_states_from(const std::filesystem::path& file);
    [[nodiscard]] const WindowState* recorded_state(std::string_view label) const;
    void record_state(const std::string& label, const WindowState& state);
    [[nodiscard]] std::string window_states_text() const;
    // The application's windows, for the backend, whose own type W each one is: every window,
    // the first that pred holds for, and a window let go when it has been destroyed (its label
    // is free again; the backend may keep the object until its own handlers have returned).
    // The backend's destructor closes them first, while what their handlers reach still lives.
    template <class W, class Visit>
    void for_each_window(Visit&& visit) {
        for (auto& entry : m_windows) visit(static_cast<W&>(*entry.second));
    }
    template <class W, class Pred>
    [[nodiscard]] W* find_window(Pred&& pred) const {
        for (const auto& entry : m_windows) {
            if (auto& window = static_cast<W&>(*entry.second); pred(window)) return &window;
        }
        return nullptr;
    }
    std::unique_ptr<Window> forget_window(const Window& window);
    void close_windows() { m_windows.clear(); }
    [[nodiscard]] std::size_t window_count() const { return m_windows.size(); }

    // For the backend while the application is built, before the start-up hook: keeps the list
    // for launch_args, and the deep-link facility takes its link from it as the current one.
    void take_launch_args(std::vector<std::string> args);
    // For the backend once its event loop is ready: runs the start-up hook (none: nothing to do)
    // and returns its result. Later launches are given to the program only after it has
    // succeeded: the hook creates the windows, and a launch let in first would find none, make the
    // main window itself and leave the hook's own to fail. Until then each backend's instance
    // holds them, in the order they came; after a failure they go with the program.
    result<> start_up(const std::function<result<>(App&)>& setup);

private:
    DeepLinks m_deep_links;
    std::vector<std::string> m_launch_args;
    std::optional<Shortcut> m_shortcut;
    WindowStates m_window_states;
    std::map<std::type_index, std::shared_ptr<void>> m_program_state;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
};

// Everything the application registers before the application is built, in the order the
// backend initialises it.
struct Options {
    std::string app_id;
    // The names under which the program meets its pages and the desktop.
    struct Names {
        std::string asset_scheme;  // the shell's own pages, served on asset_host
        std::string ipc_scheme;    // the command bridge, on asset_host
        std::string page_global;   // window.<page_global>.invoke(command, args) in every frame
        std::string display_name;  // the name the desktop shows for the program
    } names;
    // What the desktop offers beside starting the program (a dock's or menu's right-click):
    // each runs the program with one argument.
    struct DesktopAction {
        std::string id;  // letters, digits and '-'
        std::string name;
        std::string argument;
    };
    std::vector<DesktopAction> desktop_actions;
    // Texts the shell gives the user or a page, in the program's language.
    struct Texts {
        std::string folder_not_local;  // the folder picker's answer for a non-local choice
        std::string download_done;     // a notification's title: a download is saved
        std::string download_failed;   // a notification's title: a download failed
        // Asked when a page has stopped answering, on a web view that says so: reload it?
        std::string page_unresponsive;
        // Told before any window exists when the system web view cannot be started (the
        // Windows backend's WebView2 Runtime, which the user installs): what to install, where.
        std::string web_view_missing;
    } texts;
    // The registrations, in the order the backend initialises them. (The opener and the
    // folder picker are the shell's own and take no settings.)
    //
    // 1. Single instance: a later launch hands itself to this callback in the running copy and
    //    exits 0. The callback runs only after the start-up hook has succeeded; launches that
    //    come while the copy is starting wait for it, in order.
    std::function<void(App&, const Launch& launch)> on_second_instance;
    // 2. Deep links: the desktop schemes.
    std::vector<std::string> link_schemes;
    // 3. Command set and access policy: the bridge asks `allowed` before anything else, then
    //    `invoke` for a command in `commands`. Unknown commands and refused calls are rejected
    //    with not_allowed_text.
    std::vector<std::string> commands;
    std::function<bool(const CommandCall&)> allowed;
    std::function<void(App&, const CommandCall&, Reply)> invoke;
    // 3b. Page events: window.<page_global>.addEventListener(name, listener) and
    //     removeEventListener in every frame. A frame hears the events of a name only while
    //     `allowed` admits a call of gate_command from it (asked again each time the frame asks
    //     for events); a frame that fell too far behind gets missed_detail once instead of what it
    //     missed.
    struct PageEvent {
        std::string name;
        std::string gate_command;
        std::string missed_detail;
    };
    std::vector<PageEvent> page_events;
    // 4. Window state.
    std::string window_state_file = ".window-state.json";
    // 5. Global shortcut, taken with App::set_shortcut. In a Wayland session whose desktop
    //    offers the global-shortcuts portal, it is asked of the portal (shown to the user as
    //    shortcut_description), and a refusal is told to on_shortcut_refused; elsewhere it is
    //    grabbed at once.
    std::string shortcut_description;
    std::function<void(App&, ShortcutState, const Activation&)> on_shortcut;
    std::function<void(App&, const std::string& why)> on_shortcut_refused;
    // The origins (serialised, "https://host") of the remote pages that the access policy may
    // admit: only their pages may show desktop notifications (the Web Notifications API), and a
    // web view that lists who may reach the bridge's scheme at all lists these and the shell's
    // own pages. A click on a notification runs the handler.
    std::vector<std::string> service_origins;
    std::function<void(App&)> on_notification_clicked;
    // 6. Start-up hook, run once when the event loop is ready. An error ends the program with
    //    the error's text on standard error and a failure status.
    std::function<result<>(App&)> setup;
    // 7. What the web view could not do while the program runs on (a web view it could not make,
    //    a navigation or the page script it refused): each as one line, "what failed (the
    //    engine's code)", for the program to show or log; the shell writes nothing itself. The
    //    Windows web view reports its failures here.
    std::function<void(App&, const std::string& failure)> on_web_view_failure;

    // Resources of the program, compiled in.
    std::string offline_page_html;  // served as <asset_scheme>://<asset_host>/index.html
    std::string icon_png;           // the default window icon and the tray image
    // Further pages of the shell's own, by their path on asset_host ("/pad.html"), for windows
    // that name one as their stand-in (WindowDesc::stand_in_page).
    std::map<std::string, std::string, std::less<>> local_pages;
};

// The host on which the shell serves its own pages and its command bridge.
inline constexpr std::string_view asset_host = "localhost";

}  // namespace shell

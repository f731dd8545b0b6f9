// The end-to-end harness: the real halmo-test program in a private desktop session.
//
// Every test gets a fresh HOME with its own XDG folders, its own D-Bus session bus (the program
// is single-instance through the bus, so tests must not share one), made by
// scripts/private_desktop.py as for the soak and the benchmarks, fake default handlers for
// https, http, mailto and tel links that write down what they are given, and the demo service on
// 127.0.0.1:47614, the built-in service address of halmo-test. The X display comes from outside
// (scripts/desktop-session). Everything started here is stopped when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/page_scripts.hpp"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr int service_port = 47614;
inline constexpr std::string_view service_base = "http://127.0.0.1:47614";
inline constexpr std::string_view app_id = "app.halmo.desktop";

using support::inject_prelude;
using support::invoke_prelude;

// Polls the predicate every 50 ms until it holds or the time is up; returns whether it held.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 20s);

[[nodiscard]] std::string read_file(const fs::path& path);
[[nodiscard]] std::vector<std::string> read_lines(const fs::path& path);
void write_file(const fs::path& path, std::string_view content);

// A child process in a process group of its own, so that whatever it starts (WebKit's helper
// processes, a launched handler) is stopped with it. Standard output and error go to files.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& out, const fs::path& err);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Whether the process still runs (reaps it when it has ended).
    [[nodiscard]] bool running();
    // The exit status, or 128 + signal number; nullopt while it runs or after the time is up.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig) const;
    // SIGTERM to the group, then SIGKILL to what is left after the grace time.
    void stop(std::chrono::milliseconds grace = 5s);
    [[nodiscard]] std::string out() const { return read_file(m_out); }
    [[nodiscard]] std::string err() const { return read_file(m_err); }

private:
    void reap(int status);

    pid_t m_pid = -1;
    fs::path m_out;
    fs::path m_err;
    std::optional<int> m_status;
};

// X11, through xdotool and xprop, on the display of the environment.
namespace x11 {

using Window = unsigned long;

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Runs a command line through the shell; its standard output, and its status in *status.
std::string run(const std::string& command, int* status = nullptr);
// Mapped windows of the process that carry a name (as GTK's toplevels do).
[[nodiscard]] std::vector<Window> visible_windows_of(pid_t pid);
[[nodiscard]] std::optional<Window> find_window(pid_t pid, std::string_view name,
                                                std::chrono::milliseconds timeout = 30s);
[[nodiscard]] std::string name_of(Window window);
[[nodiscard]] std::optional<Geometry> geometry(Window window);
[[nodiscard]] bool is_viewable(Window window);
[[nodiscard]] std::vector<std::string> net_wm_state(Window window);
[[nodiscard]] std::optional<Window> active_window();
bool activate(Window window);
// Presses keys through the XTEST extension, as a user would; the focused window gets them, and
// the window manager sees its own shortcuts (alt+F4).
void key(const std::string& keys);
// Asks the window manager to close the window, as its title-bar button does.
void close(Window window);
void move(Window window, int x, int y);
void resize(Window window, int width, int height);
// Saves a picture of the whole screen.
bool screenshot(const fs::path& png);

}  // namespace x11

// One test's private world. Construct it in SetUp; it stops everything on destruction.
class Session {
public:
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    [[nodiscard]] const fs::path& root() const { return m_root; }
    [[nodiscard]] fs::path home() const { return m_root / "home"; }
    [[nodiscard]] fs::path config_home() const { return home() / ".config"; }
    [[nodiscard]] fs::path data_home() const { return home() / ".local/share"; }
    [[nodiscard]] fs::path app_config_dir() const { return config_home() / app_id; }

    // Points the vault at the folder (created when missing) by writing vault.json, as a pick
    // would have.
    void choose_vault(const fs::path& folder);

    // The demo service on 127.0.0.1:47614, with the script added to every page it serves.
    void start_service(std::string_view inject_js = {});
    void stop_service();
    // Holds the service's port bound but not listening, so that the service is down for sure:
    // connections are refused, and no other program can take the port during the test (until
    // start_service starts the service on it).
    void keep_service_down();
    // Changes the injected script; pages loaded from now on get the new one.
    void set_inject(std::string_view js);
    // Request lines and reports of the service, in order.
    [[nodiscard]] std::vector<std::string> service_log() const;
    // The bodies of the reports that injected scripts posted to /report.
    [[nodiscard]] std::vector<std::string> reports() const;
    // Waits for a report that starts with the prefix; returns it.
    std::optional<std::string> wait_for_report(std::string_view prefix,
                                               std::chrono::milliseconds timeout = 30s);

    // Starts halmo-test. env: variables to set (value) or to remove (nullopt) on top of the
    // session's environment.
    Process& start_halmo(const std::vector<std::string>& args = {},
                         const std::map<std::string, std::optional<std::string>>& env = {});
    // The same, run by a wrapper command that ends by running its arguments (the program's
    // command line follows the wrapper's).
    Process& start_halmo_under(const std::vector<std::string>& wrapper,
                               const std::vector<std::string>& args = {},
                               const std::map<std::string, std::optional<std::string>>& env = {});
    // Starts halmo-test and waits for its main window ("할모") to be mapped.
    std::optional<x11::Window> start_halmo_window(
        const std::vector<std::string>& args = {},
        const std::map<std::string, std::optional<std::string>>& env = {});
    [[nodiscard]] Process* halmo() { return m_halmo.get(); }

    // The URLs that the fake default handlers were given, in order.
    [[nodiscard]] std::vector<std::string> opened_urls() const;

    // The address of the session's own D-Bus bus, for helpers that talk to the program over it.
    [[nodiscard]] const std::string& bus_address() const { return m_bus_address; }
    // The environment that the session's programs get, with the changes applied on top; for
    // starting other programs (gio, a copy of halmo-test) as the desktop would.
    [[nodiscard]] std::vector<std::string> environment(
        const std::map<std::string, std::optional<std::string>>& changes = {}) const;

    // Prints what helps to understand a failure and saves a screenshot named after the test.
    void report_failure(const std::string& test_name);

private:
    void start_world();
    void install_fake_handlers();

    fs::path m_root;
    int m_port_hold = -1;
    std::map<std::string, std::string> m_environment;
    std::string m_bus_address;
    std::unique_ptr<Process> m_world;
    std::unique_ptr<Process> m_service;
    std::unique_ptr<Process> m_halmo;
    std::vector<std::unique_ptr<Process>> m_earlier;  // earlier starts of halmo-test, kept for logs
};

// Base fixture: a Session per test, and the failure report at the end.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<Session> session;
};

}  // namespace e2e

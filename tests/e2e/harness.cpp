/*
 * Runs a real program on an X display for end-to-end tests and watches it from outside, through
 * its output files, its windows and the reports its page sends. Session builds a private world in
 * a temporary folder: a process that holds the session bus and supplies the environment, then on
 * request the demo service and one or more runs of halmo-test. Each of these is a Process, which
 * leads its own process group so that its helpers go with it. Page reports come back through the
 * service's log, and wait_for turns these sources into conditions by polling. DesktopTest makes a
 * fresh Session for each test and prints its logs before it is destroyed.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of environ to the program; start_world copies it for the world
// script.
extern char** environ;

namespace e2e {

// The predicate runs before the clock is looked at, so a timeout of 0ms still makes one check,
// which wait(0ms) and wait_for_report(..., 0ms) rely on. The deadline is tested between calls and
// does not interrupt a predicate that itself takes long.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// A file that cannot be opened reads as an empty string, so pollers may call this before the other
// process has created the file. NUL bytes are kept, which start_world needs.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing file gives no lines, and a last line without its newline is returned too.
std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Missing parent folders are made first, so a test can write a/b/n.md in one call. The file is
// truncated and rewritten in place, not replaced by a rename.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ---------------------------------------------------------------------------------------------
// Process

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const fs::path& out, const fs::path& err)
    : m_out(out), m_err(err) {
    // Everything the child needs is prepared before fork: only async-signal-safe calls follow.
    std::vector<char*> args;
    // The arrays hold pointers into argv and env, not copies. Both outlive the constructor, and
    // the child has its own copy of the memory after fork.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Close-on-exec keeps these descriptors out of other programs started meanwhile. The dup2
    // copies on 0, 1 and 2 do not inherit the flag, so they are what the child keeps after exec.
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (null_fd < 0 || out_fd < 0 || err_fd < 0)
        throw std::runtime_error("cannot open the output files of " + argv.at(0));

    // A failed exec is not reported here: the child ends with 127, as a shell does for an unknown
    // command, and the caller learns of it through running() or wait().
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setpgid(0, 0);
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(null_fd);
    ::close(out_fd);
    ::close(err_fd);
    if (m_pid < 0) throw std::runtime_error("cannot start " + argv.at(0));
    // Also here, so that the group exists whichever of the two runs first.
    ::setpgid(m_pid, m_pid);
}

Process::~Process() {
    stop();
}

// Death by signal is mapped as shells do it: SIGKILL, signal 9, gives 128 + 9 = 137. Once m_status
// is set the pid has been collected and is not waited for again.
void Process::reap(int status) {
    if (WIFEXITED(status))
        m_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_status = 128 + WTERMSIG(status);
}

bool Process::running() {
    if (m_status) return false;
    int status = 0;
    // Waiting for this pid and not for any child leaves the shells of popen to pclose, which needs
    // to collect them itself.
    const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) reap(status);
    return !m_status;
}

// Empty means still running when the time was up. It is not a failure, and the process is left
// alone.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    (void)wait_for([this] { return !running(); }, timeout);
    return m_status;
}

// Reaches the leader alone, unlike stop, which addresses the whole group. After the exit has been
// collected the number may belong to another process, hence the test of m_status.
void Process::signal(int sig) const {
    if (!m_status) ::kill(m_pid, sig);
}

// SIGTERM goes to the group first, and SIGKILL follows if the leader outlasts the grace period.
// The destructor calls this, so dropping a Process ends it.
void Process::stop(std::chrono::milliseconds grace) {
    // A pid of 0 would make kill address the test's own process group.
    if (m_pid <= 0) return;
    if (running()) {
        ::kill(-m_pid, SIGTERM);
        if (!wait(grace)) {
            ::kill(-m_pid, SIGKILL);
            (void)wait(5s);
        }
    }
    // Helpers the leader left behind would hold the display, the bus or the port.
    ::kill(-m_pid, SIGKILL);
}

// ---------------------------------------------------------------------------------------------
// X11

namespace x11 {
namespace {

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Expects one decimal window id per line, as xdotool prints them. Empty output gives an empty
// list, while a line that does not start with a number makes std::stoul throw.
std::vector<Window> parse_windows(const std::string& text) {
    std::vector<Window> windows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) windows.push_back(std::stoul(line));
    }
    return windows;
}

}  // namespace

// The command goes through a shell, and the redirection is appended to its end, so it covers the
// last command of a compound one. The status is the exit code, or -1 when the shell could not be
// started or did not exit normally; pass null to ignore it.
std::string run(const std::string& command, int* status) {
    std::string output;
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The pipe has been read to its end by now, so the command cannot be stuck on a full pipe
    // while pclose waits for it.
    const int rc = ::pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

std::vector<Window> visible_windows_of(pid_t pid) {
    return parse_windows(run("xdotool search --onlyvisible --pid " + std::to_string(pid)));
}

// The title must match exactly, after name_of has cut trailing spaces and newlines. The windows
// are listed anew in each round, since one may appear first and get its title later. A window that
// vanishes between the two queries has an empty name and is passed over.
std::optional<Window> find_window(pid_t pid, std::string_view name,
                                  std::chrono::milliseconds timeout) {
    std::optional<Window> found;
    (void)wait_for(
        [&] {
            for (Window w : visible_windows_of(pid)) {
                if (name_of(w) == name) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::string name_of(Window window) {
    return trim(run("xdotool getwindowname " + std::to_string(window)));
}

// Reads lines of the form NAME=value. For WIDTH=1280 the sign is at index 5, the key is WIDTH and
// the number is read from index 6. Other names are ignored, and the result is empty unless four
// wanted lines were seen, so a caller does not get a half-filled Geometry.
std::optional<Geometry> geometry(Window window) {
    int status = 0;
    const std::string text =
        run("xdotool getwindowgeometry --shell " + std::to_string(window), &status);
    if (status != 0) return std::nullopt;
    Geometry g;
    int seen = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value, ++seen;
        if (key == "Y") g.y = value, ++seen;
        if (key == "WIDTH") g.width = value, ++seen;
        if (key == "HEIGHT") g.height = value, ++seen;
    }
    if (seen != 4) return std::nullopt;
    return g;
}

// A window that no longer exists has no such line in the output and counts as not viewable, so
// this also serves to wait for a window to be destroyed.
bool is_viewable(Window window) {
    return run("xwininfo -id " + std::to_string(window)).find("Map State: IsViewable") !=
           std::string::npos;
}

// From "_NET_WM_STATE(ATOM) = A, B" the text after " = " is split at the commas into A and B,
// without the space before B. When the property is not set xprop prints no " = ", and the list is
// empty.
std::vector<std::string> net_wm_state(Window window) {
    const std::string text = run("xprop -id " + std::to_string(window) + " _NET_WM_STATE");
    std::vector<std::string> atoms;
    const auto eq = text.find(" = ");
    if (eq == std::string::npos) return atoms;
    std::istringstream in(trim(text.substr(eq + 3)));
    for (std::string atom; std::getline(in, atom, ',');) {
        while (!atom.empty() && atom.front() == ' ') atom.erase(0, 1);
        if (!atom.empty()) atoms.push_back(atom);
    }
    return atoms;
}

std::optional<Window> active_window() {
    int status = 0;
    const auto windows = parse_windows(run("xdotool getactivewindow", &status));
    if (status != 0 || windows.empty()) return std::nullopt;
    return windows.front();
}

bool activate(Window window) {
    // --sync waits for the window manager; timeout keeps a refusal from hanging the test.
    (void)run("timeout 5 xdotool windowactivate --sync " + std::to_string(window));
    // The exit code of xdotool is ignored; what counts is that the window manager names this
    // window as the active one.
    return wait_for([&] { return active_window() == window; }, 5s);
}

// No window is named, so the keys go to whichever one has the focus. Call activate first and go on
// only if it succeeded, as close does.
void key(const std::string& keys) {
    (void)run("xdotool key --clearmodifiers " + keys);
}

void close(Window window) {
    // openbox closes the active window on alt+F4 the way its close button does: it sends the
    // window WM_DELETE_WINDOW, which GTK turns into a close request.
    if (activate(window)) key("alt+F4");
}

void move(Window window, int x, int y) {
    (void)run("timeout 5 xdotool windowmove --sync " + std::to_string(window) + " " +
              std::to_string(x) + " " + std::to_string(y));
}

void resize(Window window, int width, int height) {
    (void)run("timeout 5 xdotool windowsize --sync " + std::to_string(window) + " " +
              std::to_string(width) + " " + std::to_string(height));
}

// The picture is of the whole root window, so dialogs and other programs' windows are on it too.
bool screenshot(const fs::path& png) {
    fs::create_directories(png.parent_path());
    int status = 0;
    (void)run("import -window root '" + png.string() + "'", &status);
    return status == 0;
}

}  // namespace x11

// ---------------------------------------------------------------------------------------------
// Session

namespace {

// True only if something accepts connections on the loopback address. A port that is bound but not
// listening, as keep_service_down leaves it, refuses them and counts as closed.
bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

fs::path binary(std::string_view name) {
    return fs::path(HALMO_BINARY_DIR) / name;
}

// The search runs one time more than max_lines because the newline that ends the text takes the
// first hit. With max_lines 1, "a\nb\nc\n" gives hits at 5 and 3, and the result is "c\n". Text
// with too few newlines is returned whole.
std::string tail(const std::string& text, std::size_t max_lines = 40) {
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= max_lines && at != std::string::npos && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

}  // namespace

Session::Session() {
    if (std::getenv("DISPLAY") == nullptr)
        throw std::runtime_error(
            "no DISPLAY: run the end-to-end tests inside scripts/desktop-session");
    // Every test needs the service's port for itself, also the test that wants the service down.
    if (!wait_for([] { return !port_open(service_port); }, 10s))
        throw std::runtime_error("port 47614 is taken by another program");
    // mkdtemp replaces the six X in the string itself, so pattern holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "halmo-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    start_world();
    install_fake_handlers();
}

// The order matters: the programs stop before the world whose bus they use, and the folder goes
// last because their output files are in it. The error code keeps remove_all from throwing out of
// a destructor.
Session::~Session() {
    m_halmo.reset();
    m_earlier.clear();
    m_service.reset();
    m_world.reset();
    if (m_port_hold >= 0) ::close(m_port_hold);
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

// Changes apply to a copy, so they last for one start. A value sets or replaces the variable, and
// an empty optional removes it, which differs from setting it to an empty string.
std::vector<std::string> Session::environment(
    const std::map<std::string, std::optional<std::string>>& changes) const {
    std::map<std::string, std::string> env = m_environment;
    for (const auto& [name, value] : changes) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> list;
    for (const auto& [name, value] : env) list.push_back(name + "=" + value);
    return list;
}

void Session::install_fake_handlers() {
    // One line per launch: the arguments joined by tabs, so that an address given whole is the
    // line, and one that arrived split shows its pieces.
    const fs::path script = m_root / "handler.sh";
    write_file(script, "#!/bin/sh\nIFS=$(printf '\\t')\nprintf '%s\\n' \"$*\" >> '" +
                           (m_root / "opened.txt").string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // Each scheme has to appear twice: in the handler's MimeType, which says what it can open, and
    // in mimeapps.list, which makes it the default. For tel both use x-scheme-handler/tel.
    const char* schemes[] = {"https", "http", "mailto", "tel"};
    std::string mime_types;
    std::string defaults = "[Default Applications]\n";
    for (const char* scheme : schemes) {
        mime_types += std::string("x-scheme-handler/") + scheme + ";";
        defaults += std::string("x-scheme-handler/") + scheme + "=e2e-handler.desktop\n";
    }
    write_file(data_home() / "applications/e2e-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=E2E handler\nNoDisplay=true\nExec=" +
                   script.string() + " %u\nMimeType=" + mime_types + "\n");
    write_file(config_home() / "mimeapps.list", defaults);
}

void Session::start_world() {
    // The private desktop (home, XDG folders, runtime folder, session bus and the environment
    // that goes with them) is made by the same script that the soak and the benchmarks use, so
    // that all of them run the program in the same world. It writes the environment as
    // NUL-terminated entries and one more NUL at the end, then keeps the bus until it is
    // stopped with its process group. No WEBKIT_* variable is set: WebKitGTK starts under Xvfb
    // as it does for a user, root included, and picks its own rendering mode, so the program is
    // tested as it is run.
    std::vector<std::string> caller;
    for (char** e = environ; *e != nullptr; ++e) caller.emplace_back(*e);
    const fs::path script = fs::path(HALMO_SOURCE_DIR) / "scripts" / "private_desktop.py";
    m_world = std::make_unique<Process>(
        std::vector<std::string>{"python3", script.string(), "world", m_root.string()}, caller,
        m_root / "world.out", m_root / "world.err");
    // The file is read whole in each round until the double NUL shows that the environment is
    // complete. An early exit of the script also ends the wait, so the ending is tested once more
    // to tell the two apart. The explicit length 2 is needed because a view made from the bare
    // literal would stop at its first NUL and be empty.
    std::string out;
    if (!wait_for(
            [&] {
                out = read_file(m_root / "world.out");
                return out.ends_with(std::string_view("\0\0", 2)) || !m_world->running();
            },
            10s) ||
        !out.ends_with(std::string_view("\0\0", 2)))
        throw std::runtime_error("the private desktop did not start: " + m_world->err());
    // Drops the closing NUL: "A=1\0B=2\0\0" becomes "A=1\0B=2\0", which splits into exactly two
    // entries.
    out.pop_back();
    std::istringstream entries(out);
    for (std::string entry; std::getline(entries, entry, '\0');) {
        // The first equals sign separates name and value, so a value may hold more of them, as in
        // DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus.
        const auto eq = entry.find('=');
        if (eq != std::string::npos) m_environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    m_bus_address = m_environment["DBUS_SESSION_BUS_ADDRESS"];
    if (m_bus_address.empty()) throw std::runtime_error("the private desktop has no bus");
}

// Writes the setting straight to disk without going through the program. Used before the start it
// is the remembered folder; used during a run it stands for another program changing the file.
void Session::choose_vault(const fs::path& folder) {
    fs::create_directories(folder);
    write_file(app_config_dir() / "vault.json", "{\"path\":\"" + folder.string() + "\"}");
}

void Session::set_inject(std::string_view js) {
    write_file(m_root / "inject.js", js);
}

// The script must be on disk before the process starts, since the service is given the file's name
// and not its text. Returns once the port accepts connections, so a program started next finds the
// service up.
void Session::start_service(std::string_view inject_js) {
    set_inject(inject_js);
    // A port held down by keep_service_down is the service's again.
    if (m_port_hold >= 0) {
        ::close(m_port_hold);
        // The destructor closes m_port_hold when it is not negative; a stale number there could
        // close a descriptor that has since been given to something else.
        m_port_hold = -1;
    }
    m_service = std::make_unique<Process>(
        std::vector<std::string>{
            binary("demo-service").string(), "--port", std::to_string(service_port), "--log",
            (m_root / "service.log").string(), "--inject", (m_root / "inject.js").string()},
        environment(), m_root / "service.out", m_root / "service.err");
    // The wait also ends when the process exits, so that a failed start is noticed at once and not
    // after ten seconds; the second test of running() then turns it into the exception.
    if (!wait_for([&] { return port_open(service_port) || !m_service->running(); }, 10s) ||
        !m_service->running())
        throw std::runtime_error("the demo service did not start: " + m_service->err());
}

void Session::stop_service() {
    m_service.reset();
}

// Binds the port but does not listen on it: connections are refused as if the service were down,
// while no other program can take the port. It stays held until start_service or the end of the
// session.
void Session::keep_service_down() {
    stop_service();
    m_port_hold = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(service_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without SO_REUSEADDR, so that no other socket can share the port; that also waits out the
    // TIME_WAIT of connections to an earlier service (up to a minute).
    if (m_port_hold < 0 || !wait_for(
                               [&] {
                                   return ::bind(m_port_hold,
                                                 reinterpret_cast<const sockaddr*>(&address),
                                                 sizeof address) == 0;
                               },
                               90s))
        throw std::runtime_error("cannot hold port 47614: " + std::string(std::strerror(errno)));
}

std::vector<std::string> Session::service_log() const {
    return read_lines(m_root / "service.log");
}

// Takes the log lines that begin with "REPORT ", seven characters, in log order: "REPORT frame
// listening" gives "frame listening".
std::vector<std::string> Session::reports() const {
    std::vector<std::string> bodies;
    for (const auto& line : service_log()) {
        if (line.starts_with("REPORT ")) bodies.push_back(line.substr(7));
    }
    return bodies;
}

// Each round searches from the start of the log and returns the oldest match, so a report that
// came before the call counts, and a second call with the same prefix returns the same one. Give
// reports that must be told apart different prefixes. With 0ms it asks whether the report is
// already there.
std::optional<std::string> Session::wait_for_report(std::string_view prefix,
                                                    std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    (void)wait_for(
        [&] {
            for (const auto& body : reports()) {
                if (body.starts_with(prefix)) {
                    found = body;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

Process& Session::start_halmo(const std::vector<std::string>& args,
                              const std::map<std::string, std::optional<std::string>>& env) {
    return start_halmo_under({}, args, env);
}

// The wrapper's words come before the program's path and arguments. It should end by exec'ing the
// program, as unshare and sh -c with exec do, so that pid() is the program's own and its windows
// can be found by it.
Process& Session::start_halmo_under(const std::vector<std::string>& wrapper,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::optional<std::string>>& env) {
    // An earlier run is set aside, not stopped, so two can be alive together. Moving the pointer
    // leaves the Process where it is, and references returned before stay valid.
    if (m_halmo) m_earlier.push_back(std::move(m_halmo));
    std::vector<std::string> argv = wrapper;
    argv.push_back(binary("halmo-test").string());
    argv.insert(argv.end(), args.begin(), args.end());
    // The count of earlier runs numbers the output files, halmo0.out and then halmo1.out, so a new
    // start does not truncate what an earlier one wrote.
    const std::string n = std::to_string(m_earlier.size());
    m_halmo = std::make_unique<Process>(argv, environment(env), m_root / ("halmo" + n + ".out"),
                                        m_root / ("halmo" + n + ".err"));
    return *m_halmo;
}

std::optional<x11::Window> Session::start_halmo_window(
    const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& env) {
    const Process& halmo = start_halmo(args, env);
    // Looks at windows of the process just started, not at those of earlier runs. If none gets the
    // title in time the result is empty and the process keeps running.
    return x11::find_window(halmo.pid(), "할모");
}

// The file appears with the first launch of the handler; until then the list is empty.
std::vector<std::string> Session::opened_urls() const {
    return read_lines(m_root / "opened.txt");
}

// Must run while the session is alive, because the logs lie in the folder its destructor removes.
// The screenshot is stored in the build folder and outlasts it.
void Session::report_failure(const std::string& test_name) {
    const fs::path png = fs::path(HALMO_BINARY_DIR) / "e2e-screenshots" / (test_name + ".png");
    if (x11::screenshot(png)) std::cerr << "screenshot: " << png.string() << "\n";
    auto show = [](const std::string& title, const std::string& text) {
        if (!text.empty()) std::cerr << "--- " << title << " ---\n" << tail(text) << "\n";
    };
    for (const auto& earlier : m_earlier) {
        show("earlier halmo-test stdout", earlier->out());
        show("earlier halmo-test stderr", earlier->err());
    }
    if (m_halmo) {
        show("halmo-test stdout", m_halmo->out());
        show("halmo-test stderr", m_halmo->err());
    }
    show("service log", read_file(m_root / "service.log"));
    if (m_service) show("service stderr", m_service->err());
    show("opened by the default handlers", read_file(m_root / "opened.txt"));
}

void DesktopTest::SetUp() {
    session = std::make_unique<Session>();
}

void DesktopTest::TearDown() {
    // The session is null when its constructor threw in SetUp, since GoogleTest calls TearDown
    // even then.
    if (HasFailure() && session) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        session->report_failure(std::string(info->test_suite_name()) + "." + info->name());
    }
    session.reset();
}

}  // namespace e2e

#include "win32.instance.hpp"

#include <shellapi.h>

#include <utility>

#include "base/win32/win32.file.hpp"

namespace shell::win32 {
namespace {

using base::win32::to_utf8;
using base::win32::to_wide;

// The same time D-Bus gives a call on Linux: a running copy that takes longer to accept a
// hand-over is hung, and the launch says so rather than waiting forever.
constexpr UINT hand_over_timeout_ms = 25'000;
// The running copy owns the mutex a moment before its window exists; a launch in that moment
// waits for the window this long at most.
constexpr int window_wait_ms = 10'000;
constexpr int window_poll_ms = 20;

std::string current_directory() {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    if (length == 0) {
        return {};
    }
    std::wstring text(length, L'\0');
    const DWORD written = ::GetCurrentDirectoryW(length, text.data());
    text.resize(written < length ? written : 0);
    return to_utf8(text);
}

HWND find_running_copy(const std::wstring& window_class) {
    for (int waited = 0; waited <= window_wait_ms; waited += window_poll_ms) {
        if (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr)) {
            return window;
        }
        ::Sleep(window_poll_ms);
    }
    return nullptr;
}

result<> send(const std::wstring& window_class, const Launch& launch) {
    HWND window = find_running_copy(window_class);
    if (window == nullptr) {
        return std::unexpected("the running copy has no window to take the launch");
    }
    // The running copy brings its main window forward; Windows lets it take the foreground only
    // when the launch, which the user started, passes its right on.
    DWORD process = 0;
    (void)::GetWindowThreadProcessId(window, &process);
    if (process != 0) {
        (void)::AllowSetForegroundWindow(process);
    }
    std::string bytes = encode_hand_over(launch);
    COPYDATASTRUCT data{};
    data.dwData = copy_data_tag;
    data.cbData = static_cast<DWORD>(bytes.size());
    data.lpData = bytes.data();
    DWORD_PTR answer = 0;
    const LRESULT sent =
        ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG, hand_over_timeout_ms, &answer);
    if (sent == 0 || answer != TRUE) {
        return std::unexpected("the running copy did not take the launch");
    }
    return {};
}

}  // namespace

std::string encode_hand_over(const Launch& launch) {
    std::string bytes = launch.cwd;
    bytes += '\0';
    for (const std::string& arg : launch.args) {
        bytes += arg;
        bytes += '\0';
    }
    return bytes;
}

std::optional<Launch> decode_hand_over(std::string_view bytes) {
    if (bytes.empty() || bytes.back() != '\0') {
        return std::nullopt;
    }
    Launch launch;
    bool first = true;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        std::string field(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        if (first) {
            launch.cwd = std::move(field);
            first = false;
        } else {
            launch.args.push_back(std::move(field));
        }
    }
    return launch;
}

std::wstring instance_mutex_name(std::string_view app_id) {
    // Local\: one copy per user session, as the session bus gives on Linux.
    return L"Local\\" + to_wide(app_id) + L".Instance";
}

std::wstring instance_window_class(std::string_view app_id) {
    return to_wide(app_id) + L".Instance";
}

std::vector<std::string> command_line_args() {
    int count = 0;
    const LocalMemory<LPWSTR> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> args;
    if (argv == nullptr) {
        return args;
    }
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        args.push_back(to_utf8(argv.get()[i]));
    }
    return args;
}

}  // namespace shell::win32

namespace shell {
using namespace win32;  // NOLINT(google-build-using-namespace): the backend's helpers above

result<InstanceHandle> claim_instance(std::string_view app_id,
                                      const std::vector<std::string>& args) {
    if (app_id.empty() || app_id.find('\\') != std::string_view::npos) {
        return std::unexpected("\"" + std::string(app_id) +
                               "\" is not a valid application identifier");
    }
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, instance_mutex_name(app_id).c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        return std::unexpected("cannot create the single-instance mutex (error " +
                               std::to_string(error) + ")");
    }
    const std::wstring window_class = instance_window_class(app_id);
    if (error == ERROR_ALREADY_EXISTS) {
        // Another copy runs and owns the mutex: this launch's handle goes at once, so that the
        // name ends with that copy, and the launch hands over and ends.
        (void)::CloseHandle(mutex);
        if (auto sent = send(window_class,
                             Launch{.args = args, .cwd = current_directory(), .activation = {}});
            !sent) {
            return std::unexpected(std::move(sent.error()));
        }
        return InstanceHandle();
    }
    auto instance = InstanceHandle(new Instance(OwnedMutex(mutex), window_class));
    if (!instance->listening()) {
        return std::unexpected("cannot create the window that later launches reach");
    }
    return instance;
}

void InstanceDeleter::operator()(Instance* instance) const noexcept {
    delete instance;
}

Instance::Instance(OwnedMutex mutex, std::wstring window_class)
    : m_mutex(std::move(mutex)), m_class(std::move(window_class)) {
    // Without the window the copy is not listening(), which the claim reports.
    (void)m_window.create<&Instance::handle>({.name = m_class.c_str()}, {}, *this);
}

Instance::~Instance() {
    m_window.destroy();
    (void)::UnregisterClassW(m_class.c_str(), ::GetModuleHandleW(nullptr));
}

void Instance::set_receiver(Receiver receiver) {
    m_receiver = std::move(receiver);
    while (m_receiver && !m_pending.empty()) {
        Launch next = std::move(m_pending.front());
        m_pending.pop_front();
        const auto deliver = m_receiver;
        deliver(next);
    }
}

void Instance::received(const Launch& launch) {
    if (!m_receiver) {
        // The copy is still starting: the launch has handed over and may end; it waits here.
        m_pending.push_back(launch);
        return;
    }
    const auto deliver = m_receiver;
    deliver(launch);
}

LRESULT Instance::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COPYDATA: {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (data == nullptr || data->dwData != copy_data_tag) {
                return FALSE;
            }
            const std::string_view bytes(static_cast<const char*>(data->lpData), data->cbData);
            const std::optional<Launch> launch = decode_hand_over(bytes);
            if (!launch) {
                return FALSE;
            }
            received(*launch);
            return TRUE;
        }
        case WM_CLOSE:
            if (m_close) {
                const auto close = m_close;
                close();
            }
            return 0;
        default:
            return m_window.default_handling(message, wparam, lparam);
    }
}

}  // namespace shell

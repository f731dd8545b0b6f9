#include "win32.config_files.hpp"

#include <shellapi.h>

#include <array>
#include <system_error>
#include <utility>

#include "win32.error.hpp"

namespace shell::win32 {
namespace {

// How long the folder must stay unchanged before the change is told: an editor's save is a
// burst of changes (a truncation and the writes, or a new file, a rename and the old one's
// removal), and the file is read once it is over.
constexpr DWORD quiet_ms = 300;

// ShellExecute's old convention: more than 32 is success, anything else an error number.
bool executed(HINSTANCE answer) {
    return reinterpret_cast<INT_PTR>(answer) > 32;
}

}  // namespace

result<std::unique_ptr<ConfigWatch>> ConfigWatch::create(const std::filesystem::path& folder,
                                                         std::function<void()> changed, Post post) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    std::unique_ptr<ConfigWatch> watch(new ConfigWatch());
    HANDLE notification = ::FindFirstChangeNotificationW(
        folder.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
    if (notification == INVALID_HANDLE_VALUE) {
        return std::unexpected("cannot watch " + base::win32::to_utf8(folder.wstring()) + ": " +
                               system_error_text(::GetLastError()));
    }
    watch->m_notification.reset(notification);
    watch->m_stop = base::win32::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watch->m_stop) {
        return std::unexpected("cannot watch " + base::win32::to_utf8(folder.wstring()) + ": " +
                               system_error_text(::GetLastError()));
    }
    watch->m_changed = std::move(changed);
    watch->m_post = std::move(post);
    watch->m_thread = std::thread([raw = watch.get()] { raw->run(); });
    return watch;
}

ConfigWatch::~ConfigWatch() {
    (void)::SetEvent(m_stop.get());
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ConfigWatch::run() {
    const std::array<HANDLE, 2> handles{m_stop.get(), m_notification.get()};
    DWORD timeout = INFINITE;  // INFINITE until a change starts a burst, then quiet_ms
    for (;;) {
        const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                    handles.data(), FALSE, timeout);
        if (woke == WAIT_OBJECT_0 + 1) {
            // Every change of the burst restarts the wait for the quiet after it.
            if (::FindNextChangeNotification(m_notification.get()) == FALSE) {
                return;  // the folder went away: there is nothing left to watch
            }
            timeout = quiet_ms;
            continue;
        }
        if (woke == WAIT_TIMEOUT) {
            m_post(m_changed);
            timeout = INFINITE;
            continue;
        }
        return;  // stopped, or the wait itself failed
    }
}

result<> write_if_missing(const std::filesystem::path& file, std::string_view text) {
    std::error_code made;
    std::filesystem::create_directories(file.parent_path(), made);
    // CREATE_NEW never opens a file that is there, so a file the user made a moment ago stays.
    const base::win32::UniqueHandle created(::CreateFileW(
        file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS) {
            return {};
        }
        return std::unexpected("cannot write " + base::win32::to_utf8(file.wstring()) + ": " +
                               system_error_text(error));
    }
    DWORD written = 0;
    if (::WriteFile(created.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                    nullptr) == FALSE ||
        written != text.size() || ::FlushFileBuffers(created.get()) == FALSE) {
        const DWORD error = ::GetLastError();
        return std::unexpected("cannot write " + base::win32::to_utf8(file.wstring()) + ": " +
                               system_error_text(error));
    }
    return {};
}

result<> open_in_editor(const std::filesystem::path& file) {
    if (executed(
            ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL))) {
        return {};
    }
    // A fresh Windows has no program for .json files; Notepad is on every one, and reads and
    // writes UTF-8.
    const std::wstring quoted = L"\"" + file.wstring() + L"\"";
    const HINSTANCE notepad =
        ::ShellExecuteW(nullptr, L"open", L"notepad.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL);
    if (!executed(notepad)) {
        return std::unexpected("no program opens " + base::win32::to_utf8(file.wstring()) +
                               " (error " + std::to_string(reinterpret_cast<INT_PTR>(notepad)) +
                               ")");
    }
    return {};
}

}  // namespace shell::win32

// The start at login: the current user's Run value, and Explorer's record of whether the user
// turned it off (Task Manager's and Settings' start-up apps write StartupApproved\Run).
#include <array>
#include <string>
#include <vector>

#include "base/win32/win32.file.hpp"
#include "win32.internal.hpp"

namespace shell::win32 {
namespace {

using base::win32::to_utf8;
using base::win32::to_wide;

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* approved_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The Run value's text; nullopt when there is none.
std::optional<std::wstring> run_value(const std::wstring& name) {
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                       &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr,
                       text.data(), &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(::wcsnlen(text.c_str(), text.size()));
    return text;
}

// Whether Explorer records the entry as turned off: its value is twelve bytes, the first of
// which is odd for an entry the user disabled (3, with the time of it after) and even for one
// enabled (2); an entry never touched there has no value at all.
bool turned_off(const std::wstring& name) {
    std::array<BYTE, 12> data{};
    DWORD bytes = static_cast<DWORD>(data.size());
    if (::RegGetValueW(HKEY_CURRENT_USER, approved_key, name.c_str(), RRF_RT_REG_BINARY, nullptr,
                       data.data(), &bytes) != ERROR_SUCCESS ||
        bytes == 0) {
        return false;
    }
    return (data[0] & 1U) != 0;
}

std::string registry_error(const std::wstring& key, const std::wstring& name, LSTATUS status) {
    return "cannot change HKEY_CURRENT_USER\\" + to_utf8(key) + "\\" + to_utf8(name) + " (error " +
           std::to_string(status) + ")";
}

}  // namespace

result<LoginStart> Win32ShellApp::set_login_start(bool on, std::string_view argument) {
    const std::wstring path = own_path();
    if (path.empty()) {
        return std::unexpected("the program's own path is unknown");
    }
    const std::wstring name = to_wide(m_options.app_id);
    const std::wstring command = L"\"" + path + L"\" " + to_wide(argument);
    const std::optional<std::wstring> found = run_value(name);
    const LoginEntry entry{
        .present = found.has_value(),
        .current = found == command,
        .turned_off = turned_off(name),
    };
    switch (decide_login_step(entry, on)) {
        case LoginStep::none:
            break;
        case LoginStep::write: {
            const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
            const LSTATUS status = ::RegSetKeyValueW(HKEY_CURRENT_USER, run_key, name.c_str(),
                                                     REG_SZ, command.c_str(), bytes);
            if (status != ERROR_SUCCESS) {
                return std::unexpected(registry_error(run_key, name, status));
            }
            break;
        }
        case LoginStep::remove: {
            const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, name.c_str());
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
                return std::unexpected(registry_error(run_key, name, status));
            }
            break;
        }
    }
    return LoginStart{
        .kept_off = on && entry.turned_off,
        .where = "HKEY_CURRENT_USER\\" + to_utf8(run_key) + "\\" + m_options.app_id,
    };
}

}  // namespace shell::win32

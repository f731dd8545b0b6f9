// Commands of the host (xdotool, ImageMagick) for a Windows test under Wine on an X display of
// its own (scripts/desktop-session, scripts/wine-run --display): clicks and keys come from the
// host as they would from a user.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/win32/win32.file.hpp"

namespace support {

// A path of the host as Wine shows it: the Unix root is drive Z:.
inline std::wstring windows_path(const std::string& unix_path) {
    std::wstring path = L"Z:" + base::win32::to_wide(unix_path);
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

// Runs host commands with /bin/sh. Wine starts Unix programs but hands back no process to wait
// on, so each command writes its exit status to a file in the work folder (one in the build
// folder), renamed into place whole.
class WineHost {
public:
    explicit WineHost(std::string work_dir) : m_work_dir(std::move(work_dir)) {}

    [[nodiscard]] const std::string& work_dir() const { return m_work_dir; }

    // Makes the work folder and checks that xdotool reaches an X display; a test's SetUp asserts
    // it.
    [[nodiscard]] ::testing::AssertionResult ready() const {
        if (::CreateDirectoryW(windows_path(m_work_dir).c_str(), nullptr) == FALSE &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return ::testing::AssertionFailure() << "cannot make " << m_work_dir;
        }
        if ((*this)("xdotool getmouselocation > /dev/null") != 0) {
            return ::testing::AssertionFailure()
                   << "xdotool cannot reach an X display: run this under "
                      "scripts/desktop-session and scripts/wine-run --display";
        }
        return ::testing::AssertionSuccess();
    }

    // The command's exit status, or nullopt when it has not ended in time.
    std::optional<int> operator()(const std::string& command, std::chrono::milliseconds timeout =
                                                                  std::chrono::seconds(20)) const {
        static std::atomic<int> counter{0};
        const std::string status = m_work_dir + "/status-" +
                                   std::to_string(::GetCurrentProcessId()) + "-" +
                                   std::to_string(counter++);
        const std::string script =
            command + "; echo $? > " + status + ".tmp && mv " + status + ".tmp " + status;
        std::wstring line = L"Z:\\bin\\sh -c \"" + base::win32::to_wide(script) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process) == FALSE) {
            return std::nullopt;
        }
        // Wine gives handles for the Unix process that cannot be waited on; they are closed at
        // once.
        if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
        if (process.hThread != nullptr) ::CloseHandle(process.hThread);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(std::filesystem::path(windows_path(status)));
            int code = -1;
            if (file >> code) {
                file.close();
                ::DeleteFileW(windows_path(status).c_str());
                return code;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    std::string m_work_dir;
};

}  // namespace support

// A vault on a real temporary folder, with a test double of the shell's side.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cwchar>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "support/temp_dir.hpp"
#include "vault/errors.hpp"
#include "vault/vault.hpp"

namespace halmo::vault::testing {

namespace fs = std::filesystem;

using base::json_string;

using test_support::TempDir;

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32
// Whether the test runs under Wine, which differs from Windows in a few places that the tests
// name.
inline bool under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The mount-point form of REPARSE_DATA_BUFFER (the kernel headers' type, not in the SDK's).
struct MountPointBuffer {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    wchar_t paths[1024];
};

// Makes link a directory junction to target (an absolute folder) with FSCTL_SET_REPARSE_POINT,
// or says why it cannot.
inline std::string make_junction(const fs::path& link, const fs::path& target) {
    if (!fs::create_directory(link)) return "cannot make " + link.string();
    const HANDLE handle =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "cannot open " + link.string();
    const std::wstring substitute = L"\\??\\" + target.wstring();
    const std::wstring print = target.wstring();
    MountPointBuffer buffer{};
    buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
    buffer.substitute_offset = 0;
    buffer.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    buffer.print_offset = static_cast<WORD>(buffer.substitute_length + sizeof(wchar_t));
    buffer.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::wmemcpy(buffer.paths, substitute.c_str(), substitute.size() + 1);
    std::wmemcpy(buffer.paths + substitute.size() + 1, print.c_str(), print.size() + 1);
    buffer.data_length =
        static_cast<WORD>(8 + buffer.print_offset + buffer.print_length + sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &buffer,
                                        buffer.data_length + 8, nullptr, 0, &returned, nullptr);
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    if (made == 0) return "FSCTL_SET_REPARSE_POINT failed with " + std::to_string(code);
    return {};
}
#endif

#ifndef _WIN32
inline bool running_as_root() {
    return ::geteuid() == 0;
}

// Whether this test program may mount file systems. The first call moves the program into a
// mount namespace of its own (with every mount private), so that nothing a test mounts is seen
// outside it; a program that mounts calls this before anything keeps a view of the mounts.
inline bool can_mount() {
    static const bool allowed = ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return allowed;
}

// A file system mounted on target for the object's life (detached when it goes).
class Mount {
public:
    Mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
          const char* options = nullptr)
        : m_target(target) {
        fs::create_directories(target);
        m_mounted = can_mount() && ::mount(source, target.c_str(), type, flags, options) == 0;
    }
    ~Mount() {
        if (m_mounted) (void)::umount2(m_target.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }

private:
    fs::path m_target;
    bool m_mounted = false;
};

// HOME and XDG_DATA_HOME in a temporary folder, so that the trash is never the real one; a test
// program holds one for its whole run, made before any test.
class TrashHome {
public:
    TrashHome() {
        ::setenv("HOME", m_dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir.path() / "data").c_str(), 1);
    }
    [[nodiscard]] fs::path trash() const { return m_dir.path() / "data" / "Trash"; }

private:
    TempDir m_dir;
};
#endif

// Each race runs for three seconds, and on past that, up to half a minute, until a command has
// got through at least once: on a busy machine three seconds may hold only a handful of calls,
// each meeting the link, and a round that never reached the vault shows nothing.
class RaceClock {
public:
    [[nodiscard]] bool running(bool got_through) const {
        const auto now = std::chrono::steady_clock::now();
        return now < m_start + std::chrono::seconds(3) ||
               (!got_through && now < m_start + std::chrono::seconds(30));
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The shell's side: a configuration folder inside the temporary folder and a folder picker
// whose answer each test sets.
struct FakeShell {
    fs::path config_dir;
    std::optional<std::string> config_error;
    std::expected<std::optional<std::string>, std::string> pick_answer = std::nullopt;
    std::string pick_title;
    int picks = 0;

    [[nodiscard]] Host host() {
        return Host{
            [this]() -> std::expected<fs::path, std::string> {
                if (config_error) return std::unexpected(*config_error);
                return config_dir;
            },
            [this](std::string_view title, auto done) {
                ++picks;
                pick_title = title;
                done(pick_answer);
            },
        };
    }
};

// A temporary folder holding the configuration folder, the vault folder "memos" and whatever a
// test puts beside them.
class VaultTest : public ::testing::Test {
protected:
    VaultTest() {
        shell.config_dir = tmp.path() / "config" / "app.halmo.desktop";
        vault = tmp.path() / "memos";
        fs::create_directories(vault);
    }

    [[nodiscard]] fs::path config_file() const { return shell.config_dir / "vault.json"; }

    // Stores folder as the chosen vault, in the form the program writes.
    void choose(const fs::path& folder) {
        // Escaped as the program writes it: a Windows path holds backslashes.
        std::string text = "{\"path\":" + json_string(folder.string()) + "}";
        write_file(config_file(), text);
    }

    // Runs one command on the test's vault and returns its answer, which must come before
    // dispatch returns.
    Answer call(std::string_view command, std::string_view args = "{}") {
        std::optional<Answer> got;
        under_test.dispatch(command, args,
                            [&](Outcome outcome) { got = std::move(outcome.answer); });
        if (!got) {
            ADD_FAILURE() << command << " did not answer";
            return std::unexpected("no answer");
        }
        return *got;
    }

    TempDir tmp;
    FakeShell shell;
    Host host = shell.host();
    Vault under_test{host};
    fs::path vault;
};

}  // namespace halmo::vault::testing

namespace halmo::vault {
// A failed expectation on an error shows the text the page would read.
inline void PrintTo(const Error& error, std::ostream* out) {
    *out << to_text(error);
}
}  // namespace halmo::vault

// gtest finds printers by argument-dependent lookup, which for an Answer (a std::expected)
// looks in std; without this a failed expectation shows raw bytes.
namespace std {
inline void PrintTo(const expected<string, string>& answer, ostream* out) {
    *out << (answer ? "value " + *answer : "error \"" + answer.error() + "\"");
}
}  // namespace std

// A fresh folder for one test, removed with everything in it when the test is done.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

// Under $TMPDIR (or /tmp; %TEMP% on Windows), named after what it is for. Its path is
// canonical, so that tests can compare it with the canonical paths the program gives. Links
// inside are removed, never followed, and folders a test made unreadable are opened again first.
class TempDir {
public:
    explicit TempDir(std::string_view purpose = "halmo-test") {
        namespace fs = std::filesystem;
#ifdef _WIN32
        // CreateDirectoryW fails on an existing folder, so a name no other test holds is found.
        for (unsigned tries = 0; m_path.empty(); ++tries) {
            const fs::path candidate =
                fs::temp_directory_path() /
                (std::string(purpose) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 std::to_string(::GetTickCount64()) + "-" + std::to_string(tries));
            if (::CreateDirectoryW(candidate.c_str(), nullptr) != 0) {
                m_path = fs::canonical(candidate);
            } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
                throw std::runtime_error("cannot make a temporary folder");
            }
        }
#else
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                              std::string(purpose) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        m_path = fs::canonical(pattern);
#endif
    }
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(m_path, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
            }
        }
        fs::remove_all(m_path, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const {
        return m_path;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace test_support

// The test's default browser: the program's opener hands https addresses to whatever the
// registry names for them, and the web view tests name this, which appends its argument as one
// UTF-8 line to the file that HALMO_OPENED_FILE names.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"HALMO_OPENED_FILE", path, MAX_PATH);
    if (argc < 2 || length == 0 || length >= MAX_PATH) {
        return 2;
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    (void)::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, line.data(), size, nullptr, nullptr);
    line.back() = '\n';  // in place of the terminating zero
    // Two launches may meet here: the other one's append is waited for.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD wrote = 0;
            const BOOL done =
                ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
            (void)::CloseHandle(file);
            return done != FALSE ? 0 : 1;
        }
        ::Sleep(50);
    }
    return 1;
}

// The test's default handler: the program's opener hands addresses to whatever the registry
// names for their scheme, and the web view tests name this, which appends the arguments it was
// given as one UTF-8 line to the file that HALMO_OPENED_FILE names, joined by tabs. A handler
// given one address, whole, writes exactly that address; one whose command line was split writes
// the pieces with tabs between them.
#include <windows.h>

#include <string>

namespace {

std::string to_utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    (void)::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.pop_back();  // the terminating zero
    return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"HALMO_OPENED_FILE", path, MAX_PATH);
    if (argc < 2 || length == 0 || length >= MAX_PATH) {
        return 2;
    }
    std::string line;
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? "\t" : "") + to_utf8(argv[i]);
    }
    line += '\n';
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

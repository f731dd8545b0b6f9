// Starts a program, waits until its running copy is ready to take hand-overs (its message
// window of the given class exists), asks it to end as the tray's quit item does (WM_CLOSE to
// that window) and prints its exit status. The installer test runs the installed program with
// it: the program keeps running until it is told to end.
//   start_and_close <program> <instance window class>
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: start_and_close <program> <instance window class>\n", stderr);
        return 2;
    }
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        std::fprintf(stderr, "start_and_close: CreateProcessW failed: %lu\n", ::GetLastError());
        return 1;
    }
    ::CloseHandle(process.hThread);
    // Ready within a minute, or ended by itself, which the status then tells.
    HWND window = nullptr;
    for (int i = 0; i < 600 && window == nullptr; ++i) {
        if (::WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
        window = ::FindWindowExW(HWND_MESSAGE, nullptr, argv[2], nullptr);
    }
    if (window == nullptr) {
        std::fputs("start_and_close: the program made no instance window\n", stderr);
    } else {
        (void)::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        std::fputs("start_and_close: the program did not end\n", stderr);
        ::TerminateProcess(process.hProcess, 1);
        return 1;
    }
    DWORD status = 0;
    (void)::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    std::printf("%lu\n", status);
    return window != nullptr ? 0 : 1;
}

// What the installer test needs to see of the program's copies beside an installer: the process
// of the running copy's instance window, and every halmo.exe process of the prefix.
//   instance_probe <instance window class> [end]
// prints "window <pid>" (or "window none") and "processes <pid> <pid>..."; with "end" it ends the
// halmo.exe processes afterwards, as a user's task manager would.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: instance_probe <instance window class> [end]\n", stderr);
        return 2;
    }
    const HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, argv[1], nullptr);
    DWORD owner = 0;
    if (window != nullptr) (void)::GetWindowThreadProcessId(window, &owner);
    if (owner != 0) {
        std::printf("window %lu\n", owner);
    } else {
        std::puts("window none");
    }
    std::vector<DWORD> copies;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more != FALSE;
         more = ::Process32NextW(snapshot, &entry)) {
        if (::_wcsicmp(entry.szExeFile, L"halmo.exe") == 0) copies.push_back(entry.th32ProcessID);
    }
    (void)::CloseHandle(snapshot);
    std::string line = "processes";
    for (const DWORD id : copies) line += " " + std::to_string(id);
    std::puts(line.c_str());
    if (argc == 3 && std::wcscmp(argv[2], L"end") == 0) {
        for (const DWORD id : copies) {
            const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
            if (process == nullptr) continue;
            (void)::TerminateProcess(process, 9);
            (void)::WaitForSingleObject(process, 10000);
            (void)::CloseHandle(process);
        }
    }
    return 0;
}

// Reads a shell shortcut (.lnk) the way Explorer does, through IShellLinkW, and prints what it
// would start: the target, the arguments, the working folder and the icon with its index, one
// per line, in UTF-8. The installer test reads it; the file's own layout (a shell item list
// whose folder names only an extension block holds in full) is the shell's business.
//   shortcut_probe <shortcut>
#include <shlobj.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

void print_line(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) {
        (void)::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
}

int fail(const char* what, HRESULT status) {
    std::fprintf(stderr, "shortcut_probe: %s failed: 0x%08lx\n", what,
                 static_cast<unsigned long>(status));
    return 1;
}

int probe(const wchar_t* shortcut) {
    IShellLinkW* link = nullptr;
    HRESULT status = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (FAILED(status)) return fail("CoCreateInstance", status);
    IPersistFile* file = nullptr;
    status = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(status)) {
        status = file->Load(shortcut, STGM_READ);
        file->Release();
    }
    if (FAILED(status)) {
        link->Release();
        return fail("loading the shortcut", status);
    }
    wchar_t target[MAX_PATH] = L"";
    wchar_t arguments[1024] = L"";
    wchar_t folder[MAX_PATH] = L"";
    wchar_t icon[MAX_PATH] = L"";
    int icon_index = -1;
    // The target from the shortcut's item list, as the shell resolves it: Wine's own GetPath
    // answers from the file's ANSI copy of the path, where Hangul is lost.
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link->GetIDList(&items)) && items != nullptr) {
        (void)::SHGetPathFromIDListW(items, target);
        ::CoTaskMemFree(items);
    }
    (void)link->GetArguments(arguments, 1024);
    (void)link->GetWorkingDirectory(folder, MAX_PATH);
    (void)link->GetIconLocation(icon, MAX_PATH, &icon_index);
    link->Release();
    print_line(target);
    print_line(arguments);
    print_line(folder);
    print_line(icon);
    std::printf("%d\n", icon_index);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: shortcut_probe <shortcut>\n", stderr);
        return 2;
    }
    // Lines end in "\n" alone, as the reader expects, not in the C runtime's "\r\n".
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    const HRESULT status = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(status)) return fail("CoInitializeEx", status);
    const int result = probe(argv[1]);
    ::CoUninitialize();
    return result;
}

// The Windows program's entry, until the Windows shell exists: a GUI-subsystem program that
// carries the resources (icon group, version, manifest) and checks on start that the system
// applied them, then exits. Status 0 when everything is in place; otherwise 1, with the reason
// on standard error for a caller that captures it.
#include <windows.h>

#include <cstdio>

namespace {

// What the manifest and the resources must have given this process, or the first thing missing.
const char* missing_resource(HINSTANCE instance) {
    // The icon group, at the system's standard icon size.
    const int size = ::GetSystemMetrics(SM_CXICON) > 0 ? ::GetSystemMetrics(SM_CXICON) : 32;
    HANDLE icon = ::LoadImageW(instance, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0);
    if (icon == nullptr) return "icon group 32512";
    (void)::DestroyIcon(static_cast<HICON>(icon));
    // The version resource.
    wchar_t path[MAX_PATH];
    if (::GetModuleFileNameW(instance, path, MAX_PATH) == 0) return "own path";
    DWORD ignored = 0;
    if (::GetFileVersionInfoSizeW(path, &ignored) == 0) return "version resource";
    // The manifest's UTF-8 code page: the narrow-character calls take UTF-8.
    if (::GetACP() != CP_UTF8) return "UTF-8 active code page";
    return nullptr;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    if (const char* missing = missing_resource(instance)) {
        std::fprintf(stderr, "halmo: missing %s\n", missing);
        return 1;
    }
    return 0;
}

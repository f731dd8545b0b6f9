// Owned handles of the user interface, the single instance, the loader and the change
// notifications, and memory the system gave: each kind with the call that gives it back, as a
// base::unique_resource. Windows of the program's own classes are MessageWindows
// (win32.message_window.hpp); handles that CloseHandle ends are base::win32::UniqueHandle; COM
// interfaces are ComPtrs (win32.com.hpp).
#pragma once

#include <windows.h>

#include <objbase.h>

#include "base/unique_resource.hpp"

namespace shell::win32 {

struct DestroyMenuHandle {
    void operator()(HMENU menu) const noexcept { (void)::DestroyMenu(menu); }
};
using UniqueMenu = base::unique_resource<HMENU, DestroyMenuHandle>;

// A mutex this process owns (made with the initial ownership): released, then closed.
struct ReleaseOwnedMutex {
    void operator()(HANDLE mutex) const noexcept {
        (void)::ReleaseMutex(mutex);
        (void)::CloseHandle(mutex);
    }
};
using OwnedMutex = base::unique_resource<HANDLE, ReleaseOwnedMutex>;

// A DLL the program loaded (LoadLibraryExW).
struct FreeModule {
    void operator()(HMODULE module) const noexcept { (void)::FreeLibrary(module); }
};
using UniqueModule = base::unique_resource<HMODULE, FreeModule>;

// A change notification of FindFirstChangeNotificationW, which only its own call closes.
struct CloseChangeNotification {
    void operator()(HANDLE notification) const noexcept {
        (void)::FindCloseChangeNotification(notification);
    }
};
using UniqueChangeNotification = base::unique_resource<HANDLE, CloseChangeNotification>;

// Memory that the system gave with LocalAlloc (CommandLineToArgvW's list).
struct FreeLocal {
    void operator()(void* memory) const noexcept { (void)::LocalFree(memory); }
};
template <class T>
using LocalMemory = base::unique_resource<T*, FreeLocal>;

// Memory that a COM call gave with CoTaskMemAlloc (a path the shell wrote out, a string a
// WebView2 getter returned).
struct FreeCoTaskMemory {
    void operator()(void* memory) const noexcept { ::CoTaskMemFree(memory); }
};
template <class T>
using CoTaskMemory = base::unique_resource<T*, FreeCoTaskMemory>;

}  // namespace shell::win32

// Owned handles of the user interface and of the single instance, memory the system gave and COM
// interfaces: each kind with the call that gives it back, held by a unique_ptr. Windows of the
// program's own classes are MessageWindows (win32.message_window.hpp); handles that CloseHandle
// ends are base::win32::UniqueHandle.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <memory>
#include <type_traits>

namespace shell::win32 {

template <class Handle, class Release>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Release>;

struct DestroyMenuHandle {
    void operator()(HMENU menu) const noexcept { (void)::DestroyMenu(menu); }
};
using UniqueMenu = Owned<HMENU, DestroyMenuHandle>;

// A mutex this process owns (made with the initial ownership): released, then closed.
struct ReleaseOwnedMutex {
    void operator()(HANDLE mutex) const noexcept {
        (void)::ReleaseMutex(mutex);
        (void)::CloseHandle(mutex);
    }
};
using OwnedMutex = Owned<HANDLE, ReleaseOwnedMutex>;

// A change notification of FindFirstChangeNotificationW, which only its own call closes.
struct CloseChangeNotification {
    void operator()(HANDLE notification) const noexcept {
        (void)::FindCloseChangeNotification(notification);
    }
};
using UniqueChangeNotification = Owned<HANDLE, CloseChangeNotification>;

// Memory that the system gave with LocalAlloc (CommandLineToArgvW's list).
struct FreeLocal {
    void operator()(void* memory) const noexcept { (void)::LocalFree(memory); }
};
template <class T>
using LocalMemory = std::unique_ptr<T, FreeLocal>;

// Memory that a COM call gave with CoTaskMemAlloc (a path the shell wrote out).
struct FreeCoTaskMemory {
    void operator()(void* memory) const noexcept { ::CoTaskMemFree(memory); }
};
template <class T>
using CoTaskMemory = std::unique_ptr<T, FreeCoTaskMemory>;

// A COM interface pointer, one reference of which this owner holds.
struct ReleaseInterface {
    void operator()(IUnknown* object) const noexcept { (void)object->Release(); }
};
template <class Interface>
using ComPtr = std::unique_ptr<Interface, ReleaseInterface>;

}  // namespace shell::win32

// The little of COM that the WebView2 code needs, without WRL (MinGW has none): an owning
// interface pointer, the interface identifiers by type, and handler objects made from lambdas.
// MinGW cannot link __uuidof for the WebView2 interfaces, but WebView2.h defines an IID_ constant
// for each; iid_of<I>() names them by type, for the interfaces listed below.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <tuple>
#include <utility>

namespace shell::win32::webview2 {

// Every WebView2 interface the program asks for by QueryInterface or implements. Adding an
// interface here gives iid_of<I>(); the IID test checks each against the header's declaration.
#define WEBVIEW2_INTERFACES(X)                                    \
    X(ICoreWebView2)                                              \
    X(ICoreWebView2Controller)                                    \
    X(ICoreWebView2Environment)                                   \
    X(ICoreWebView2EnvironmentOptions)                            \
    X(ICoreWebView2EnvironmentOptions4)                           \
    X(ICoreWebView2CustomSchemeRegistration)                      \
    X(ICoreWebView2NavigationStartingEventArgs)                   \
    X(ICoreWebView2NavigationCompletedEventArgs)                  \
    X(ICoreWebView2NewWindowRequestedEventArgs)                   \
    X(ICoreWebView2WebResourceRequestedEventArgs)                 \
    X(ICoreWebView2WebResourceRequest)                            \
    X(ICoreWebView2WebResourceResponse)                           \
    X(ICoreWebView2HttpRequestHeaders)                            \
    X(ICoreWebView2Deferral)                                      \
    X(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler) \
    X(ICoreWebView2_3)                                            \
    X(ICoreWebView2TrySuspendCompletedHandler)                    \
    X(ICoreWebView2ProcessFailedEventArgs)                        \
    X(ICoreWebView2ProcessFailedEventHandler)                     \
    X(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler) \
    X(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)  \
    X(ICoreWebView2NavigationStartingEventHandler)                \
    X(ICoreWebView2NavigationCompletedEventHandler)               \
    X(ICoreWebView2NewWindowRequestedEventHandler)                \
    X(ICoreWebView2WebResourceRequestedEventHandler)             \
    X(ICoreWebView2_4)                                            \
    X(ICoreWebView2_11)                                           \
    X(ICoreWebView2_13)                                           \
    X(ICoreWebView2_16)                                           \
    X(ICoreWebView2_24)                                           \
    X(ICoreWebView2_28)                                           \
    X(ICoreWebView2Environment15)                                 \
    X(ICoreWebView2Profile)                                       \
    X(ICoreWebView2Settings)                                      \
    X(ICoreWebView2Find)                                          \
    X(ICoreWebView2FindOptions)                                   \
    X(ICoreWebView2DownloadStartingEventArgs)                     \
    X(ICoreWebView2DownloadOperation)                             \
    X(ICoreWebView2ContextMenuRequestedEventArgs)                 \
    X(ICoreWebView2ContextMenuItemCollection)                     \
    X(ICoreWebView2ContextMenuItem)                               \
    X(ICoreWebView2PermissionRequestedEventArgs)                  \
    X(ICoreWebView2NotificationReceivedEventArgs)                 \
    X(ICoreWebView2Notification)                                  \
    X(ICoreWebView2AcceleratorKeyPressedEventArgs)                \
    X(ICoreWebView2DownloadStartingEventHandler)                  \
    X(ICoreWebView2StateChangedEventHandler)                      \
    X(ICoreWebView2ZoomFactorChangedEventHandler)                 \
    X(ICoreWebView2AcceleratorKeyPressedEventHandler)             \
    X(ICoreWebView2ContextMenuRequestedEventHandler)              \
    X(ICoreWebView2PermissionRequestedEventHandler)               \
    X(ICoreWebView2NotificationReceivedEventHandler)              \
    X(ICoreWebView2FindStartCompletedHandler)

template <class Interface>
const IID& iid_of();

#define WEBVIEW2_IID(name)             \
    template <>                        \
    inline const IID& iid_of<name>() { \
        return IID_##name;             \
    }
template <>
inline const IID& iid_of<IUnknown>() {
    return IID_IUnknown;
}
WEBVIEW2_INTERFACES(WEBVIEW2_IID)
#undef WEBVIEW2_IID

// An owning interface pointer: one reference, released when it goes.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller owns (what an out-parameter returns).
    static ComPtr adopt(Interface* pointer) {
        ComPtr owned;
        owned.m_pointer = pointer;
        return owned;
    }
    // Adds a reference of its own (what a callback's argument lends).
    static ComPtr share(Interface* pointer) {
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        return adopt(pointer);
    }
    ComPtr(const ComPtr& other) : m_pointer(other.m_pointer) {
        if (m_pointer != nullptr) {
            m_pointer->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_pointer, other.m_pointer);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (Interface* old = std::exchange(m_pointer, nullptr); old != nullptr) {
            old->Release();
        }
    }
    [[nodiscard]] Interface* get() const { return m_pointer; }
    Interface* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    // For an out-parameter: drops what is held and lends the slot.
    Interface** put() {
        reset();
        return &m_pointer;
    }
    // The same object through another of its interfaces; empty when it has not that one (an
    // older runtime lacks the newer interfaces).
    template <class Other>
    [[nodiscard]] ComPtr<Other> query() const {
        ComPtr<Other> other;
        if (m_pointer != nullptr && FAILED(m_pointer->QueryInterface(
                                        iid_of<Other>(), reinterpret_cast<void**>(other.put())))) {
            other.reset();
        }
        return other;
    }

private:
    Interface* m_pointer = nullptr;
};

// Reference counting and QueryInterface for an object of this program that implements the
// interfaces given (each derived from IUnknown). It is made with new and deletes itself at the
// last Release.
// COM interfaces have no virtual destructor: an object is deleted by its own Release, never
// through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (void)((IsEqualIID(iid, iid_of<Interfaces>())
                        ? (*out = static_cast<Interfaces*>(this), true)
                        : false) ||
                   ...);
        }
        if (*out == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> m_references{1};
};

#pragma GCC diagnostic pop

namespace detail {

template <class Handler, class Method>
class Callback;

// A handler interface's one method, Invoke, forwarded to a callable of the same arguments.
template <class Handler, class... Args>
class Callback<Handler, HRESULT (STDMETHODCALLTYPE Handler::*)(Args...)>
    : public ComObject<Handler> {
public:
    template <class F>
    explicit Callback(F&& function) : m_function(std::forward<F>(function)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_function(args...); }

private:
    std::function<HRESULT(Args...)> m_function;
};

}  // namespace detail

// A handler object for one of WebView2's event or completion interfaces, calling function;
// the caller owns the one reference it starts with.
template <class Handler, class F>
ComPtr<Handler> make_handler(F&& function) {
    return ComPtr<Handler>::adopt(
        new detail::Callback<Handler, decltype(&Handler::Invoke)>(std::forward<F>(function)));
}

}  // namespace shell::win32::webview2

// The little of COM that the WebView2 code needs beyond the backend's COM pointer
// (win32.com.hpp), without WRL (MinGW has none): the interface identifiers by type, handler
// objects made from lambdas, and the registration that removes a handler when it goes. MinGW
// cannot link __uuidof for the WebView2 interfaces, but WebView2.h defines an IID_ constant for
// each; iid_of<I>() names them by type, for the interfaces listed below.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <tuple>
#include <utility>

#include "win32.com.hpp"

// Every WebView2 interface the program asks for by QueryInterface or implements. Adding an
// interface here gives iid_of<I>(); the IID test checks each against the header's declaration.
#define WEBVIEW2_INTERFACES(X)                                          \
    X(ICoreWebView2)                                                    \
    X(ICoreWebView2Controller)                                          \
    X(ICoreWebView2Environment)                                         \
    X(ICoreWebView2EnvironmentOptions)                                  \
    X(ICoreWebView2EnvironmentOptions4)                                 \
    X(ICoreWebView2CustomSchemeRegistration)                            \
    X(ICoreWebView2NavigationStartingEventArgs)                         \
    X(ICoreWebView2NavigationCompletedEventArgs)                        \
    X(ICoreWebView2NewWindowRequestedEventArgs)                         \
    X(ICoreWebView2WebResourceRequestedEventArgs)                       \
    X(ICoreWebView2WebResourceRequest)                                  \
    X(ICoreWebView2WebResourceResponse)                                 \
    X(ICoreWebView2HttpRequestHeaders)                                  \
    X(ICoreWebView2Deferral)                                            \
    X(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler) \
    X(ICoreWebView2_3)                                                  \
    X(ICoreWebView2TrySuspendCompletedHandler)                          \
    X(ICoreWebView2ProcessFailedEventArgs)                              \
    X(ICoreWebView2ProcessFailedEventHandler)                           \
    X(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)       \
    X(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)        \
    X(ICoreWebView2NavigationStartingEventHandler)                      \
    X(ICoreWebView2NavigationCompletedEventHandler)                     \
    X(ICoreWebView2NewWindowRequestedEventHandler)                      \
    X(ICoreWebView2WebResourceRequestedEventHandler)                    \
    X(ICoreWebView2_4)                                                  \
    X(ICoreWebView2_11)                                                 \
    X(ICoreWebView2_13)                                                 \
    X(ICoreWebView2_16)                                                 \
    X(ICoreWebView2_24)                                                 \
    X(ICoreWebView2_28)                                                 \
    X(ICoreWebView2Environment15)                                       \
    X(ICoreWebView2Profile)                                             \
    X(ICoreWebView2Settings)                                            \
    X(ICoreWebView2Find)                                                \
    X(ICoreWebView2FindOptions)                                         \
    X(ICoreWebView2DownloadStartingEventArgs)                           \
    X(ICoreWebView2DownloadOperation)                                   \
    X(ICoreWebView2ContextMenuRequestedEventArgs)                       \
    X(ICoreWebView2ContextMenuItemCollection)                           \
    X(ICoreWebView2ContextMenuItem)                                     \
    X(ICoreWebView2PermissionRequestedEventArgs)                        \
    X(ICoreWebView2NotificationReceivedEventArgs)                       \
    X(ICoreWebView2Notification)                                        \
    X(ICoreWebView2AcceleratorKeyPressedEventArgs)                      \
    X(ICoreWebView2DownloadStartingEventHandler)                        \
    X(ICoreWebView2StateChangedEventHandler)                            \
    X(ICoreWebView2ZoomFactorChangedEventHandler)                       \
    X(ICoreWebView2AcceleratorKeyPressedEventHandler)                   \
    X(ICoreWebView2ContextMenuRequestedEventHandler)                    \
    X(ICoreWebView2PermissionRequestedEventHandler)                     \
    X(ICoreWebView2NotificationReceivedEventHandler)                    \
    X(ICoreWebView2FindStartCompletedHandler)

namespace shell::win32 {
#define WEBVIEW2_IID(name)             \
    template <>                        \
    inline const IID& iid_of<name>() { \
        return IID_##name;             \
    }
WEBVIEW2_INTERFACES(WEBVIEW2_IID)
#undef WEBVIEW2_IID
}  // namespace shell::win32

namespace shell::win32::webview2 {

// The backend's COM pointer and identifiers are this code's vocabulary too.
using win32::ComPtr;
using win32::iid_of;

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
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // A handler may end its own registration (a web view let go from inside its
        // ProcessFailed), and with it the engine's reference: this one keeps the object, and the
        // function running, until the call returns.
        const auto self = ComPtr<Handler>::share(this);
        return m_function(args...);
    }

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

// One handler added to an event of a WebView2 object (add_X in the constructor) and removed
// with its token (remove_X) when the registration goes or is reset. The object that owns the
// registration is the one its handler calls, so no handler ever runs for an object that has gone.
// A source that is missing (an interface an older runtime lacks) or refuses the handler leaves the
// registration empty, and that feature off.
template <class Source, class Handler>
class EventRegistration {
public:
    using Add = HRESULT (STDMETHODCALLTYPE Source::*)(Handler*, EventRegistrationToken*);
    using Remove = HRESULT (STDMETHODCALLTYPE Source::*)(EventRegistrationToken);

    EventRegistration() = default;
    template <class F>
    EventRegistration(ComPtr<Source> source, Add add, Remove remove, F&& function)
        : m_remove(remove) {
        const auto handler = make_handler<Handler>(std::forward<F>(function));
        if (source && SUCCEEDED((source.get()->*add)(handler.get(), &m_token))) {
            m_source = std::move(source);
        }
    }
    EventRegistration(EventRegistration&& other) noexcept
        : m_source(std::move(other.m_source)), m_remove(other.m_remove), m_token(other.m_token) {}
    EventRegistration& operator=(EventRegistration&& other) noexcept {
        if (this != &other) {
            reset();
            m_source = std::move(other.m_source);
            m_remove = other.m_remove;
            m_token = other.m_token;
        }
        return *this;
    }
    EventRegistration(const EventRegistration&) = delete;
    EventRegistration& operator=(const EventRegistration&) = delete;
    ~EventRegistration() { reset(); }

    void reset() {
        // Taken out first: the removal may run code that looks at this registration again.
        if (const ComPtr<Source> source = std::move(m_source); source) {
            (void)(source.get()->*m_remove)(m_token);
        }
    }

private:
    ComPtr<Source> m_source;  // set while the handler is added
    Remove m_remove = nullptr;
    EventRegistrationToken m_token{};
};

}  // namespace shell::win32::webview2

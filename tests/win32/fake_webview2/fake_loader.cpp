// A stand-in for the WebView2 Runtime, as a WebView2Loader.dll for the program's folder under
// Wine (which cannot run the runtime). It exports the loader's entry points and implements the
// WebView2 interfaces that the program uses; every other method answers E_NOTIMPL through the
// stubs generated from the SDK's header. Its page is a child window whose text is the address it
// shows. With HALMO_FAKE_WEBVIEW2_SCRIPT_DELAY_MS set, every web view takes the scripts the
// program gives it (AddScriptToExecuteOnDocumentCreated) that many milliseconds late, as a busy
// runtime may. A test drives it through a named pipe (HALMO_FAKE_WEBVIEW2_PIPE), one command a
// line, one answer a line; each command runs on the program's UI thread, as the runtime's events
// do:
//   views                      the number of web views made so far
//   source N                   the address web view N shows (N counts from 0, in order made)
//   visible N                  1 or 0: whether the program last told web view N it is visible
//   navigate N GESTURE URL     the page of web view N navigates (GESTURE 1: the user asked) to
//                              URL, the rest of the line: loaded | cancelled | failed
//   frame N GESTURE URL        a frame inside the page navigates: loaded | cancelled
//   new-window N GESTURE URL   the page asks for a new window: handled | not-handled
//   fail URL                   loads of URL fail from now on, as an unreachable server's do
//   unfail URL                 loads of URL succeed again, as once the server is back
//   loads N                    how many pages web view N has loaded
//   handlers N                 how many handlers the program has added to the events of web
//                              view N and its controller and not removed
//   navigations N              how many navigations of web view N's page began, loaded or not
//   crash N KIND               web view N's page process ends (KIND page), stops answering
//                              (unresponsive), or the runtime's browser process ends (browser:
//                              every web view made so far ends with it)
//   environments               the number of environments made so far
//   suspended N                whether web view N is suspended (1 or 0), then how often the
//                              program showed it while it was still suspended
//   content N                  the body the program served for web view N's page, if it served
//                              it (its lines joined by spaces)
//   schemes                    the custom schemes the program registered: name, secure,
//                              authority and allowed origins, one scheme after another
//   script N                   the scripts the program gave web view N to run in every new
//                              document, in order, their lines joined by spaces
//   scripts-at-load N          how many of them were in place when its page last loaded
//   request N METHOD ORIGIN URL [BODY]
//                              a frame of web view N's page requests URL with the Origin header
//                              ORIGIN ("-": none) and the body (the rest of the line): the
//                              program's response once it has given it, as
//                              STATUS ALLOWED-ORIGIN BODY (ALLOWED-ORIGIN "-": no such header),
//                              or "unserved" when the program does not serve that address
//   older                      web views made from now on are of an older runtime: they answer
//                              QueryInterface for ICoreWebView2 alone (and the environment for
//                              ICoreWebView2Environment alone)
//   zoom N                     web view N's zoom factor, as the program last set it or the
//                              engine's own Ctrl+wheel did
//   wheel N FACTOR             the engine's Ctrl+wheel sets FACTOR: the factor afterwards
//   key N MODIFIERS KEY        a key pressed in web view N (MODIFIERS ctrl, ctrl+shift, ...;
//                              KEY a virtual-key code in decimal or one letter or digit), as
//                              the controller's AcceleratorKeyPressed: handled | not-handled
//   tools N                    how often web view N's print dialog (ShowPrintUI) and find bar
//                              (Find.Start) were opened, and whether its developer tools are
//                              enabled: "print P find F devtools 1|0"
//   download N PATH            web view N's page starts a download that the engine would save
//                              at PATH (the rest of the line): the download's number, whether
//                              the program handled and cancelled it, and the path it chose
//                              ("D handled=1 cancel=0 PATH"), or "unwatched"
//   download-end D STATE       download D ends (completed: the engine has written its file;
//                              interrupted: it has removed its own partial file): ok
//   permission N KIND URI      a page at URI asks for a permission (KIND notifications or
//                              camera): the state the program set (default | allow | deny)
//   notify N ORIGIN TITLE      a page of ORIGIN shows a notification titled TITLE (the rest of
//                              the line): handled | not-handled
//   scheme N                   the colour scheme the program set on web view N's profile:
//                              auto | light | dark, or unset
//   menu N ITEMS               the engine's context menu opens over web view N's page with the
//                              entries ITEMS (names joined by ',', a submenu as name[items]):
//                              the entries the program left, in the same form
#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/win32/win32.file.hpp"
#include "shell/win32/win32.webview2_com.hpp"
#include "webview2_stubs.hpp"

namespace shell::win32 {
// The fake answers for the interface between the program's two, which the program never names.
#define FAKE_IID(name)                 \
    template <>                        \
    inline const IID& iid_of<name>() { \
        return IID_##name;             \
    }
FAKE_IID(ICoreWebView2_2)
FAKE_IID(ICoreWebView2_5)
FAKE_IID(ICoreWebView2_6)
FAKE_IID(ICoreWebView2_7)
FAKE_IID(ICoreWebView2_8)
FAKE_IID(ICoreWebView2_9)
FAKE_IID(ICoreWebView2_10)
FAKE_IID(ICoreWebView2_12)
FAKE_IID(ICoreWebView2_14)
FAKE_IID(ICoreWebView2_15)
FAKE_IID(ICoreWebView2_17)
FAKE_IID(ICoreWebView2_18)
FAKE_IID(ICoreWebView2_19)
FAKE_IID(ICoreWebView2_20)
FAKE_IID(ICoreWebView2_21)
FAKE_IID(ICoreWebView2_22)
FAKE_IID(ICoreWebView2_23)
FAKE_IID(ICoreWebView2_25)
FAKE_IID(ICoreWebView2_26)
FAKE_IID(ICoreWebView2_27)
FAKE_IID(ICoreWebView2Environment2)
FAKE_IID(ICoreWebView2Environment3)
FAKE_IID(ICoreWebView2Environment4)
FAKE_IID(ICoreWebView2Environment5)
FAKE_IID(ICoreWebView2Environment6)
FAKE_IID(ICoreWebView2Environment7)
FAKE_IID(ICoreWebView2Environment8)
FAKE_IID(ICoreWebView2Environment9)
FAKE_IID(ICoreWebView2Environment10)
FAKE_IID(ICoreWebView2Environment11)
FAKE_IID(ICoreWebView2Environment12)
FAKE_IID(ICoreWebView2Environment13)
FAKE_IID(ICoreWebView2Environment14)
#undef FAKE_IID
}  // namespace shell::win32

namespace {

using base::win32::to_utf8;
using base::win32::to_wide;
using shell::win32::webview2::ComPtr;
using shell::win32::webview2::iid_of;

// Reference counting and QueryInterface over the generated stubs: Interface and the older
// interfaces it extends.
// COM interfaces have no virtual destructor: objects end in their own Release.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Older>
class Fake : public fake_webview2::NotImplemented<Interface> {
public:
    // Compares the asked id with IUnknown, the class's newest interface and the older ones it was
    // given. All of them get the same pointer, which holds because each WebView2 interface extends
    // the one before it in a single chain: a pointer to the newest is a valid pointer to the
    // oldest. An interface outside that chain must not be put in Older.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        // The fold tries each older interface in turn. With Interface ICoreWebView2_28, a request
        // for ICoreWebView2_4 fails the first two tests and matches in the fold. A class with no
        // older interfaces has an empty pack, for which a fold over || is false.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_of<Interface>()) ||
            (IsEqualIID(iid, iid_of<Older>()) || ...)) {
            *out = static_cast<Interface*>(this);
            // The pointer handed out carries a reference of its own, which the caller gives back
            // with Release.
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        // The out pointer is already null here, as COM requires of a refused query, so a caller
        // that looks at the pointer instead of the result sees the refusal too.
        return E_NOINTERFACE;
    }
    // The count is a plain integer, not an atomic one, so references must be taken and dropped on
    // one thread. The pipe thread keeps to this by reaching these objects through post alone.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    // The new count is copied to a local first: after delete the member no longer exists, yet the
    // caller must still be told 0.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    // Virtual, so that the delete in Release runs the destructor of the most derived class and
    // frees its strings and ComPtr members. Protected, so that code outside cannot delete through
    // this base.
    virtual ~Fake() = default;

private:
    // A new object starts with the reference of whoever made it. That is why new objects here go
    // to ComPtr's adopt, or straight into an out parameter without AddRef, while a pointer
    // borrowed from a caller goes to share.
    ULONG m_references = 1;
};

// Copies text into memory from CoTaskMemAlloc, since the receiver of a COM string frees it with
// CoTaskMemFree. The terminator is copied as well: "ab" takes three wide characters. Empty text
// gives an allocated empty string, not null; null means that the allocation failed.
LPWSTR task_string(const std::string& text) {
    const std::wstring wide = to_wide(text);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, copy);
    }
    return copy;
}

// The handlers of one event.
template <class Handler>
class Event {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) {
            return E_POINTER;
        }
        token->value = ++m_next;
        m_handlers.emplace(token->value, ComPtr<Handler>::share(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        m_handlers.erase(token.value);
        return S_OK;
    }
    [[nodiscard]] bool empty() const { return m_handlers.empty(); }
    [[nodiscard]] std::size_t size() const { return m_handlers.size(); }
    template <class... Args>
    void raise(Args... args) {
        // A copy: a handler may remove itself.
        const auto handlers = m_handlers;
        for (const auto& [token, handler] : handlers) {
            (void)handler->Invoke(args...);
        }
    }

private:
    std::map<std::int64_t, ComPtr<Handler>> m_handlers;
    std::int64_t m_next = 0;
};

// Work for the UI thread, posted from anywhere to a message-only window of the fake's own.
constexpr UINT run_message = WM_APP + 7;
// Null until set_up has made the window, which also serves as set_up's sign that it has run. post
// needs it: with a null window PostMessageW puts a thread message in the queue, which no window
// procedure would receive.
HWND g_tasks = nullptr;

// Runs the posted tasks. Windows calls a window's procedure on the thread that created it, so
// whatever thread called post, the task runs where set_up ran, from that thread's message loop.
LRESULT CALLBACK tasks_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_message) {
        // Takes back the ownership that post gave up to the message, so the function is freed once
        // it has run. Each message must therefore carry a pointer of its own.
        std::unique_ptr<std::function<void()>> task(
            reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Queues task for the UI thread and returns at once. Posted messages arrive in the order they were
// posted, and the fake relies on this: a script added before a call of Navigate is in place when
// that navigation runs. The function lives on the heap because it outlasts this call.
void post(std::function<void()> task) {
    auto* owned = new std::function<void()>(std::move(task));
    // Once the message is queued, tasks_proc owns the function. When it cannot be queued nobody
    // else will free it, so it is deleted here and the task does not run.
    if (::PostMessageW(g_tasks, run_message, 0, reinterpret_cast<LPARAM>(owned)) == FALSE) {
        delete owned;
    }
}

// The same, once the delay has passed.
void post_after(DWORD delay_ms, std::function<void()> task) {
    if (delay_ms == 0) {
        post(std::move(task));
        return;
    }
    std::thread([delay_ms, task = std::move(task)]() mutable {
        ::Sleep(delay_ms);
        post(std::move(task));
    }).detach();
}

std::set<std::string> g_failing;  // addresses whose loads fail
DWORD g_script_delay_ms = 0;      // how late the web views take the program's scripts
std::string g_schemes;            // what the program registered, for the schemes command

// Reads from the stream's current position to its end. A null stream, as for a response without a
// body, gives an empty string.
std::string read_stream(IStream* stream) {
    std::string body;
    if (stream == nullptr) {
        return body;
    }
    char buffer[4096];
    ULONG got = 0;
    // A stream at its end may answer with a success code and no bytes, so success alone would loop
    // for ever; the byte count ends it. A body of 5000 bytes comes as 4096, then 904, then 0.
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) {
        body.append(buffer, got);
    }
    return body;
}

// What the program answers to a resource request. The body is read out of the stream when the
// response is made, so the program may release its stream afterwards and the body can be read here
// more than once.
class Response final : public Fake<ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::string headers)
        : m_body(read_stream(content)), m_status(status), m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        *status = m_status;
        return S_OK;
    }
    [[nodiscard]] const std::string& body() const { return m_body; }
    [[nodiscard]] int status() const { return m_status; }
    // The value of one of the headers the program gave ("-" when it gave none of that name).
    [[nodiscard]] std::string header(const std::string& name) const {
        // The program hands its headers over as one block of text with a header on each line, so a
        // lookup walks the lines and takes the first that fits.
        std::istringstream lines(m_headers);
        for (std::string line; std::getline(lines, line);) {
            // Header lines end in CR LF by custom and getline cuts at the LF alone; the CR left
            // behind would become part of the value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The name must match in its exact letter case and be followed by a colon and one
            // space. For the name "X" the line "X: 1" gives "1": the substring starts at 1 + 2 =
            // 3.
            if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
        }
        // A dash instead of an empty string keeps the answer of the request command at a fixed
        // number of fields when the header is absent.
        return "-";
    }

private:
    std::string m_body;
    int m_status;
    std::string m_headers;
};

// A request's headers: at most an Origin, as the engine sets it for a page's request.
class Headers final : public Fake<ICoreWebView2HttpRequestHeaders> {
public:
    // No value means that the request carries no Origin header at all, which Contains and
    // GetHeader report differently from one that is present but empty.
    explicit Headers(std::optional<std::string> origin) : m_origin(std::move(origin)) {}
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
        *contains = is_origin(name) && m_origin ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
        // Any name but Origin is reported as not found, with a null value, so the caller has
        // nothing to free.
        if (!is_origin(name) || !m_origin) {
            *value = nullptr;
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        *value = task_string(*m_origin);
        return S_OK;
    }

private:
    static bool is_origin(LPCWSTR name) {
        return name != nullptr && ::lstrcmpiW(name, L"Origin") == 0;
    }
    std::optional<std::string> m_origin;
};

class Request final : public Fake<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::string uri, std::string method = "GET",
                     std::optional<std::string> origin = std::nullopt, std::string body = {})
        : m_uri(std::move(uri)),
          m_method(std::move(method)),
          m_headers(ComPtr<Headers>::adopt(new Headers(std::move(origin)))),
          m_body(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = task_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        *method = task_string(m_method);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        m_headers->AddRef();
        *headers = m_headers.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        // As the runtime does: no stream for a request without a body.
        *content = m_body.empty()
                       ? nullptr
                       : ::SHCreateMemStream(reinterpret_cast<const BYTE*>(m_body.data()),
                                             static_cast<UINT>(m_body.size()));
        return S_OK;
    }

private:
    std::string m_uri;
    std::string m_method;
    ComPtr<Headers> m_headers;
    std::string m_body;
};

// Handed to a handler that wants to answer later. It knows nothing of the request itself:
// completing it runs the function that ResourceArgs gave it, which settles the request.
class Deferral final : public Fake<ICoreWebView2Deferral> {
public:
    explicit Deferral(std::function<void()> completed) : m_completed(std::move(completed)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (!m_completed) return E_UNEXPECTED;  // completed twice
        // The function is taken out before it is called, so a further Complete, even one made from
        // inside the call, finds none and is refused. Running it twice would release the request's
        // extra reference twice.
        std::exchange(m_completed, nullptr)();
        return S_OK;
    }

private:
    std::function<void()> m_completed;
};

// One resource request on its way through the handlers. A handler may set the response before it
// returns, or take a deferral and set it later. when_settled hides the difference from the caller,
// and the reference held for an open deferral keeps this object alive after the caller has dropped
// its own.
class ResourceArgs final : public Fake<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(ComPtr<Request> request) : m_request(std::move(request)) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        m_request->AddRef();
        *request = m_request.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Kept by its interface, while response() casts it to Response. That cast is valid for
        // objects made by the environment's CreateWebResourceResponse, so the program has to make
        // its responses there.
        m_response = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        // One deferral at a time: m_deferred is a flag and not a count, so a second open deferral
        // could not be told from the first, and the request would settle on whichever completed
        // sooner.
        if (m_deferred) return E_UNEXPECTED;
        m_deferred = true;
        *deferral = new Deferral([this] { settle(); });
        AddRef();  // the deferral holds the request until it completes
        return S_OK;
    }
    // Runs done with the response once the program has given it, for a call after the handlers
    // have returned: at once, or when the deferral they took completes.
    void when_settled(std::function<void(Response*)> done) {
        // Stored before the test below, because settle takes the function from the member. If the
        // deferral was completed while the handlers still ran, m_deferred is false again by now,
        // and the request settles here like one that was not deferred.
        m_done = std::move(done);
        if (!m_deferred) settle();
    }
    // The fake's own response object, when the program gave one.
    [[nodiscard]] Response* response() const { return static_cast<Response*>(m_response.get()); }

private:
    // Reached from when_settled or from the deferral's Complete. With a deferral completed inside
    // the handler it runs twice: first with no function stored, when it just drops the deferral's
    // reference, then from when_settled, when it delivers the response.
    void settle() {
        // Emptied before the call, so the response is delivered once however often settle runs.
        if (auto done = std::exchange(m_done, nullptr)) done(response());
        if (m_deferred) {
            // Cleared before Release, which may delete this object: no member may be touched after
            // that call.
            m_deferred = false;
            Release();
        }
    }

    ComPtr<Request> m_request;
    ComPtr<ICoreWebView2WebResourceResponse> m_response;
    bool m_deferred = false;
    std::function<void(Response*)> m_done;
};

// Serves page and frame navigations alike. The handlers write their decision into it through
// put_Cancel, and navigate or frame reads it back with cancelled() once raise has returned.
// Without a handler it stays uncancelled and the navigation goes ahead.
class NavigationStartingArgs final : public Fake<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::string uri, bool gesture)
        : m_uri(std::move(uri)), m_gesture(gesture) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = task_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* initiated) override {
        *initiated = m_gesture ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
        *redirected = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        m_cancel = cancel;
        return S_OK;
    }
    // The same number as in NavigationCompletedArgs, so a program that pairs the two events by id
    // finds them matching. It does not tell one navigation from another.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }
    [[nodiscard]] bool cancelled() const { return m_cancel != FALSE; }

private:
    std::string m_uri;
    bool m_gesture;
    BOOL m_cancel = FALSE;
};

// The outcome of a navigation, fixed when it is made. complete raises it for cancelled and failed
// navigations as well as for those that loaded, with the status telling them apart.
class NavigationCompletedArgs final : public Fake<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
        : m_success(success), m_status(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = m_success ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        *status = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }

private:
    bool m_success;
    COREWEBVIEW2_WEB_ERROR_STATUS m_status;
};

// Asks the program what to do with a new window. Handled starts as FALSE, so a program that has no
// handler, or whose handler ignores the request, shows up as "not-handled". No window is opened by
// the fake in either case.
class NewWindowArgs final : public Fake<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::string uri, bool gesture) : m_uri(std::move(uri)), m_gesture(gesture) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = task_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* initiated) override {
        *initiated = m_gesture ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    [[nodiscard]] bool handled() const { return m_handled != FALSE; }

private:
    std::string m_uri;
    bool m_gesture;
    BOOL m_handled = FALSE;
};

class ProcessFailedArgs final : public Fake<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

bool g_older = false;  // web views made from now on are of an older runtime

// A download as the engine runs it: in progress until the test ends it.
class DownloadOperation final : public Fake<ICoreWebView2DownloadOperation> {
public:
    explicit DownloadOperation(std::string uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return m_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        return m_changed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = task_string(m_uri);
        return S_OK;
    }
    // Empty while the DownloadStarting handlers run, because the view sets the path after they
    // have returned; during that event the path is to be read from the event's arguments.
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        *path = task_string(m_path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
        *state = m_state;
        return S_OK;
    }
    // Derived from the state, so the two cannot disagree: an interrupted download reports a
    // network failure, and one in progress or completed reports no reason.
    HRESULT STDMETHODCALLTYPE
    get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
        *reason = m_state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED
                      ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED
                      : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        return S_OK;
    }
    void set_path(std::string path) { m_path = std::move(path); }
    // Finishes the download in the order a program can rely on: the file is written, then the
    // state changes, then the handlers hear of it. A handler that opens the file at once therefore
    // finds it there. An interrupted download writes nothing.
    void end(COREWEBVIEW2_DOWNLOAD_STATE state) {
        // The path is empty for a download that the program cancelled, and no file is written for
        // it even if the test ends it as completed.
        if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED && !m_path.empty()) {
            // The engine's file takes the place of what is at the path.
            std::ofstream(std::filesystem::path(to_wide(m_path)), std::ios::binary)
                << "downloaded bytes";
        }
        // Set before the event is raised, because the event itself carries no state: its handlers
        // ask the operation through get_State.
        m_state = state;
        m_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this),
                        static_cast<IUnknown*>(nullptr));
    }

private:
    std::string m_uri;
    std::string m_path;
    COREWEBVIEW2_DOWNLOAD_STATE m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    Event<ICoreWebView2StateChangedEventHandler> m_changed;
};
// A download's place in this list is the number that the download command answers and download-end
// takes. Entries are not removed, so numbers stay valid, and the list keeps the operation alive
// between the two commands.
std::vector<ComPtr<DownloadOperation>> g_downloads;

// Carries the engine's proposed path in and the program's choice out. The path here is separate
// from the operation's own: put_ResultFilePath changes this one, and the view copies it to the
// operation once the handlers are done.
class DownloadStartingArgs final : public Fake<ICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadStartingArgs(ComPtr<DownloadOperation> operation, std::string path)
        : m_operation(std::move(operation)), m_path(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE
    get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        m_operation->AddRef();
        *operation = m_operation.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        *path = task_string(m_path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        // A null path is refused and the path chosen so far stays as it is.
        if (path == nullptr) return E_INVALIDARG;
        m_path = to_utf8(path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] bool cancelled() const { return m_cancel != FALSE; }
    [[nodiscard]] bool handled() const { return m_handled != FALSE; }

private:
    ComPtr<DownloadOperation> m_operation;
    std::string m_path;
    BOOL m_cancel = FALSE;
    BOOL m_handled = FALSE;
};

// The state starts as default, which is also the answer when the program has no handler or its
// handler leaves the request undecided. Each request is made as if the user had asked for it.
class PermissionArgs final : public Fake<ICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind)
        : m_uri(std::move(uri)), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = task_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* initiated) override {
        *initiated = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        *state = m_state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        m_state = state;
        return S_OK;
    }
    [[nodiscard]] COREWEBVIEW2_PERMISSION_STATE state() const { return m_state; }

private:
    std::string m_uri;
    COREWEBVIEW2_PERMISSION_KIND m_kind;
    COREWEBVIEW2_PERMISSION_STATE m_state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class Notification final : public Fake<ICoreWebView2Notification> {
public:
    explicit Notification(std::string title) : m_title(std::move(title)) {}
    HRESULT STDMETHODCALLTYPE get_Title(LPWSTR* value) override {
        *value = task_string(m_title);
        return S_OK;
    }
    // The body is made from the title, so a test can foresee it without giving one: the title
    // "Mail" has the body "body of Mail". The tag is empty.
    HRESULT STDMETHODCALLTYPE get_Body(LPWSTR* value) override {
        *value = task_string("body of " + m_title);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Tag(LPWSTR* value) override {
        *value = task_string("");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReportShown() override { return S_OK; }

private:
    std::string m_title;
};

// Pairs a notification with the origin that sent it. The notification is an object of its own, so
// the program may keep it after the event has ended and this object is gone.
class NotificationArgs final : public Fake<ICoreWebView2NotificationReceivedEventArgs> {
public:
    NotificationArgs(std::string origin, std::string title)
        : m_origin(std::move(origin)),
          m_notification(ComPtr<Notification>::adopt(new Notification(std::move(title)))) {}
    HRESULT STDMETHODCALLTYPE get_SenderOrigin(LPWSTR* value) override {
        *value = task_string(m_origin);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Notification(ICoreWebView2Notification** value) override {
        m_notification->AddRef();
        *value = m_notification.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    [[nodiscard]] bool handled() const { return m_handled != FALSE; }

private:
    std::string m_origin;
    ComPtr<Notification> m_notification;
    BOOL m_handled = FALSE;
};

// Declared ahead because entries and collections contain each other: an entry may hold a
// collection, which holds entries. The two MenuItem methods that look into a collection are
// defined after MenuItems for the same reason.
class MenuItems;

class MenuItem final : public Fake<ICoreWebView2ContextMenuItem> {
public:
    MenuItem(std::string name, ComPtr<MenuItems> children)
        : m_name(std::move(name)), m_children(std::move(children)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
        *value = task_string(m_name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* value) override {
        *value = task_string(m_name);
        return S_OK;
    }
    // An entry is a submenu when it has a collection, even one without entries: "a[]" gives a
    // submenu, "a" a command.
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) override {
        *kind = m_children ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU
                           : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** value) override;
    [[nodiscard]] std::string text() const;

private:
    std::string m_name;
    ComPtr<MenuItems> m_children;
};

// A list of menu entries that the program edits in place. The test's text is parsed into it, the
// program removes what it does not want, and text() writes what is left in the same form.
class MenuItems final : public Fake<ICoreWebView2ContextMenuItemCollection> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        *count = static_cast<UINT32>(m_items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                              ICoreWebView2ContextMenuItem** value) override {
        if (index >= m_items.size()) return E_INVALIDARG;
        m_items[index]->AddRef();
        *value = m_items[index].get();
        return S_OK;
    }
    // The entries after the removed one move down by one place. A caller that removes while it
    // walks should go from the last index to the first, or stay at the same index after a removal.
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
        if (index >= m_items.size()) return E_INVALIDARG;
        m_items.erase(m_items.begin() + index);
        return S_OK;
    }
    // "a,b[c,d],e" from the position on, to the end or the closing bracket of a submenu.
    static ComPtr<MenuItems> parse(const std::string& text, std::size_t& at) {
        // Reads entries until the text or the enclosing bracket ends. The position is shared by
        // reference with the nested calls, so each level goes on where the inner one stopped. In
        // "a,b[c,d],e" the inner call reads "c,d" and stops at the bracket, and the outer one goes
        // on with ",e".
        auto items = ComPtr<MenuItems>::adopt(new MenuItems);
        while (at < text.size() && text[at] != ']') {
            std::string name;
            while (at < text.size() && text[at] != ',' && text[at] != '[' && text[at] != ']') {
                name += text[at++];
            }
            ComPtr<MenuItems> children;
            // A bracket right after a name opens its submenu. The collection is made even when
            // nothing stands between the brackets, and that is what marks the entry as a submenu.
            if (at < text.size() && text[at] == '[') {
                ++at;
                // The inner call stops on the closing bracket without taking it, so it is stepped
                // over here. If the text ends without one, the position moves just past the end,
                // and the length tests in the loops stop there.
                children = parse(text, at);
                ++at;  // the ']'
            }
            items->m_items.push_back(
                ComPtr<MenuItem>::adopt(new MenuItem(std::move(name), std::move(children))));
            // One comma is taken after each entry. A comma at the end therefore adds nothing,
            // while two in a row give an entry with an empty name between them.
            if (at < text.size() && text[at] == ',') ++at;
        }
        return items;
    }
    // The reverse of parse: entries joined by commas, with submenus written by MenuItem::text,
    // which calls back here for its children. After "c" is removed, "a,b[c,d],e" becomes
    // "a,b[d],e".
    [[nodiscard]] std::string text() const {
        std::string all;
        for (const auto& item : m_items) all += (all.empty() ? "" : ",") + item->text();
        return all;
    }

private:
    std::vector<ComPtr<MenuItem>> m_items;
};

// A command has no collection to give: the value is set to null and the call fails. A submenu
// hands out its own collection, not a copy, so entries that the program removes there are gone
// from the menu's text too.
HRESULT STDMETHODCALLTYPE MenuItem::get_Children(ICoreWebView2ContextMenuItemCollection** value) {
    if (!m_children) {
        *value = nullptr;
        return E_NOINTERFACE;
    }
    m_children->AddRef();
    *value = m_children.get();
    return S_OK;
}

std::string MenuItem::text() const {
    return m_children ? m_name + "[" + m_children->text() + "]" : m_name;
}

class ContextMenuArgs final : public Fake<ICoreWebView2ContextMenuRequestedEventArgs> {
public:
    explicit ContextMenuArgs(ComPtr<MenuItems> items) : m_items(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE
    get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override {
        m_items->AddRef();
        *value = m_items.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }

private:
    ComPtr<MenuItems> m_items;
    BOOL m_handled = FALSE;
};

class Profile final : public Fake<ICoreWebView2Profile> {
public:
    HRESULT STDMETHODCALLTYPE
    put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) override {
        m_scheme = scheme;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME* scheme) override {
        *scheme = m_scheme.value_or(COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO);
        return S_OK;
    }
    [[nodiscard]] std::string text() const {
        if (!m_scheme) return "unset";
        switch (*m_scheme) {
            case COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT:
                return "light";
            case COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK:
                return "dark";
            default:
                return "auto";
        }
    }

private:
    std::optional<COREWEBVIEW2_PREFERRED_COLOR_SCHEME> m_scheme;
};

class Settings final : public Fake<ICoreWebView2Settings> {
public:
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
        m_dev_tools = enabled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) override {
        *enabled = m_dev_tools;
        return S_OK;
    }
    [[nodiscard]] bool dev_tools() const { return m_dev_tools != FALSE; }

private:
    BOOL m_dev_tools = TRUE;  // the runtime's default
};

// The fake searches no text, so the options are accepted and forgotten. Each setter still
// succeeds, because the program may give up on the find bar when one fails.
class FindOptions final : public Fake<ICoreWebView2FindOptions> {
public:
    HRESULT STDMETHODCALLTYPE put_FindTerm(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_SuppressDefaultFindDialog(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_ShouldHighlightAllMatches(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsCaseSensitive(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_ShouldMatchWord(BOOL) override { return S_OK; }
};

// Counts how often a search was started, which stands for opening the find bar. WebView keeps one
// Find for its whole life, so the count adds up across calls of get_Find.
class Find final : public Fake<ICoreWebView2Find> {
public:
    HRESULT STDMETHODCALLTYPE Start(ICoreWebView2FindOptions* options,
                                    ICoreWebView2FindStartCompletedHandler* handler) override {
        if (options == nullptr) return E_INVALIDARG;
        ++m_started;
        // The completion is posted, so the handler runs after Start has returned and not inside
        // it. The task holds its own reference until then. The handler is optional.
        post([done = ComPtr<ICoreWebView2FindStartCompletedHandler>::share(handler)] {
            if (done) (void)done->Invoke(S_OK);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    [[nodiscard]] int started() const { return m_started; }

private:
    int m_started = 0;
};

// A single key press. It says which key went down but not the modifiers, which the program takes
// from the keyboard state that WebView::key prepares. The lparam of 1 is a repeat count of one.
class AcceleratorArgs final : public Fake<ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    explicit AcceleratorArgs(UINT key) : m_key(key) {}
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
        *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
        *key = m_key;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
        *lparam = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    [[nodiscard]] bool handled() const { return m_handled != FALSE; }

private:
    UINT m_key;
    BOOL m_handled = FALSE;
};

class WebView;
// Because no view leaves this list, the N of a command keeps its meaning after the program has
// closed a web view. The tasks that views post with a bare this depend on it too: the view still
// exists when they run.
std::vector<WebView*> g_views;  // every web view made, in order; never released
int g_environments = 0;

class WebView final
    : public Fake<ICoreWebView2_28, ICoreWebView2_27, ICoreWebView2_26, ICoreWebView2_25,
                  ICoreWebView2_24, ICoreWebView2_23, ICoreWebView2_22, ICoreWebView2_21,
                  ICoreWebView2_20, ICoreWebView2_19, ICoreWebView2_18, ICoreWebView2_17,
                  ICoreWebView2_16, ICoreWebView2_15, ICoreWebView2_14, ICoreWebView2_13,
                  ICoreWebView2_12, ICoreWebView2_11, ICoreWebView2_10, ICoreWebView2_9,
                  ICoreWebView2_8, ICoreWebView2_7, ICoreWebView2_6, ICoreWebView2_5,
                  ICoreWebView2_4, ICoreWebView2_3, ICoreWebView2_2, ICoreWebView2> {
public:
    // The older flag is copied, so the command "older" affects views made after it and leaves the
    // earlier ones with all their interfaces.
    explicit WebView(HWND page) : m_page(page), m_older(g_older) {}

    // An older runtime's web view has ICoreWebView2 alone.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Refuses all but the two ids an older runtime's view would know. Those two, and a call
        // with a null out pointer, go on to the base class, which answers them as usual.
        if (m_older && out != nullptr && !IsEqualIID(iid, IID_IUnknown) &&
            !IsEqualIID(iid, IID_ICoreWebView2)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return Fake::QueryInterface(iid, out);
    }

    // ICoreWebView2_4 and on: what the window's basics use.
    HRESULT STDMETHODCALLTYPE
    add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
        return m_download.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
        return m_download.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return m_menu.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) override {
        return m_menu.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return m_permission.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        return m_permission.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NotificationReceived(ICoreWebView2NotificationReceivedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return m_notification.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NotificationReceived(EventRegistrationToken token) override {
        return m_notification.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
        m_profile->AddRef();
        *profile = m_profile.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        m_settings->AddRef();
        *settings = m_settings.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND) override {
        ++m_print_shown;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Find(ICoreWebView2Find** find) override {
        m_find->AddRef();
        *find = m_find.get();
        return S_OK;
    }

    std::string download(const std::string& path) {
        if (m_download.empty()) return "unwatched";
        const auto operation =
            ComPtr<DownloadOperation>::adopt(new DownloadOperation("https://files.test/" + path));
        const auto args =
            ComPtr<DownloadStartingArgs>::adopt(new DownloadStartingArgs(operation, path));
        m_download.raise(static_cast<ICoreWebView2*>(this), args.get());
        operation->set_path(args->cancelled() ? std::string() : args->path());
        g_downloads.push_back(operation);
        return std::to_string(g_downloads.size() - 1) +
               " handled=" + (args->handled() ? "1" : "0") +
               " cancel=" + (args->cancelled() ? "1" : "0") + " " + args->path();
    }
    std::string permission(const std::string& kind, const std::string& uri) {
        const auto args = ComPtr<PermissionArgs>::adopt(new PermissionArgs(
            uri, kind == "notifications" ? COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS
                                         : COREWEBVIEW2_PERMISSION_KIND_CAMERA));
        m_permission.raise(static_cast<ICoreWebView2*>(this), args.get());
        switch (args->state()) {
            case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
                return "allow";
            case COREWEBVIEW2_PERMISSION_STATE_DENY:
                return "deny";
            default:
                return "default";
        }
    }
    std::string notify(const std::string& origin, const std::string& title) {
        const auto args = ComPtr<NotificationArgs>::adopt(new NotificationArgs(origin, title));
        m_notification.raise(static_cast<ICoreWebView2*>(this), args.get());
        return args->handled() ? "handled" : "not-handled";
    }
    std::string menu(const std::string& items) {
        std::size_t at = 0;
        const auto list = MenuItems::parse(items, at);
        const auto args = ComPtr<ContextMenuArgs>::adopt(new ContextMenuArgs(list));
        m_menu.raise(static_cast<ICoreWebView2*>(this), args.get());
        return list->text();
    }
    [[nodiscard]] std::string scheme() const { return m_profile->text(); }
    [[nodiscard]] std::string tools() const {
        return "print " + std::to_string(m_print_shown) + " find " +
               std::to_string(m_find->started()) + " devtools " +
               (m_settings->dev_tools() ? "1" : "0");
    }

    // The controller's part, kept here where the test's commands find it.
    [[nodiscard]] double zoom() const { return m_zoom; }
    void set_zoom(double zoom) {
        // Setting the factor it already has raises no event. A program that answers a zoom change
        // by setting the same factor again would otherwise send the two round in circles.
        if (zoom == m_zoom) return;
        // Stored before the event, which carries no factor: its handlers read the new one back
        // from the controller. A program's put_ZoomFactor and the test's wheel command both come
        // through here, so both raise the event.
        m_zoom = zoom;
        m_zoom_changed.raise(m_controller, static_cast<IUnknown*>(nullptr));
    }
    Event<ICoreWebView2ZoomFactorChangedEventHandler>& zoom_changed() { return m_zoom_changed; }
    Event<ICoreWebView2AcceleratorKeyPressedEventHandler>& accelerator() { return m_accelerator; }
    // Kept as a bare pointer, since a counted one would make a cycle: the controller already holds
    // a reference to the view, and neither would ever be freed. It is the sender of the zoom and
    // key events.
    void set_controller(ICoreWebView2Controller* controller) { m_controller = controller; }
    // Presses a key with the given modifiers. The thread's keyboard state is changed, the event
    // raised and the old state put back, so the handlers see the modifiers down and nothing later
    // does. The buffer for the old state starts zeroed, which reads as no key down if it cannot be
    // fetched.
    std::string key(UINT key, const std::string& modifiers) {
        // The program reads the modifiers from the thread's key state, as on a real keyboard.
        BYTE before[256] = {};
        (void)::GetKeyboardState(before);
        BYTE state[256];
        std::copy(std::begin(before), std::end(before), std::begin(state));
        // The top bit of a key's byte means that it is down. The other bits are kept, among them
        // the lowest, which holds the toggle of keys such as Caps Lock.
        const auto press = [&state](int vk) { state[vk] |= 0x80; };
        // The general and the left-hand code are both pressed, as a real keyboard does, so a
        // program that asks for either sees it. Modifiers are found as substrings, so "ctrl+shift"
        // presses both and a word without any of the three names presses none.
        if (modifiers.find("ctrl") != std::string::npos) press(VK_CONTROL), press(VK_LCONTROL);
        if (modifiers.find("shift") != std::string::npos) press(VK_SHIFT), press(VK_LSHIFT);
        if (modifiers.find("alt") != std::string::npos) press(VK_MENU), press(VK_LMENU);
        (void)::SetKeyboardState(state);
        const auto args = ComPtr<AcceleratorArgs>::adopt(new AcceleratorArgs(key));
        // The handlers run inside this call, while the changed keyboard state is in force. A
        // handler that puts off reading the modifiers until a later message finds the restored
        // state instead.
        m_accelerator.raise(m_controller, args.get());
        (void)::SetKeyboardState(before);
        return args->handled() ? "handled" : "not-handled";
    }

    HRESULT STDMETHODCALLTYPE Reload() override {
        post([this] { (void)navigate(m_source, false); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override {
        // As the runtime: only a web view that nobody sees may be suspended.
        if (m_visible) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        m_suspended = true;
        post([done = ComPtr<ICoreWebView2TrySuspendCompletedHandler>::share(handler)] {
            if (done) (void)done->Invoke(S_OK, TRUE);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Resume() override {
        m_suspended = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) override {
        *suspended = m_suspended ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return m_failed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return m_failed.remove(token);
    }
    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        const auto args = ComPtr<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
        m_failed.raise(static_cast<ICoreWebView2*>(this), args.get());
    }
    // The runtime ended under it: its page goes, and it hears of nothing more.
    void end() {
        m_ended = true;
        (void)::DestroyWindow(m_page);
    }
    [[nodiscard]] bool ended() const { return m_ended; }
    [[nodiscard]] bool suspended() const { return m_suspended; }
    [[nodiscard]] int shown_suspended() const { return m_shown_suspended; }
    [[nodiscard]] int loads() const { return m_loads; }
    // The handlers added to the web view's events and its controller's, and not removed.
    [[nodiscard]] std::size_t handlers() const {
        return m_failed.size() + m_resource.size() + m_starting.size() + m_frame_starting.size() +
               m_completed.size() + m_new_window.size() + m_download.size() + m_menu.size() +
               m_permission.size() + m_notification.size() + m_zoom_changed.size() +
               m_accelerator.size();
    }
    [[nodiscard]] int navigations() const { return m_navigations; }

    // The address is copied into the task because the caller's string need not outlive the call.
    // The navigation counts as not asked for by the user, and S_OK means that it was accepted, not
    // that it will load.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (uri == nullptr) {
            return E_INVALIDARG;
        }
        // The runtime answers at once and navigates later, from its own message.
        post([this, target = to_utf8(uri)] { (void)navigate(target, false); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = task_string(m_source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return m_starting.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                EventRegistrationToken* token) override {
        return m_frame_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationStarting(EventRegistrationToken token) override {
        return m_frame_starting.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return m_completed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return m_completed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_new_window.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return m_new_window.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        std::string filter = to_utf8(uri);
        // Only the filters the program uses: an address prefix ending in '*'.
        if (filter.empty() || filter.back() != '*') {
            return E_INVALIDARG;
        }
        filter.pop_back();
        m_filters.push_back(filter);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return m_resource.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return m_resource.remove(token);
    }

    // A navigation of the page, as the runtime runs one: asked first, then loaded or failed.
    std::string navigate(const std::string& uri, bool gesture) {
        ++m_navigations;
        auto* args = new NavigationStartingArgs(uri, gesture);
        const auto owned = ComPtr<NavigationStartingArgs>::adopt(args);
        m_starting.raise(static_cast<ICoreWebView2*>(this), args);
        std::string outcome;
        if (args->cancelled()) {
            complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return "cancelled";
        }
        if (g_failing.contains(uri)) {
            complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
            return "failed";
        }
        // An address the program serves itself: its response is the page, and without one the
        // load fails as an unknown scheme's does.
        std::string content;
        if (serves(uri)) {
            const auto request = ComPtr<ResourceArgs>::adopt(
                new ResourceArgs(ComPtr<Request>::adopt(new Request(uri))));
            m_resource.raise(static_cast<ICoreWebView2*>(this), request.get());
            if (request->response() == nullptr || request->response()->status() != 200) {
                complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR);
                return "failed";
            }
            content = request->response()->body();
        }
        m_content = std::move(content);
        m_source = uri;
        m_scripts_at_load = m_scripts.size();
        ++m_loads;
        (void)::SetWindowTextW(m_page, to_wide(uri).c_str());
        complete(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
        return "loaded";
    }

    // A request from a frame of the page, as a page's fetch makes one; answer gets what the
    // program responded once it has.
    void request(const std::string& method, std::optional<std::string> origin,
                 const std::string& uri, std::string body,
                 std::function<void(std::string)> answer) {
        if (!serves(uri)) {
            answer("unserved");
            return;
        }
        const auto args = ComPtr<ResourceArgs>::adopt(new ResourceArgs(
            ComPtr<Request>::adopt(new Request(uri, method, std::move(origin), std::move(body)))));
        m_resource.raise(static_cast<ICoreWebView2*>(this), args.get());
        // Answered now, or once the deferral the program took completes.
        args->when_settled([answer = std::move(answer)](Response* response) {
            if (response == nullptr) {
                answer("no response");
                return;
            }
            std::string given = response->body();
            std::replace(given.begin(), given.end(), '\n', ' ');
            answer(std::to_string(response->status()) + " " +
                   response->header("Access-Control-Allow-Origin") + " " + given);
        });
    }

    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (script == nullptr) return E_INVALIDARG;
        // Taken asynchronously, as the runtime does: in place once the handler has heard so.
        post_after(
            g_script_delay_ms,
            [this, text = to_utf8(script),
             done = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(
                 handler)] {
                m_scripts.push_back(text);
                if (done) (void)done->Invoke(S_OK, std::to_wstring(m_scripts.size()).c_str());
            });
        return S_OK;
    }

    // Each script is followed by a space, the last one too, so text without scripts is empty and
    // any other ends in a space.
    [[nodiscard]] std::string scripts() const {
        std::string all;
        for (const std::string& script : m_scripts) all += script + " ";
        std::replace(all.begin(), all.end(), '\n', ' ');
        return all;
    }
    [[nodiscard]] std::size_t scripts_at_load() const { return m_scripts_at_load; }

    // A frame's navigation is only asked about. Unlike navigate it raises no completed event and
    // leaves the view's source, content and load count alone, since those describe the page.
    std::string frame(const std::string& uri, bool gesture) {
        const auto args =
            ComPtr<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, gesture));
        m_frame_starting.raise(static_cast<ICoreWebView2*>(this), args.get());
        return args->cancelled() ? "cancelled" : "loaded";
    }

    std::string new_window(const std::string& uri, bool gesture) {
        const auto args = ComPtr<NewWindowArgs>::adopt(new NewWindowArgs(uri, gesture));
        m_new_window.raise(static_cast<ICoreWebView2*>(this), args.get());
        return args->handled() ? "handled" : "not-handled";
    }

    [[nodiscard]] const std::string& source() const { return m_source; }
    [[nodiscard]] const std::string& content() const { return m_content; }
    // What the program last told the controller (IsVisible).
    [[nodiscard]] bool visible() const { return m_visible; }
    void set_visible(bool visible) {
        // For a view that is suspended and then shown, the command "suspended N" answers "0 1":
        // awake again, but shown once while asleep. A program that calls Resume first leaves the
        // count at 0.
        if (visible && m_suspended) {
            // The runtime wakes a web view that is shown; keys typed before it has may be lost.
            ++m_shown_suspended;
            m_suspended = false;
        }
        m_visible = visible;
    }
    [[nodiscard]] HWND page() const { return m_page; }

private:
    // The last step of each navigation. The arguments live until raise returns; a handler that
    // wants them for longer takes a reference.
    void complete(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        const auto args =
            ComPtr<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(success, status));
        m_completed.raise(static_cast<ICoreWebView2*>(this), args.get());
    }

    HWND m_page;
    std::string m_source;
    std::string m_content;
    // True when the address starts with one of the stored prefixes. The comparison is by letter
    // case, and with no filters nothing is served.
    bool serves(const std::string& uri) const {
        return std::any_of(m_filters.begin(), m_filters.end(),
                           [&uri](const std::string& prefix) { return uri.starts_with(prefix); });
    }

    std::vector<std::string> m_filters;
    std::vector<std::string> m_scripts;
    bool m_suspended = false;
    int m_shown_suspended = 0;
    int m_loads = 0;
    int m_navigations = 0;  // asked for, loaded or not
    bool m_ended = false;
    Event<ICoreWebView2ProcessFailedEventHandler> m_failed;
    std::size_t m_scripts_at_load = 0;
    Event<ICoreWebView2WebResourceRequestedEventHandler> m_resource;
    // A new view counts as visible, so TrySuspend is refused until the program has hidden it
    // through the controller.
    bool m_visible = true;
    Event<ICoreWebView2NavigationStartingEventHandler> m_starting;
    Event<ICoreWebView2NavigationStartingEventHandler> m_frame_starting;
    Event<ICoreWebView2NavigationCompletedEventHandler> m_completed;
    Event<ICoreWebView2NewWindowRequestedEventHandler> m_new_window;
    bool m_older;
    Event<ICoreWebView2DownloadStartingEventHandler> m_download;
    Event<ICoreWebView2ContextMenuRequestedEventHandler> m_menu;
    Event<ICoreWebView2PermissionRequestedEventHandler> m_permission;
    Event<ICoreWebView2NotificationReceivedEventHandler> m_notification;
    ComPtr<Profile> m_profile = ComPtr<Profile>::adopt(new Profile);
    ComPtr<Find> m_find = ComPtr<Find>::adopt(new Find);
    ComPtr<Settings> m_settings = ComPtr<Settings>::adopt(new Settings);
    int m_print_shown = 0;
    double m_zoom = 1.0;
    ICoreWebView2Controller* m_controller = nullptr;  // the controller holds the web view
    Event<ICoreWebView2ZoomFactorChangedEventHandler> m_zoom_changed;
    Event<ICoreWebView2AcceleratorKeyPressedEventHandler> m_accelerator;
};

// Shared by set_up, which registers the class, and the creation of controllers, which makes
// windows of it. A test can find the page's window by this name.
constexpr const wchar_t* page_class = L"fake_webview2.Page";

// The program's handle on a web view inside its window. Place and visibility act on the page's
// child window; zoom and key events are passed to the WebView, where the test's commands can reach
// them.
class Controller final : public Fake<ICoreWebView2Controller> {
public:
    // Takes a reference of its own beside the one that g_views holds, then tells the view who its
    // controller is, because events such as a zoom change name the controller as their sender.
    Controller(HWND page, WebView* view) : m_page(page), m_view(ComPtr<WebView>::share(view)) {
        view->set_controller(this);
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
        *zoom = m_view->zoom();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
        // A factor of zero or below is refused and the present one stays.
        if (zoom <= 0) return E_INVALIDARG;
        m_view->set_zoom(zoom);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                          EventRegistrationToken* token) override {
        return m_view->zoom_changed().add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override {
        return m_view->zoom_changed().remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                              EventRegistrationToken* token) override {
        return m_view->accelerator().add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
        return m_view->accelerator().remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        m_view->AddRef();
        *view = m_view.get();
        return S_OK;
    }
    // A RECT holds edges and MoveWindow wants a size, so left 10 and right 110 become a width of
    // 100. The edges are in the parent's client coordinates, as a child window's position is.
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        (void)::MoveWindow(m_page, bounds.left, bounds.top, bounds.right - bounds.left,
                           bounds.bottom - bounds.top, TRUE);
        return S_OK;
    }
    // GetWindowRect answers in screen coordinates, so the rectangle is mapped to the parent's to
    // match what put_Bounds takes. A null source window stands for the screen, and a RECT is
    // mapped as its two corner points.
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        (void)::GetWindowRect(m_page, bounds);
        (void)::MapWindowPoints(nullptr, ::GetParent(m_page), reinterpret_cast<POINT*>(bounds), 2);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        // The view is told as well as the window, since it counts being shown while suspended and
        // refuses to suspend while visible. The window is then shown without being activated, so
        // the focus stays where it was.
        m_view->set_visible(visible != FALSE);
        (void)::ShowWindow(m_page, visible != FALSE ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        *visible = m_view->visible() ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        (void)::SetFocus(m_page);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // Hides the page and leaves the view in g_views, so that commands about a closed web view
    // still get an answer.
    HRESULT STDMETHODCALLTYPE Close() override {
        (void)::ShowWindow(m_page, SW_HIDE);
        return S_OK;
    }

private:
    HWND m_page;
    ComPtr<WebView> m_view;
};

class Environment final
    : public Fake<ICoreWebView2Environment15, ICoreWebView2Environment14,
                  ICoreWebView2Environment13, ICoreWebView2Environment12,
                  ICoreWebView2Environment11, ICoreWebView2Environment10, ICoreWebView2Environment9,
                  ICoreWebView2Environment8, ICoreWebView2Environment7, ICoreWebView2Environment6,
                  ICoreWebView2Environment5, ICoreWebView2Environment4, ICoreWebView2Environment3,
                  ICoreWebView2Environment2, ICoreWebView2Environment> {
public:
    // An older runtime's environment has ICoreWebView2Environment alone.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Reads g_older at each query, where a WebView uses the value from its creation. An
        // environment made before the command "older" therefore answers as an older one
        // afterwards.
        if (g_older && out != nullptr && !IsEqualIID(iid, IID_IUnknown) &&
            !IsEqualIID(iid, IID_ICoreWebView2Environment)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return Fake::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE CreateFindOptions(ICoreWebView2FindOptions** options) override {
        *options = new FindOptions;
        return S_OK;
    }
    // The response copies the content and the headers. The reason phrase is not used, and null
    // headers count as none.
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        if (response == nullptr) {
            return E_POINTER;
        }
        *response = new Response(content, status, headers != nullptr ? to_utf8(headers) : "");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // What can be checked at once is answered at once. Once the call has returned S_OK, the
        // result comes through the handler.
        if (handler == nullptr || ::IsWindow(parent) == FALSE) {
            return E_INVALIDARG;
        }
        post([parent,
              done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(
                  handler)] {
            // The page is a child of the program's window and has no size until the program calls
            // put_Bounds. Creating it in the posted task puts it on the UI thread, whose message
            // loop then serves it.
            HWND page = ::CreateWindowExW(0, page_class, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                          parent, nullptr, nullptr, nullptr);
            auto* view = new WebView(page);
            g_views.push_back(view);  // the list keeps the first reference
            // This pointer's reference ends with the task, so the handler must take one if the
            // program is to keep the controller. The view lives on through the list in either
            // case.
            const auto controller = ComPtr<Controller>::adopt(new Controller(page, view));
            (void)done->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
};

// The test's commands, read on a thread of the fake's own and run on the UI thread.
std::string answer_now(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "views") {
        return std::to_string(g_views.size());
    }
    if (verb == "schemes") {
        return g_schemes;
    }
    if (verb == "environments") {
        return std::to_string(g_environments);
    }
    if (verb == "fail") {
        std::string uri;
        words >> uri;
        g_failing.insert(uri);
        return "ok";
    }
    if (verb == "unfail") {
        std::string uri;
        words >> uri;
        g_failing.erase(uri);
        return "ok";
    }
    if (verb == "older") {
        g_older = true;
        return "ok";
    }
    if (verb == "download-end") {
        std::size_t download = 0;
        std::string state;
        words >> download >> state;
        if (download >= g_downloads.size()) return "no such download";
        g_downloads[download]->end(state == "completed" ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                                                        : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
        return "ok";
    }
    std::size_t index = 0;
    words >> index;
    if (index >= g_views.size()) {
        return "no such view";
    }
    WebView& view = *g_views[index];
    // The rest of the line, spaces and all.
    const auto rest = [&words] {
        std::string text;
        std::getline(words >> std::ws, text);
        return text;
    };
    if (verb == "zoom") {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", view.zoom());
        return text;
    }
    if (verb == "wheel") {
        double factor = 1.0;
        words >> factor;
        view.set_zoom(factor);
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", view.zoom());
        return text;
    }
    if (verb == "key") {
        std::string modifiers;
        std::string key;
        words >> modifiers >> key;
        const UINT code = key.size() == 1 ? static_cast<UINT>(std::toupper(key[0]))
                                          : static_cast<UINT>(std::stoul(key));
        return view.key(code, modifiers);
    }
    if (verb == "tools") {
        return view.tools();
    }
    if (verb == "download") {
        return view.download(rest());
    }
    if (verb == "permission") {
        std::string kind;
        std::string uri;
        words >> kind >> uri;
        return view.permission(kind, uri);
    }
    if (verb == "notify") {
        std::string origin;
        words >> origin;
        return view.notify(origin, rest());
    }
    if (verb == "scheme") {
        return view.scheme();
    }
    if (verb == "menu") {
        return view.menu(rest());
    }
    if (verb == "source") {
        return view.source();
    }
    if (verb == "content") {
        std::string content = view.content();
        std::replace(content.begin(), content.end(), '\n', ' ');
        std::replace(content.begin(), content.end(), '\r', ' ');
        return content;
    }
    if (verb == "visible") {
        return view.visible() ? "1" : "0";
    }
    if (verb == "script") {
        return view.scripts();
    }
    if (verb == "loads") {
        return std::to_string(view.loads());
    }
    if (verb == "handlers") {
        return std::to_string(view.handlers());
    }
    if (verb == "navigations") {
        return std::to_string(view.navigations());
    }
    if (verb == "suspended") {
        return std::string(view.suspended() ? "1" : "0") + " " +
               std::to_string(view.shown_suspended());
    }
    if (verb == "crash") {
        std::string kind;
        words >> kind;
        if (kind == "page") {
            view.fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        } else if (kind == "unresponsive") {
            view.fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        } else if (kind == "browser") {
            const std::vector<WebView*> views = g_views;  // the handlers may make new ones
            for (WebView* each : views) {
                if (each->ended()) continue;
                each->end();
                each->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            }
        } else {
            return "unknown kind";
        }
        return "ok";
    }
    if (verb == "scripts-at-load") {
        return std::to_string(view.scripts_at_load());
    }
    // The address is the rest of the line, spaces and all, as a page can navigate to one that
    // keeps them (an opaque path: mailto:a b).
    int gesture = 0;
    words >> gesture;
    const std::string uri = rest();
    if (verb == "navigate") {
        return view.navigate(uri, gesture != 0);
    }
    if (verb == "frame") {
        return view.frame(uri, gesture != 0);
    }
    if (verb == "new-window") {
        return view.new_window(uri, gesture != 0);
    }
    return "unknown command";
}

// A command's answer, now or (a request the program answers later) once it is there.
void run_command(const std::string& line, std::function<void(std::string)> answer) {
    // Reads just enough to pick out a request, the one command whose answer may come after the
    // call has returned. The line is parsed afresh by answer_now for all others.
    std::istringstream words(line);
    std::string verb;
    std::size_t index = 0;
    words >> verb >> index;
    // A request for a web view that does not exist is also left to answer_now, which finds the
    // index out of range and says so.
    if (verb != "request" || index >= g_views.size()) {
        answer(answer_now(line));
        return;
    }
    std::string method;
    std::string origin;
    std::string uri;
    words >> method >> origin >> uri;
    std::string body;
    // The rest of the line is the body, spaces included. Without one the string stays empty, and
    // the program is then given no stream for it.
    std::getline(words >> std::ws, body);
    // A dash stands for no Origin header. The answer function is handed on and is called when the
    // request settles, perhaps long after this function has ended.
    g_views[index]->request(method, origin == "-" ? std::nullopt : std::optional(origin), uri,
                            std::move(body), std::move(answer));
}

// Runs on its own thread and serves one client after another, each on a new pipe of the same name.
// It touches none of the fake's state itself: each line is run on the UI thread while this one
// waits. The name is taken by value because set_up's buffer is gone by the time it is used.
void serve(std::wstring pipe_name) {
    for (;;) {
        HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                         4096, 0, nullptr);
        // If the pipe cannot be made, the thread ends and the program goes on without taking
        // commands.
        if (pipe == INVALID_HANDLE_VALUE) {
            return;
        }
        // A client may connect between the creation of the pipe and this call. ConnectNamedPipe
        // then reports failure with ERROR_PIPE_CONNECTED, though the connection is good.
        if (::ConnectNamedPipe(pipe, nullptr) != FALSE ||
            ::GetLastError() == ERROR_PIPE_CONNECTED) {
            std::string pending;
            char buffer[1024];
            DWORD got = 0;
            // Ends when the client closes its end, as the read then fails. The pipe is closed
            // below and the loop makes the next one.
            while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
                pending.append(buffer, got);
                // The pipe carries bytes, not messages, so a read may hold part of a line or
                // several. After "views\nsou" one command runs and "sou" waits in pending until
                // the next read brings the rest.
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    // Signalled when the answer is there. It is made anew for each command and
                    // starts unset, so an earlier answer cannot end this wait.
                    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
                    std::string answer;
                    // The task refers to locals of this thread. That works because the wait below
                    // lasts until the answer has been stored and the event set, even when the
                    // program completes a request much later. The next command is not read before
                    // then.
                    post([&answer, &line, done] {
                        run_command(line, [&answer, done](std::string text) {
                            answer = std::move(text);
                            (void)::SetEvent(done);
                        });
                    });
                    (void)::WaitForSingleObject(done, INFINITE);
                    (void)::CloseHandle(done);
                    // The line break tells the client where the answer ends; the answers
                    // themselves are kept to one line for this reason.
                    answer += "\n";
                    DWORD wrote = 0;
                    (void)::WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()),
                                      &wrote, nullptr);
                }
            }
        }
        (void)::DisconnectNamedPipe(pipe);
        (void)::CloseHandle(pipe);
    }
}

// The custom schemes in the program's options, as the runtime reads them.
void record_schemes(ICoreWebView2EnvironmentOptions* options) {
    if (options == nullptr) {
        return;
    }
    const auto with_schemes = ComPtr<ICoreWebView2EnvironmentOptions>::share(options)
                                  .try_query<ICoreWebView2EnvironmentOptions4>();
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    if (!with_schemes || FAILED(with_schemes->GetCustomSchemeRegistrations(&count, &list))) {
        return;
    }
    std::ostringstream text;
    for (UINT32 i = 0; i < count; ++i) {
        const auto scheme = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(list[i]);
        LPWSTR name = nullptr;
        BOOL secure = FALSE;
        BOOL authority = FALSE;
        UINT32 origins = 0;
        LPWSTR* origin_list = nullptr;
        (void)scheme->get_SchemeName(&name);
        (void)scheme->get_TreatAsSecure(&secure);
        (void)scheme->get_HasAuthorityComponent(&authority);
        (void)scheme->GetAllowedOrigins(&origins, &origin_list);
        text << (i > 0 ? " " : "") << (name != nullptr ? to_utf8(name) : "") << " secure=" << secure
             << " authority=" << authority << " origins=";
        for (UINT32 j = 0; j < origins; ++j) {
            text << (j > 0 ? "," : "") << to_utf8(origin_list[j]);
            ::CoTaskMemFree(origin_list[j]);
        }
        ::CoTaskMemFree(origin_list);
        ::CoTaskMemFree(name);
    }
    ::CoTaskMemFree(list);
    g_schemes = text.str();
}

// Made on the first call, on the program's UI thread.
void set_up() {
    if (g_tasks != nullptr) {
        return;
    }
    WNDCLASSEXW tasks{};
    tasks.cbSize = sizeof(tasks);
    tasks.lpfnWndProc = &tasks_proc;
    tasks.lpszClassName = L"fake_webview2.Tasks";
    (void)::RegisterClassExW(&tasks);
    g_tasks = ::CreateWindowExW(0, tasks.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    WNDCLASSEXW page{};
    page.cbSize = sizeof(page);
    page.lpfnWndProc = &::DefWindowProcW;
    page.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    page.lpszClassName = page_class;
    (void)::RegisterClassExW(&page);
    wchar_t delay[16];
    if (const DWORD got =
            ::GetEnvironmentVariableW(L"HALMO_FAKE_WEBVIEW2_SCRIPT_DELAY_MS", delay, 16);
        got > 0 && got < 16) {
        g_script_delay_ms = static_cast<DWORD>(std::wcstoul(delay, nullptr, 10));
    }
    wchar_t name[256];
    const DWORD length = ::GetEnvironmentVariableW(L"HALMO_FAKE_WEBVIEW2_PIPE", name, 256);
    if (length > 0 && length < 256) {
        std::thread(serve, std::wstring(name, length)).detach();
    }
}

}  // namespace

extern "C" {

// A program calls this to find out whether a runtime is installed. The fake answers with a fixed
// version text, so one is found. The caller frees the string as task memory.
__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (version == nullptr) {
        return E_POINTER;
    }
    *version = task_string("0.0.0.0 fake");
    return S_OK;
}

// The way in for the program. The task window must exist before anything is posted, so set_up
// comes first. The schemes are read during the call, while the caller's options are sure to be
// alive. The environment itself is delivered through the handler from a later message, as the real
// loader does.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    set_up();
    record_schemes(options);
    if (user_data_folder != nullptr) {
        std::fprintf(stderr, "fake_webview2: user data folder %s\n",
                     to_utf8(user_data_folder).c_str());
    }
    post([done =
              ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler)] {
        // Counted when the environment is made and not when it is asked for, so the environments
        // command may still answer the old number just after the program's call.
        ++g_environments;
        // The task's reference ends when the handler has returned, so the program keeps the
        // environment by taking its own.
        const auto environment = ComPtr<Environment>::adopt(new Environment);
        (void)done->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

}  // extern "C"

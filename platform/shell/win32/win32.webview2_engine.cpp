// The engine's environment, made once for every window and again after the runtime ended, and
// the pages it makes.
#include "win32.webview2.hpp"

#include <cstdio>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/page_script.hpp"
#include "win32.webview2_options.hpp"
#include "win32.webview2_page.hpp"

namespace shell::win32::webview2 {

// Nothing is started here; the environment is first asked for by when_ready. The page script and
// the events read m_options, not the options parameter, which has been moved from by then, so
// m_options must stay declared before both in the class.
Engine::Engine(Loader loader, std::wstring user_data_folder, Options options)
    : m_loader(std::move(loader)),
      m_user_data_folder(std::move(user_data_folder)),
      m_options(std::move(options)),
      m_page_script(bridge_script(m_options.names.ipc_scheme, m_options.names.page_global)),
      m_events(m_options.page_events, m_options.allowed) {}

Engine::~Engine() = default;

void Engine::open_external(std::string_view url) const {
    if (m_app != nullptr) {
        (void)m_app->open_external(url);  // no handler for the scheme: nothing more to do
    }
}

// Empty both without an app and when config_dir fails; the error itself is dropped.
std::optional<std::filesystem::path> Engine::config_folder() const {
    if (m_app == nullptr) {
        return std::nullopt;
    }
    auto dir = m_app->config_dir();
    return dir ? std::optional(std::move(*dir)) : std::nullopt;
}

void Engine::report(std::string_view what, HRESULT status) const {
    if (m_app == nullptr || !m_options.on_web_view_failure) {
        return;
    }
    // Room for "0x", eight digits and the terminator, 11 characters in all: E_POINTER gives
    // "0x80004003".
    char code[16];
    (void)std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    // The local copy lives through the call, even if the handler brings about the end of this
    // engine and its options.
    const auto failed = m_options.on_web_view_failure;
    failed(*m_app, std::string(what) + " failed (HRESULT " + code + ")");
}

void Engine::emit_event(std::string_view name, std::string detail_json) {
    m_events.emit(name, std::move(detail_json));
}

// Ignores an environment that is no longer the current one. When two pages report the same ended
// runtime, the first report sets the stage back to idle; the second then finds idle, or a newer
// environment, and must not drop that. The next when_ready starts afresh.
void Engine::forget_environment(const ComPtr<ICoreWebView2Environment>& environment) {
    if (m_stage == Stage::ready && environment.get() == m_environment.get()) {
        m_environment.reset();
        m_stage = Stage::idle;
    }
}

// The callback may run before this returns (ready or failed) or later, from finish. A failure is
// lasting: forget_environment leaves only the ready stage, so later callers get the same m_failure
// and no new attempt.
void Engine::when_ready(Ready ready) {
    switch (m_stage) {
        case Stage::ready:
            ready(m_environment.get(), S_OK);
            return;
        case Stage::failed:
            ready(nullptr, m_failure);
            return;
        case Stage::idle:
            // Queued before start, which can fail at once and empty the list through finish; a
            // callback added afterwards would wait for ever.
            m_waiting.push_back(std::move(ready));
            start();
            return;
        case Stage::starting:
            m_waiting.push_back(std::move(ready));
            return;
    }
}

void Engine::start() {
    // Set before the request, since finish may run inside it and its stage must be the last one
    // written.
    m_stage = Stage::starting;
    const auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT status, ICoreWebView2Environment* environment) {
            finish(environment, status);
            return S_OK;
        });
    // The program's own schemes, secure contexts like https. No origin may fetch from the
    // pages' scheme: the offline page is only ever the window's own page. The bridge's scheme
    // may be fetched from by the pages the access policy can admit, which still judges each
    // call: the service's and the program's own.
    std::vector<std::string> callers = m_options.service_origins;
    // Added to a copy: start can run again after forget_environment, and m_options must not gain
    // an origin each time.
    callers.push_back(asset_origin(m_options.names.asset_scheme));
    const auto options =
        make_environment_options({CustomScheme{.name = m_options.names.asset_scheme,
                                               .allowed_origins = {},
                                               .treat_as_secure = true,
                                               .has_authority = true},
                                  CustomScheme{.name = m_options.names.ipc_scheme,
                                               .allowed_origins = std::move(callers),
                                               .treat_as_secure = true,
                                               .has_authority = true}});
    if (const HRESULT asked =
            m_loader.create_environment(m_user_data_folder, options.get(), created.get());
        FAILED(asked)) {
        finish(nullptr, asked);
    }
}

void Engine::finish(ICoreWebView2Environment* environment, HRESULT status) {
    if (SUCCEEDED(status) && environment != nullptr) {
        m_stage = Stage::ready;
        m_environment = ComPtr<ICoreWebView2Environment>::share(environment);
    } else {
        m_stage = Stage::failed;
        // A success status without an environment becomes E_POINTER, so that m_failure holds a
        // real failure.
        m_failure = FAILED(status) ? status : E_POINTER;
        report("starting the WebView2 Runtime", m_failure);
    }
    // The list is emptied before the calls, so a callback that reaches when_ready again cannot
    // change the vector being walked.
    for (Ready& ready : std::exchange(m_waiting, {})) {
        ready(m_environment.get(), m_failure);
    }
}

result<std::unique_ptr<PageView>> Engine::make_page(HWND parent, const WindowDesc& desc) {
    auto page = std::make_unique<Page>(*this, desc);
    if (auto made = page->make_host(parent); !made) {
        return std::unexpected(std::move(made.error()));
    }
    // Only once the host exists; a page whose host failed is destroyed unstarted, and its error
    // returned.
    page->start();
    return page;
}

}  // namespace shell::win32::webview2

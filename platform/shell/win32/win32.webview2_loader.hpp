// The WebView2 loader: the SDK's own WebView2Loader.dll, loaded at run time from the program's
// folder (the installer puts it beside the program), its two entry points taken by name. It finds
// the installed WebView2 Runtime and starts its browser process; the program links nothing of
// it, so that a missing DLL is a message at start-up, not a loader error before main.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <string>

#include "win32.handle.hpp"

namespace shell::win32::webview2 {

// Why the web view cannot start: the user is told the program's texts.web_view_missing in either
// case; detail says what exactly failed, for standard error.
struct RuntimeMissing {
    enum class Kind { no_loader, no_runtime };
    Kind kind;
    std::string detail;
};

class Loader {
public:
    // Loads WebView2Loader.dll from folder and checks that a runtime is installed.
    static std::expected<Loader, RuntimeMissing> open(const std::filesystem::path& folder);

    // The installed runtime's version, as the loader reports it.
    [[nodiscard]] const std::wstring& runtime_version() const { return m_version; }

    // Starts the runtime's browser process for a user data folder; handler runs on this
    // thread's message loop when the environment is ready.
    HRESULT create_environment(
        const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    using CreateEnvironment =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    UniqueModule m_module;
    CreateEnvironment m_create = nullptr;
    std::wstring m_version;
};

}  // namespace shell::win32::webview2

/*
 * Builds a Loader in stages, each of which ends open early with a RuntimeMissing: the DLL is
 * loaded, its two entry points are looked up, and the installed runtime's version is asked for. A
 * Loader that open returns therefore holds a non-null m_create, which create_environment calls
 * without a check of its own.
 */
#include "win32.webview2_loader.hpp"

#include <objbase.h>

#include "base/win32/win32.file.hpp"
#include "win32.error.hpp"

namespace shell::win32::webview2 {

using base::win32::to_utf8;

std::expected<Loader, RuntimeMissing> Loader::open(const std::filesystem::path& folder) {
    const std::filesystem::path dll = folder / L"WebView2Loader.dll";
    // The full path, and no search beyond it: a DLL of that name elsewhere on the search path
    // is never taken instead.
    UniqueModule module(::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        return std::unexpected(RuntimeMissing{
            RuntimeMissing::Kind::no_loader,
            "cannot load " + to_utf8(dll.wstring()) + ": " + system_error_text(::GetLastError())});
    }
    Loader loader;
    // The entry points are valid only while the DLL stays loaded, so the Loader keeps the module
    // together with m_create.
    loader.m_module = std::move(module);

    using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    const auto available = reinterpret_cast<AvailableVersion>(reinterpret_cast<void*>(
        ::GetProcAddress(loader.m_module.get(), "GetAvailableCoreWebView2BrowserVersionString")));
    loader.m_create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        ::GetProcAddress(loader.m_module.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    if (available == nullptr || loader.m_create == nullptr) {
        return std::unexpected(
            RuntimeMissing{RuntimeMissing::Kind::no_loader,
                           to_utf8(dll.wstring()) + " lacks the loader's entry points"});
    }

    LPWSTR version = nullptr;
    // A null folder asks for the installed runtime, not a fixed version shipped in a folder.
    const HRESULT found = available(nullptr, &version);
    // HRESULT_CODE keeps the low 16 bits, so 0x80070002 becomes Win32 error 2 for the message
    // text.
    if (FAILED(found) || version == nullptr) {
        // The loader answers ERROR_FILE_NOT_FOUND, or success with no version, when no runtime
        // is installed.
        return std::unexpected(RuntimeMissing{
            RuntimeMissing::Kind::no_runtime,
            FAILED(found) ? "no WebView2 Runtime found: " +
                                system_error_text(static_cast<DWORD>(HRESULT_CODE(found)))
                          : "no WebView2 Runtime found"});
    }
    // The string is the caller's to free with CoTaskMemFree; m_version takes its own copy before
    // owned goes.
    const CoTaskMemory<wchar_t> owned(version);
    loader.m_version = owned.get();
    return loader;
}

HRESULT Loader::create_environment(
    const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    // The null folder selects the runtime as in open; success here means only that creation began,
    // and the handler gets the outcome.
    return m_create(nullptr, user_data_folder.c_str(), options, handler);
}

}  // namespace shell::win32::webview2

/*
 * Builds the COM objects through which WebView2 reads the program's start-up settings and custom
 * schemes. make_environment_options turns each CustomScheme into a registration object held by one
 * options object; Engine::start passes that to the loader. Text is made wide on construction, so
 * the getters only copy. Whatever a getter hands out belongs to its caller: strings and arrays are
 * CoTaskMemAlloc blocks, and interface pointers carry a reference of their own.
 */
#include "win32.webview2_options.hpp"

#include <objbase.h>

#include <algorithm>

#include "base/win32/win32.file.hpp"

namespace shell::win32::webview2 {
namespace {

using base::win32::to_wide;

// A copy the caller frees with CoTaskMemFree, as WebView2's getters return strings.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
    // The size counts the terminator: "app" takes 4 wchar_t, 8 bytes on Windows. Empty text still
    // yields an allocated, terminated string, so a null *out after a call means that the
    // allocation failed.
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
}

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
public:
    explicit SchemeRegistration(const CustomScheme& scheme)
        : m_name(to_wide(scheme.name)),
          m_secure(scheme.treat_as_secure),
          m_authority(scheme.has_authority) {
        // The allowed origins are copied and converted here, so the registration keeps nothing of
        // the CustomScheme it was made from.
        for (const std::string& origin : scheme.allowed_origins) {
            m_origins.push_back(to_wide(origin));
        }
    }
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        return copy_out(m_name, name);
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        *secure = m_secure ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL secure) override {
        // BOOL is an int, so any non-zero value counts as true: after a put of 5 the getter gives
        // TRUE, which is 1.
        m_secure = secure != FALSE;
        return S_OK;
    }
    // Both outputs are cleared before any work and set again only once the whole list is built, so
    // a failed allocation leaves a count of 0 and a null list, never a partial one.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (count == nullptr || origins == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *origins = nullptr;
        // No origins is a success with a null list; the pages' own scheme, registered in
        // Engine::start with an empty list, takes this way.
        if (m_origins.empty()) {
            return S_OK;
        }
        auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(m_origins.size() * sizeof(LPWSTR)));
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < m_origins.size(); ++i) {
            if (FAILED(copy_out(m_origins[i], &list[i]))) {
                // Only the entries before i hold strings. If the second of three copies fails, i
                // is 1: list[0] is freed, then the array itself.
                for (std::size_t j = 0; j < i; ++j) {
                    ::CoTaskMemFree(list[j]);
                }
                ::CoTaskMemFree(list);
                return E_OUTOFMEMORY;
            }
        }
        *count = static_cast<UINT32>(m_origins.size());
        *origins = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count > 0 && origins == nullptr) {
            return E_POINTER;
        }
        // Replaces the whole list with copies, so the caller keeps its strings; a count of 0
        // empties it.
        m_origins.assign(origins, origins + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* authority) override {
        *authority = m_authority ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL authority) override {
        m_authority = authority != FALSE;
        return S_OK;
    }

private:
    std::wstring m_name;
    std::vector<std::wstring> m_origins;
    bool m_secure;
    bool m_authority;
};

// The custom schemes belong to the second interface. The pointer that make_environment_options
// returns is of the first, so its holder reaches them through QueryInterface.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
public:
    explicit EnvironmentOptions(const std::vector<CustomScheme>& schemes) {
        for (const CustomScheme& scheme : schemes) {
            m_schemes.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
                new SchemeRegistration(scheme)));
        }
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy_out(m_arguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        // A std::wstring cannot be assigned from a null pointer, so null is stored as empty text;
        // the other string setters do the same.
        m_arguments = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return copy_out(m_language, value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        m_language = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy_out(m_target_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        m_target_version = value != nullptr ? value : L"";
        return S_OK;
    }
    // The answer is fixed: the setter accepts a value but drops it, so this gives FALSE even after
    // a put of TRUE.
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return S_OK;  // never: the service's own sign-in is used
    }
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        if (count == nullptr || registrations == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *registrations = nullptr;
        if (m_schemes.empty()) {
            return S_OK;
        }
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            ::CoTaskMemAlloc(m_schemes.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The caller releases each pointer it receives. Without the AddRef, that release would use
        // up the reference m_schemes holds, and the object could be destroyed while still listed
        // here.
        for (std::size_t i = 0; i < m_schemes.size(); ++i) {
            list[i] = m_schemes[i].get();
            list[i]->AddRef();
        }
        *count = static_cast<UINT32>(m_schemes.size());
        *registrations = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
        if (count > 0 && registrations == nullptr) {
            return E_POINTER;
        }
        m_schemes.clear();
        for (UINT32 i = 0; i < count; ++i) {
            // These objects remain the caller's, so share is used here, where the constructor's
            // newly made ones go through adopt.
            m_schemes.push_back(
                ComPtr<ICoreWebView2CustomSchemeRegistration>::share(registrations[i]));
        }
        return S_OK;
    }

private:
    std::wstring m_arguments;
    std::wstring m_language;
    // The one setting that starts with a value, taken from the SDK's headers at build time.
    std::wstring m_target_version = WEBVIEW2_TARGET_VERSION;
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

}  // namespace

// The schemes are copied into the new objects, so the vector may be a temporary, as it is in
// Engine::start.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    const std::vector<CustomScheme>& schemes) {
    return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(schemes));
}

}  // namespace shell::win32::webview2

// The environment options that the program hands the loader, and the custom schemes it
// registers: the COM objects that the SDK's WebView2EnvironmentOptions.h would give, which needs
// WRL (MinGW has none).
#pragma once

#include <string>
#include <vector>

#include "win32.webview2_com.hpp"

namespace shell::win32::webview2 {

struct CustomScheme {
    std::string name;
    // Origins whose pages may request the scheme's addresses. Never "*": a scheme the program
    // serves answers its own pages, not any site's.
    std::vector<std::string> allowed_origins;
    bool treat_as_secure = true;  // a secure context, like https
    bool has_authority = true;    // scheme://host/path
};

// The options: the runtime version the program was built against (so that an older runtime is
// still used, only without what it lacks) and the custom schemes.
[[nodiscard]] ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    const std::vector<CustomScheme>& schemes);

}  // namespace shell::win32::webview2

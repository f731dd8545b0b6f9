// The pages follow the desktop's light or dark choice (ICoreWebView2_13's profile); without a
// choice the engine's own default (the system's) stands.
#include "win32.webview2_page.hpp"

#include <optional>

#include "win32.downloads.hpp"

namespace shell::win32::webview2 {

void apply_color_scheme(const ComPtr<ICoreWebView2>& webview) {
    const auto newer = webview.try_query<ICoreWebView2_13>();
    ComPtr<ICoreWebView2Profile> profile;
    if (!newer || FAILED(newer->get_Profile(profile.put())) || !profile) {
        return;
    }
    const std::optional<bool> dark = desktop_prefers_dark();
    (void)profile->put_PreferredColorScheme(!dark   ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO
                                            : *dark ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                    : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
}

}  // namespace shell::win32::webview2

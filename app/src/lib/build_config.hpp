// Build settings of this executable (generated per program; see app/CMakeLists.txt).
#pragma once

#include <string_view>

namespace halmo::build {

extern const std::string_view default_url;  // HALMO_DEFAULT_URL
extern const std::string_view app_id;       // HALMO_APP_ID
extern const std::string_view version;      // "0.3.1"
// What the user is told when the system web view is missing (app/win32/web-view-missing.txt; a
// Windows build's alone: the Linux program links its web view).
extern const std::string_view web_view_missing_text;

}  // namespace halmo::build

# The Windows build (preset windows, cross-built with cmake/mingw-w64.cmake): the portable core,
# the vault on Windows handles, the Win32 shell and the program with its installer, and their
# tests, which run under Wine. This file provides what the Linux build takes from pkg-config and
# Debian's CMake packages, from Debian's packages only.

enable_language(RC)
set(deps "${PROJECT_BINARY_DIR}/deps")

# libidn2, built from Debian's source package, so that host names are processed exactly as on
# Linux (docs/windows.md says why not IdnToAscii). PkgConfig::IDN2 is the name the URL
# parser links on Linux.
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-idn2-mingw" "${deps}/idn2"
                COMMAND_ERROR_IS_FATAL ANY)
add_library(PkgConfig::IDN2 STATIC IMPORTED)
set_target_properties(PkgConfig::IDN2 PROPERTIES
    IMPORTED_LOCATION "${deps}/idn2/lib/libidn2.a"
    INTERFACE_INCLUDE_DIRECTORIES "${deps}/idn2/include"
    INTERFACE_COMPILE_DEFINITIONS IDN2_STATIC)

# nlohmann-json is headers alone, but its CMake package would put /usr/include, the Linux
# headers, on the include path; only its own folder is made visible.
file(MAKE_DIRECTORY "${deps}/json")
file(CREATE_LINK /usr/include/nlohmann "${deps}/json/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${deps}/json")

# The WebView2 SDK, from NuGet (scripts/fetch-webview2, which scripts/install-deps --windows runs):
# its header alone, and the official loader DLL that the program loads at run time from its own
# folder. The header's C++ part includes "EventToken.h", which MinGW ships as eventtoken.h; a
# one-line header of that name in the build folder stands in.
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-webview2" --where
                OUTPUT_VARIABLE webview2_sdk OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE webview2_error RESULT_VARIABLE webview2_status)
if(NOT webview2_status EQUAL 0)
    message(FATAL_ERROR "${webview2_error}")
endif()
set(WEBVIEW2_HEADER "${webview2_sdk}/build/native/include/WebView2.h")
set(WEBVIEW2_LOADER "${webview2_sdk}/build/native/x64/WebView2Loader.dll")
set(WEBVIEW2_LICENSE "${webview2_sdk}/LICENSE.txt")
file(MAKE_DIRECTORY "${deps}/webview2")
file(WRITE "${deps}/webview2/EventToken.h" "#include <eventtoken.h>\n")
# The runtime version this SDK was made for, which the program gives as its compatible version
# (what the SDK's own options class would give).
file(STRINGS "${webview2_sdk}/build/native/include/WebView2EnvironmentOptions.h" webview2_target
     REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "[0-9][0-9.]*" webview2_target "${webview2_target}")
if(NOT webview2_target)
    message(FATAL_ERROR "the WebView2 SDK in ${webview2_sdk} names no target runtime version")
endif()
set(webview2_includes "${deps}/webview2" "${webview2_sdk}/build/native/include")
add_library(WebView2::headers INTERFACE IMPORTED)
set_target_properties(WebView2::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${webview2_includes}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${webview2_includes}"
    INTERFACE_COMPILE_DEFINITIONS "WEBVIEW2_TARGET_VERSION=L\"${webview2_target}\"")

# Static runtime: the programs run from the build folder under Wine and on a bare Windows
# without MinGW's DLLs beside them. GCC 12's libstdc++ defines std::type_info::operator== in
# two of its objects at C++23 (GCC bug 110572), which a static link otherwise refuses.
add_link_options(-static -Wl,--allow-multiple-definition)
# Windows 10 is the oldest system the program supports; the headers then offer its calls.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# Programs of this build run under Wine (tests, and the test discovery while building), with its
# prefix and every folder it writes to (the Recycle Bin lands in the XDG trash of HOME) inside
# the build folder, never in the real home. Set before any target: each takes it when made.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/scripts/wine-run;${PROJECT_BINARY_DIR}/wine-home")

# The product name and version that the program's resources and the installer carry, and the
# publisher, which the installer names only when the manifest has one.
file(READ "${PROJECT_SOURCE_DIR}/app/manifest.json" manifest_text)
string(JSON VERSION GET "${manifest_text}" version)
string(JSON PRODUCT GET "${manifest_text}" product)
string(JSON PUBLISHER ERROR_VARIABLE no_publisher GET "${manifest_text}" publisher)
if(no_publisher)
    set(PUBLISHER "")
endif()
# What the program and the installer say when no WebView2 Runtime is installed, one line.
set(web_view_missing_file "${PROJECT_SOURCE_DIR}/app/win32/web-view-missing.txt")
file(STRINGS "${web_view_missing_file}" RUNTIME_MISSING_TEXT LIMIT_COUNT 1 ENCODING UTF-8)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${web_view_missing_file}")

include(cmake/embed.cmake)

add_subdirectory(platform/base)
add_subdirectory(platform/web)

# The tray icon and the global shortcut of the Windows desktop shell, kept apart from the rest of
# the backend so that their test under Wine builds without it. They use only the portable shell.
add_library(halmo_shell_win32_tray STATIC
    platform/shell/win32/win32.tray.cpp platform/shell/win32/win32.hotkey.cpp)
target_link_libraries(halmo_shell_win32_tray PUBLIC halmo_shell PRIVATE user32 shell32)
add_subdirectory(platform/shell)
add_subdirectory(app)
add_subdirectory(packaging/windows)

if(HALMO_TESTS)
    # GoogleTest from Debian's sources (the googletest package), built here for Windows.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL
                     SYSTEM)
    enable_testing()
    add_subdirectory(tests)
endif()

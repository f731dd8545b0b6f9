# Checks every #include of the sources against the layer rules:
#   platform/base   includes nothing of the project: not web, the shell or the application;
#   platform/web    includes nothing of the shell or the application (base it may);
#   platform/shell  includes nothing of the application (web and base it may);
#   toolkit headers (GTK, GDK, WebKit, D-Bus menu, X11) only in platform/shell/gtk;
#   GIO/GLib only in platform/shell/gtk and in the vault's file code (the trash);
#   no file of platform/shell names the product;
#   the application logic (app/src/lib) sees the shell's API alone: no backend's header and no
#   system header of one (the programs' entry points in app/src/main pick the backend);
#   the vault (app/src/vault) sees neither the application logic nor the shell.
set(toolkit_regex "#[ \t]*include[ \t]*[<\"](gtk/|gdk/|gdkx|webkit|webkit2/|libdbusmenu|X11/|gdk-pixbuf/)")
set(glib_regex "#[ \t]*include[ \t]*[<\"](gio/|glib)")
set(app_regex "#[ \t]*include[ \t]*[<\"](lib/|vault/|app/)")
set(shell_regex "#[ \t]*include[ \t]*[<\"](shell/|gtk[.]hpp|fake/)")
set(web_regex "#[ \t]*include[ \t]*[<\"]web/")

set(failures "")
function(check_files glob_dir rule_regex what)
    file(GLOB_RECURSE files "${ROOT}/${glob_dir}/*.cpp" "${ROOT}/${glob_dir}/*.hpp")
    foreach(f ${files})
        file(STRINGS "${f}" hits REGEX "${rule_regex}")
        if(hits)
            string(APPEND failures "${f}: ${what}: ${hits}\n")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_files(platform/base "${app_regex}" "base includes the application")
check_files(platform/base "${shell_regex}" "base includes the shell")
check_files(platform/base "${web_regex}" "base includes web")
check_files(platform/base "${toolkit_regex}" "base includes a toolkit")
check_files(platform/web "${app_regex}" "web includes the application")
check_files(platform/web "${shell_regex}" "web includes the shell")
check_files(platform/web "${toolkit_regex}" "web includes a toolkit")
check_files(platform/web "${glib_regex}" "web includes GLib")
check_files(platform/shell "${app_regex}" "shell includes the application")
check_files(app "${toolkit_regex}" "application includes a toolkit")
check_files(app/src/lib "${glib_regex}" "application logic includes GLib")
check_files(app/src/vault "#[ \t]*include[ \t]*[<\"](lib/|main/|app/)" "vault includes the application")
check_files(app/src/vault "${shell_regex}" "vault includes the shell")
check_files(app/src/lib "#[ \t]*include[ \t]*[<\"](shell/gtk/|shell/win32/|windows[.]h|dlfcn[.]h)"
            "application logic includes a backend")

# Portable shell files (not the GTK backend) stay free of toolkit headers.
file(GLOB shell_portable "${ROOT}/platform/shell/*.cpp" "${ROOT}/platform/shell/*.hpp"
                         "${ROOT}/platform/shell/fake/*")
foreach(f ${shell_portable})
    file(STRINGS "${f}" hits REGEX "${toolkit_regex}|${glib_regex}")
    if(hits)
        string(APPEND failures "${f}: portable shell includes a toolkit: ${hits}\n")
    endif()
endforeach()

# The shell knows nothing of the product it carries: its names and texts come in through Options.
file(GLOB_RECURSE shell_all "${ROOT}/platform/shell/*.cpp" "${ROOT}/platform/shell/*.hpp")
foreach(f ${shell_all})
    file(STRINGS "${f}" hits REGEX "[Hh][Aa][Ll][Mm][Oo]|할모")
    if(hits)
        string(APPEND failures "${f}: the shell names the product: ${hits}\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "Layer rules broken:\n${failures}")
endif()
message(STATUS "layers: every include points downwards")

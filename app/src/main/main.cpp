// The program's first stage. Every launch runs it, and most launches end in it: a later launch
// (a halmo link, a shortcut bound to `halmo --quick-memo`) claims the single instance, hands its
// arguments to the running copy and ends, with nothing but GIO loaded. Only the running copy
// loads the second stage, the window module with GTK, WebKitGTK and the program itself, which
// takes seconds' worth of libraries a later launch never needs.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "lib/startup.hpp"
#include "shell/gtk/gtk.hpp"
#include "window_main.hpp"

namespace {

// The window module sits at a fixed place relative to the program (beside it in a build tree,
// in the library folder once installed), so that the two always come from the same build.
std::filesystem::path window_module_path() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / WINDOW_MODULE_DIR / WINDOW_MODULE;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);

    // A later launch hands over and ends here, before anything else could fail: it needs no
    // display, no manifest and no usable HALMO_URL, only the running copy.
    auto instance = shell::claim_instance(APP_ID, args);
    if (!instance) {
        halmo::complain(std::string(halmo::startup_failure) + ": " + instance.error().text);
        return halmo::startup_failure_status;
    }
    if (*instance == nullptr) {
        return 0;
    }
    if (!shell::gtk::has_session_bus(**instance)) {
        // Without a session bus every launch becomes a running copy; say so once, since a second
        // copy may now run beside this one.
        halmo::complain("halmo: no D-Bus session bus; single instance cannot be guaranteed");
    }

    const std::filesystem::path module = window_module_path();
    // Never unloaded: the module's code runs until the process ends.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* window_main =
        handle != nullptr
            ? reinterpret_cast<halmo::WindowMain*>(dlsym(handle, halmo::window_main_symbol))
            : nullptr;
    if (window_main == nullptr) {
        const char* why = dlerror();
        halmo::complain(std::string(halmo::startup_failure) + ": " + module.string() + ": " +
                        (why != nullptr ? why : "no window entry"));
        return halmo::startup_failure_status;
    }
    return window_main(**instance, args);
}

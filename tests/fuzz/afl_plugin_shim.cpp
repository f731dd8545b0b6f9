// A stand-in for AFL++'s GCC plugin (afl-gcc-pass.so) for a distribution whose GCC package was
// updated after AFL++ was built against it. GCC refuses such a plugin although only the package
// version inside GCC's configuration text differs; the plugin then stops every compilation. This
// stand-in loads the real plugin and hands it GCC's version with the configuration text the
// plugin was built with, read from gcc-configuration.txt beside this file. scripts/fuzz-ci builds
// it, and only when afl-g++-fast cannot compile a trivial program; afl-cc finds it through
// AFL_PATH, in a folder that links every other AFL++ runtime file to the real one.
//
//   g++ -shared -fPIC -O2 afl_plugin_shim.cpp -o <folder>/afl-gcc-pass.so -ldl
//   HALMO_AFL_REAL_PLUGIN overrides the real plugin's path (default /usr/lib/afl/afl-gcc-pass.so)

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// GCC's plugin version record (gcc-plugin.h), which is all the shim needs of GCC's headers.
struct plugin_gcc_version {
    const char* basever;
    const char* datestamp;
    const char* devphase;
    const char* revision;
    const char* configuration_arguments;
};

extern "C" {

__attribute__((visibility("default"))) int plugin_is_GPL_compatible = 1;

__attribute__((visibility("default"))) int plugin_init(void* info, plugin_gcc_version* version) {
    const char* real = std::getenv("HALMO_AFL_REAL_PLUGIN");
    if (real == nullptr) real = "/usr/lib/afl/afl-gcc-pass.so";
    void* plugin = ::dlopen(real, RTLD_NOW | RTLD_GLOBAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "afl plugin shim: %s\n", ::dlerror());
        return 1;
    }
    using Init = int (*)(void*, plugin_gcc_version*);
    const auto init = reinterpret_cast<Init>(::dlsym(plugin, "plugin_init"));
    if (init == nullptr) {
        std::fprintf(stderr, "afl plugin shim: %s has no plugin_init\n", real);
        return 1;
    }

    // The configuration text lives beside this library.
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&plugin_init), &self) == 0 || self.dli_fname == nullptr) {
        std::fprintf(stderr, "afl plugin shim: cannot find its own folder\n");
        return 1;
    }
    std::string folder = self.dli_fname;
    folder.erase(folder.find_last_of('/') + 1);
    static std::string configuration;
    std::ifstream in(folder + "gcc-configuration.txt");
    if (!std::getline(in, configuration)) {
        std::fprintf(stderr, "afl plugin shim: no %sgcc-configuration.txt\n", folder.c_str());
        return 1;
    }

    plugin_gcc_version adjusted = *version;
    adjusted.configuration_arguments = configuration.c_str();
    return init(info, &adjusted);
}

}  // extern "C"

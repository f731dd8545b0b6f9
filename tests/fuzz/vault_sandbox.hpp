// A real vault for the vault's fuzz targets, made afresh for every input (afl-fuzz forks one
// process per input, and a command may leave files behind):
//
//   <tmp>/config/vault.json   {"path":"<tmp>/vault"}
//   <tmp>/vault/              the vault
//       a.md  sub/b.md  sub/deep/c.md  .hidden.md  .a.md.halmo-tmp
//       in -> sub             ok.md -> a.md          (links that stay inside)
//       out -> ../outside     n.md -> ../outside/secret.md     sib -> ../vault2
//       up -> ..              abs -> /tmp            dangle -> ../outside/none.md
//       loop -> loop                                 (links that lead out, or nowhere)
//   <tmp>/outside/secret.md   <tmp>/vault2/x.md     (what no command may touch)
//   <tmp>/data/               the desktop trash lives here (XDG_DATA_HOME)
//
// snapshot() records everything outside the vault, config and data folders, so a target can
// show that no command changed anything there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "fuzz_check.hpp"
#include "support/snapshot.hpp"
#include "vault/vault.hpp"

namespace fuzz {

namespace fs = std::filesystem;

class VaultSandbox {
public:
    VaultSandbox() {
        std::string pattern = (fs::temp_directory_path() / "halmo-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        m_top = pattern;
        // The trash of files under /tmp is the home trash when both are on one file system;
        // GIO is kept from loading modules that would talk to a session bus.
        ::setenv("XDG_DATA_HOME", (m_top / "data").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::setenv("GIO_USE_VOLUME_MONITOR", "unix", 1);

        fs::create_directories(m_top / "config");
        fs::create_directories(m_top / "data");
        fs::create_directories(vault() / "sub" / "deep");
        fs::create_directories(m_top / "outside");
        fs::create_directories(m_top / "vault2");
        put(vault() / "a.md", "# a\n");
        put(vault() / "sub" / "b.md", "b");
        put(vault() / "sub" / "deep" / "c.md", "c");
        put(vault() / ".hidden.md", "hidden");
        put(vault() / ".a.md.halmo-tmp", "leftover");
        put(m_top / "outside" / "secret.md", "secret");
        put(m_top / "vault2" / "x.md", "sibling");
        link("sub", "in");
        link("a.md", "ok.md");
        link("../outside", "out");
        link("../outside/secret.md", "n.md");
        link("../vault2", "sib");
        link("..", "up");
        link((m_top / "outside").c_str(), "abs");
        link("../outside/none.md", "dangle");
        link("loop", "loop");
        write_config("{\"path\":\"" + vault().string() + "\"}");
        m_before = snapshot();
    }

    ~VaultSandbox() {
        std::error_code ignored;
        fs::remove_all(m_top, ignored);
    }

    VaultSandbox(const VaultSandbox&) = delete;
    VaultSandbox& operator=(const VaultSandbox&) = delete;

    [[nodiscard]] fs::path top() const { return m_top; }
    [[nodiscard]] fs::path vault() const { return m_top / "vault"; }
    [[nodiscard]] fs::path config_dir() const { return m_top / "config"; }

    void write_config(const std::string& bytes) const { put(config_dir() / "vault.json", bytes); }

    // A Host whose folder picker answers with the given result at once.
    [[nodiscard]] halmo::vault::Host host(std::expected<std::optional<std::string>, std::string>
                                              picked = std::optional<std::string>{}) const {
        const fs::path config = config_dir();
        return halmo::vault::Host{
            [config]() -> std::expected<fs::path, std::string> { return config; },
            [picked](
                std::string_view,
                std::function<void(std::expected<std::optional<std::string>, std::string>)> done) {
                done(picked);
            }};
    }

    // Everything under the top folder but the vault, config and data folders: for each entry its
    // kind and its content or link target.
    [[nodiscard]] std::map<std::string, std::string> snapshot() const {
        return test_support::snapshot(m_top, {"vault", "config", "data"});
    }

    // Fails when anything outside the vault changed since the sandbox was made.
    void check_outside_untouched(std::string_view detail) const {
        check(snapshot() == m_before, "nothing outside the vault changes", detail);
    }

private:
    static void put(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        check(static_cast<bool>(out), "a sandbox file can be written");
    }

    void link(const char* target, const char* name) const {
        check(::symlink(target, (vault() / name).c_str()) == 0, "a sandbox link can be made");
    }

    fs::path m_top;
    std::map<std::string, std::string> m_before;
};

}  // namespace fuzz

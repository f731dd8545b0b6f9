// Vault::resolve and the confinement gate on any path text, on a real vault with links that lead
// out of it (see vault_sandbox.hpp). What must hold: no crash; a text the rules admit resolves to
// the canonical root followed by its plain names; the gate refuses it as outside exactly when the
// nearest existing part of it, with every link resolved, lies outside the canonical root; what
// the gate opens lies under the root.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "vault/confine.hpp"
#include "vault_sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using halmo::vault::ErrorKind;

std::optional<std::string> real_path(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// Name by name, so that a sibling such as vault2 is not inside vault.
bool lies_under(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// The plain names of the text, or nullopt when the rules refuse it as a text.
std::optional<std::vector<std::string>> plain_names(std::string_view text) {
    if (text.empty() || text.front() == '/') return std::nullopt;
    for (const char c : text) {
        if (c == '\\' || c == ':' || c == '\0') return std::nullopt;
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    for (bool first = true; start <= text.size(); first = false) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view name = text.substr(start, end - start);
        if (name == "..") return std::nullopt;
        if (name == "." && first) return std::nullopt;
        if (!name.empty() && name != ".") names.emplace_back(name);
        start = end + 1;
    }
    if (names.empty()) return std::nullopt;
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const fuzz::VaultSandbox sandbox;
    const auto root = real_path(sandbox.vault().string());
    fuzz::check(root.has_value(), "the sandbox vault has a canonical form");

    halmo::vault::Vault vault(sandbox.host());
    const auto resolved = vault.resolve(text);
    const auto names = plain_names(text);

    if (!names) {
        fuzz::check(!resolved && resolved.error().kind == ErrorKind::not_allowed,
                    "a text the rules refuse is refused as not allowed", text);
        return 0;
    }

    // The nearest existing part of the joined path, links followed.
    fs::path expected_joined = *root;
    for (const auto& name : *names) expected_joined /= name;
    fs::path existing = expected_joined;
    struct stat info {};
    while (::stat(existing.c_str(), &info) != 0) existing = existing.parent_path();
    const auto canonical = real_path(existing.string());

    fuzz::check(resolved.has_value(), "a text the rules admit resolves", text);
    fuzz::check(resolved->root == *root, "the root is the canonical vault", resolved->root);
    fuzz::check(resolved->names == *names, "the names are the plain names of the text", text);
    const std::string joined = resolved->joined();
    fuzz::check(fs::path(joined) == expected_joined, "the joined path is root and names", joined);
    fuzz::check(lies_under(joined, *root), "the resolved path lies under the root", joined);

    const auto confined = halmo::vault::open_confined(*resolved, halmo::vault::LastName::follow);
    const bool leads_out = canonical && !lies_under(*canonical, *root);
    const bool refused = !confined && confined.error().kind == ErrorKind::outside;
    fuzz::check(refused == leads_out, "the gate refuses as outside exactly a path that leads out",
                text);
    if (confined) {
        const auto opened = real_path("/proc/self/fd/" + std::to_string(confined->entry.get()));
        fuzz::check(opened && lies_under(*opened, *root), "what the gate opens lies under the root",
                    text);
    }
    return 0;
}

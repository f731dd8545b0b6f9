// The Vault itself: what it holds. Its calls are the folder store's (store.cpp), the listing's
// (files.cpp) and the commands' (commands.cpp).
#include "vault/vault.hpp"

#include "vault/confine.hpp"
#include "vault/memory.hpp"

namespace halmo::vault {

Vault::Vault(Host host) : m_host(std::move(host)), m_memory(std::make_unique<Memory>()) {}

Vault::~Vault() = default;

result<std::string> Vault::root(RootCheck* seen) {
    auto opened = open_root(seen);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(opened->root);
}

result<ResolvedPath> Vault::resolve(std::string_view text, RootCheck* seen) {
    auto path = open_root(seen);
    if (!path) return path;
    auto names = split_relative_path(text);
    if (!names) return std::unexpected(std::move(names.error()));
    path->names = std::move(*names);
    return path;
}

FreshTimes& Vault::handed_out() {
    return m_memory->handed_out;
}

}  // namespace halmo::vault

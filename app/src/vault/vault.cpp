// The Vault itself: what it holds. Its calls are the folder store's (store.cpp), the listing's
// (files.cpp) and the commands' (commands.cpp).
#include "vault/vault.hpp"

#include "vault/confine.hpp"
#include "vault/memory.hpp"

namespace halmo::vault {

Vault::Vault(Host host) : m_host(std::move(host)), m_memory(std::make_unique<Memory>()) {}

Vault::~Vault() = default;

result<ResolvedPath> Vault::resolve(std::string_view text, RootCheck* seen) {
    auto root = this->root(seen);
    if (!root) return std::unexpected(std::move(root.error()));
    auto names = split_relative_path(text);
    if (!names) return std::unexpected(std::move(names.error()));
    return ResolvedPath{std::move(*root), std::move(*names)};
}

FreshTimes& Vault::handed_out() {
    return m_memory->handed_out;
}

}  // namespace halmo::vault

// The change watch has no Windows form yet (ReadDirectoryChangesW would be its system call): the
// caller is told so plainly, and the pages then read the listing themselves, as they do after a
// watch that lost changes.
#include "vault/watch.hpp"

namespace halmo::vault {

result<std::unique_ptr<VaultWatch>> watch_vault(std::string /*root*/, WatchSink /*sink*/,
                                                WatchOptions /*options*/) {
    return fail(ErrorKind::facility, "watching a folder is not available on this system");
}

}  // namespace halmo::vault

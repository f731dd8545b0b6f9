// What a Vault remembers between calls. Only the vault's own files see it: store.cpp keeps the
// choice's memos, and the file operations the note times handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vault/fresh_times.hpp"
#include "vault/vault.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <time.h>
#endif

namespace halmo::vault {

#ifndef _WIN32

// A file as one stat() sees it: which file it is, and when and how it last changed.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    explicit FileKey(const struct stat& info)
        : dev(info.st_dev),
          ino(info.st_ino),
          size(info.st_size),
          mtime(info.st_mtim),
          ctime(info.st_ctim) {}
    friend bool operator==(const FileKey& a, const FileKey& b) {
        const auto same = [](const timespec& x, const timespec& y) {
            return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
        };
        return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same(a.mtime, b.mtime) &&
               same(a.ctime, b.ctime);
    }
};

// vault.json as last read, when the read may be remembered (store.cpp says when).
struct ConfigMemo {
    std::string path;
    FileKey key;
    std::optional<std::string> folder;
};

// The canonical form of a stored folder text, with the folder's identity when it was taken.
struct RootMemo {
    std::string folder;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string canonical;
};

struct Vault::Memory {
    std::optional<ConfigMemo> config;
    std::optional<RootMemo> root;
    FreshTimes handed_out;
};

#else

// Windows reads the choice afresh at every call; only the times handed out are kept, which a write
// that names a time does not take there.
struct Vault::Memory {
    FreshTimes handed_out;
};

#endif

}  // namespace halmo::vault

// What a folder holds, for tests that show that nothing changed there: every entry under it by
// its relative path, with its kind and its content or link target. Links are recorded, never
// followed.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>

namespace test_support {

// Entries whose first name is in `skip` are left out, with everything below them.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder,
                                                   const std::set<std::string>& skip = {}) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    std::error_code error;
    auto it = fs::recursive_directory_iterator(folder, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = it->path().lexically_relative(folder);
        if (skip.contains(relative.begin()->string())) {
            if (it.depth() == 0) it.disable_recursion_pending();
            continue;
        }
        std::string what;
        if (it->is_symlink()) {
            what = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            what = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            what = in ? "file " + std::string(std::istreambuf_iterator<char>(in), {})
                      : "file (unreadable)";
        }
        entries[relative.string()] = what;
    }
    if (error) entries["(listing failed)"] = error.message();
    return entries;
}

}  // namespace test_support

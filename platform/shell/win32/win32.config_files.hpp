// The files of the configuration folder that the user edits: a watch on the folder, and the
// editor that opens one.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "base/win32/win32.file.hpp"
#include "shell/shell.hpp"
#include "win32.handle.hpp"

namespace shell::win32 {

// Watches the folder (a change notification: a name made, removed or renamed, a file written)
// on a thread of its own, and hands changed to post once the folder has had no change for a
// short while. The notification names no file, so a change of another file of the folder is one
// too. The folder is made when missing: a folder that does not exist cannot be watched.
class ConfigWatch {
public:
    using Post = std::function<void(std::function<void()>)>;
    static result<std::unique_ptr<ConfigWatch>> create(const std::filesystem::path& folder,
                                                       std::function<void()> changed, Post post);
    ~ConfigWatch();  // stops the thread; a change it posted already may still be told
    ConfigWatch(const ConfigWatch&) = delete;
    ConfigWatch& operator=(const ConfigWatch&) = delete;

private:
    ConfigWatch() = default;
    void run();

    UniqueChangeNotification m_notification;
    base::win32::UniqueHandle m_stop;
    std::function<void()> m_changed;
    Post m_post;
    std::thread m_thread;  // last: starts when everything above is ready
};

// Writes text into the file when there is none under its name (never over one that appears
// meanwhile), the folder made when missing.
[[nodiscard]] result<> write_if_missing(const std::filesystem::path& file, std::string_view text);

// Opens the file with the program the user has for its type, or in Notepad where there is none.
[[nodiscard]] result<> open_in_editor(const std::filesystem::path& file);

}  // namespace shell::win32

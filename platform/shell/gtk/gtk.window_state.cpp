/*
 * Turns a map of window labels to window states into JSON text and back, and replaces a file so
 * that a reader finds either the old content or the new. Parsing is all or nothing: one bad record
 * yields an empty map, so callers never get a partly read set. Writing fills a temporary file
 * beside the target, flushes it, closes it and renames it over the target, while a guard object
 * removes the temporary file on every early return.
 */
#include "gtk.window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

namespace shell::gtk {
namespace {

using nlohmann::json;

// On false, state may be partly filled, so the caller must discard it. Width, height and the four
// flags are required; the position is optional.
bool read_record(const json& value, WindowState& state) {
    if (!value.is_object()) {
        return false;
    }
    const auto integer = [&](const char* key) -> std::optional<int> {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_number_integer()) {
            return std::nullopt;
        }
        // The range is checked on the wide type, so the cast to int cannot lose digits; 1000000
        // passes and 1000001 counts as missing.
        const auto number = it->get<long long>();
        if (number < -1'000'000 || number > 1'000'000) {
            return std::nullopt;
        }
        return static_cast<int>(number);
    };
    const auto flag = [&](const char* key, bool& out) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_boolean()) {
            return false;
        }
        out = it->get<bool>();
        return true;
    };
    const std::optional<int> width = integer("width");
    const std::optional<int> height = integer("height");
    if (!width || !height || *width <= 0 || *height <= 0) {
        return false;
    }
    state.width = *width;
    state.height = *height;
    // A position is written as a pair or not at all.
    const bool has_x = value.contains("x");
    const bool has_y = value.contains("y");
    // A lone x leaves y empty and rejects the record, as does a coordinate that is present but not
    // an integer in range.
    if (has_x || has_y) {
        state.x = integer("x");
        state.y = integer("y");
        if (!state.x || !state.y) {
            return false;
        }
    }
    return flag("maximized", state.maximized) && flag("visible", state.visible) &&
           flag("decorated", state.decorated) && flag("fullscreen", state.fullscreen);
}

// Closes a descriptor and removes the temporary file unless the rename has consumed it.
class TempFile {
public:
    explicit TempFile(std::filesystem::path path) : m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_renamed) {
            ::unlink(m_path.c_str());
        }
    }
    [[nodiscard]] bool open() {
        // O_TRUNC lets a temporary file left by an interrupted run be reused. Mode 0600 gives a
        // newly created file access for its owner only, and the rename carries that mode to the
        // target.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return m_fd >= 0;
    }
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] bool close() {
        const int fd = m_fd;
        // Cleared before closing, so the destructor does not close the same number again, even
        // when close reports an error.
        m_fd = -1;
        return ::close(fd) == 0;
    }
    void renamed() { m_renamed = true; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_renamed = false;
};

// Reads errno, so call it straight after the failing call. In a return statement the text is built
// before the TempFile destructor runs its own system calls.
std::string errno_text(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which the object check below
    // turns into an empty map.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return {};
    }
    WindowStates states;
    for (const auto& [label, value] : document.items()) {
        WindowState state;
        if (!read_record(value, state)) {
            return {};
        }
        states.emplace(label, state);
    }
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    json document = json::object();
    for (const auto& [label, state] : states) {
        json record = json::object();
        // Half a position is left out, since read_record would refuse it and the whole file with
        // it.
        if (state.x && state.y) {
            record["x"] = *state.x;
            record["y"] = *state.y;
        }
        record["width"] = state.width;
        record["height"] = state.height;
        record["maximized"] = state.maximized;
        record["visible"] = state.visible;
        record["decorated"] = state.decorated;
        record["fullscreen"] = state.fullscreen;
        document[label] = std::move(record);
    }
    // Labels come from the program, but a stray byte must not make the whole write throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

result<> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path folder = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected("cannot create " + folder.string() + ": " + error.message());
    }
    std::filesystem::path temp_path = path;
    // For example, state.json gives .state.json.tmp in the same folder, which keeps the rename
    // within one directory.
    temp_path.replace_filename("." + path.filename().string() + ".tmp");
    TempFile temp(temp_path);
    if (!temp.open()) {
        return std::unexpected(errno_text("cannot create", temp_path));
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(temp.fd(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno_text("cannot write", temp_path));
        }
        // A write may take only part of the data: if 4 of 10 bytes go out, the next pass sends the
        // other 6.
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(temp.fd()) != 0 || !temp.close()) {
        return std::unexpected(errno_text("cannot write", temp_path));
    }
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        return std::unexpected(errno_text("cannot replace", path));
    }
    temp.renamed();
    // The rename is durable only once the folder's entry is on disk; a failure to flush the
    // folder leaves the new file in place, so it is not reported.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace shell::gtk

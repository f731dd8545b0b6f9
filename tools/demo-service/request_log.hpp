// The request log: one line per request and per report, written and flushed at once, so that a
// test reading the file sees every line that the service has handled.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace demo {

class RequestLog {
public:
    // An empty path logs to standard error.
    explicit RequestLog(const std::string& path);

    [[nodiscard]] bool ok() const { return m_file != nullptr; }
    void write(std::string_view line);

private:
    struct Closer {
        void operator()(std::FILE* f) const {
            if (f != stderr) std::fclose(f);
        }
    };
    std::unique_ptr<std::FILE, Closer> m_file;
};

// "GET /path?query" with the value of every query pair named "code" replaced by "<redacted>":
// sign-in codes are secrets and must never reach a log.
std::string request_line(std::string_view method, std::string_view path,
                         std::string_view raw_query);

}  // namespace demo

// Hooks for the end-to-end tests, kept apart from the memo app: none of them is part of the
// service that the program stands in front of.
//
//   --inject FILE   the file's script is added to every HTML page (read afresh for each page, so
//                   a test can change it between page loads)
//   POST /report    the body is logged as "REPORT <body>": how an injected script tells the test
//   /frame          a small page that tests embed from another origin (http://localhost:<port>)
//   /slow?ms=N      answers after N milliseconds (at most 60000)
#pragma once

#include <filesystem>
#include <optional>

#include "http.hpp"
#include "request_log.hpp"

namespace demo {

class TestHooks {
public:
    TestHooks(std::optional<std::filesystem::path> inject, RequestLog& log)
        : m_inject(std::move(inject)), m_log(log) {}

    std::optional<Response> handle(const Request& request);
    // Adds the injected script to an HTML response.
    void inject_into(Response& response) const;

private:
    std::optional<std::filesystem::path> m_inject;
    RequestLog& m_log;
};

}  // namespace demo

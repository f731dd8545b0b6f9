// The demo service's view of one HTTP exchange, free of libsoup so that the app and the test
// hooks read as plain functions from a request to a response.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace demo {

struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;  // decoded; the first of repeated names wins
    std::string cookie;                        // the raw Cookie header, or empty
    std::string body;
};

struct Response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned delay_ms = 0;  // answer only after this long (the slow test page)
};

inline Response redirect(std::string location, int status = 303) {
    Response r;
    r.status = status;
    r.body.clear();
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// Escapes text for HTML element content and attribute values.
std::string html_escape(std::string_view text);

}  // namespace demo

#include "test_hooks.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace demo {

std::optional<Response> TestHooks::handle(const Request& request) {
    if (request.path == "/report" && request.method == "POST") {
        m_log.write("REPORT " + request.body);
        Response r;
        r.status = 204;
        r.content_type = "text/plain";
        // Reports come from frames of other origins as well.
        r.headers.emplace_back("Access-Control-Allow-Origin", "*");
        return r;
    }
    if (request.path == "/frame") {
        Response r;
        r.body = R"(<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>frame</title></head>
<body><p id="frame">다른 출처의 프레임</p></body></html>
)";
        return r;
    }
    if (request.path == "/bench/home") {
        // One bare page for every subject of a benchmark, so that what differs between them is
        // the subject, not the page: the memo page does more with the desktop bridge than
        // without it.
        Response r;
        r.body =
            "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\">"
            "<title>bench</title></head><body><p id=\"bench\">벤치마크</p></body></html>\n";
        return r;
    }
    if (request.path == "/slow") {
        Response r;
        unsigned ms = 3000;
        if (const auto it = request.query.find("ms"); it != request.query.end()) {
            const std::string& v = it->second;
            (void)std::from_chars(v.data(), v.data() + v.size(), ms);
        }
        r.delay_ms = ms > 60000 ? 60000 : ms;
        r.body =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>slow</title></head>"
            "<body><p id=\"slow\">늦은 페이지</p></body></html>\n";
        return r;
    }
    return std::nullopt;
}

void TestHooks::inject_into(Response& response) const {
    if (!m_inject || !response.content_type.starts_with("text/html")) return;
    std::ifstream in(*m_inject, std::ios::binary);
    if (!in) return;
    std::ostringstream script;
    script << in.rdbuf();
    const std::string tag = "<script>\n" + script.str() + "\n</script>\n";
    // Before </body>, so that the script runs after the page's own.
    const auto at = response.body.rfind("</body>");
    if (at == std::string::npos)
        response.body += tag;
    else
        response.body.insert(at, tag);
}

}  // namespace demo

#include "lib/route.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>

#include "lib/service.hpp"
#include "web/url.hpp"
#include "web/utf8.hpp"

namespace halmo {
namespace {

// Shared values are cut to this many Unicode scalar values, so that a huge link cannot blow up
// the address of the main window.
constexpr std::size_t max_share_chars = 10000;

// The code points with the Unicode White_Space property (PropList.txt), written out by hand:
// the list is short and has not changed in many Unicode versions.
constexpr char32_t white_space[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t c) {
    return std::find(std::begin(white_space), std::end(white_space), c) != std::end(white_space);
}

struct CutValue {
    std::string_view text;  // at most max_share_chars scalar values
    bool blank = true;      // empty or only white space
};

CutValue cut_share_value(std::string_view value) {
    CutValue cut;
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < value.size() && count < max_share_chars) {
        // The form decoder has replaced every ill-formed sequence already.
        if (!is_white_space(web::next_scalar(value, i))) {
            cut.blank = false;
        }
        ++count;
    }
    cut.text = value.substr(0, i);
    return cut;
}

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::optional<std::string> note_route(std::string_view rest, std::string_view base) {
    if (rest.empty()) {
        return home_route(base);
    }
    // Only characters that need no escaping survive, so the id can be inserted as it is.
    std::string id;
    for (const char c : rest) {
        if (is_ascii_alnum(c) || c == '-') {
            id.push_back(c);
        }
    }
    if (id.empty()) {
        return std::nullopt;
    }
    return std::string(base) + "/home?id=" + id;
}

std::optional<std::string> auth_route(const web::FormPairs& pairs, std::string_view base) {
    const auto code = std::find_if(pairs.begin(), pairs.end(),
                                   [](const auto& pair) { return pair.first == "code"; });
    if (code == pairs.end() || code->second.empty()) {
        return std::nullopt;
    }
    // A code with anything else is refused whole rather than filtered: a filtered code would be
    // a different code, and the service would reject it with a less clear error.
    const bool well_formed = std::all_of(code->second.begin(), code->second.end(), [](char c) {
        return is_ascii_alnum(c) || c == '-' || c == '_';
    });
    if (!well_formed) {
        return std::nullopt;
    }
    return std::string(base) + "/api/auth/desktop/finish?code=" + code->second;
}

std::optional<std::string> share_route(const web::FormPairs& pairs, std::string_view base) {
    auto url = web::parse_url(home_route(base));
    if (!url) {
        return std::nullopt;
    }
    // Appended the way URLSearchParams.append does it: whatever query the address already has
    // is kept, as a list of pairs, and the whole list is serialised again.
    web::FormPairs query = web::form_urlencoded_parse(url->query.value_or(""));
    const std::size_t kept = query.size();
    for (const auto& [name, value] : pairs) {
        if (name == "file") {
            if (value == "1") {
                query.emplace_back("share_file", "1");
            }
            continue;
        }
        const char* in_app = name == "url"     ? "share_url"
                             : name == "text"  ? "share_text"
                             : name == "title" ? "share_title"
                                               : nullptr;
        if (in_app == nullptr) {
            continue;
        }
        const CutValue cut = cut_share_value(value);
        if (!cut.blank) {
            query.emplace_back(in_app, std::string(cut.text));
        }
    }
    if (query.size() == kept) {
        return std::nullopt;
    }
    url->query = web::form_urlencoded_serialize(query);
    return url->href();
}

// A halmo link taken apart: its kind and the rest of its path, still percent-encoded as the
// parser left them.
struct LinkParts {
    web::Url url;
    std::string kind;
    std::string rest;
};

std::optional<LinkParts> link_parts(std::string_view link) {
    auto url = web::parse_url(link);
    if (!url || url->scheme != "halmo") {
        return std::nullopt;
    }
    // halmo://note/abc, halmo:note/abc and halmo:///note/abc all name the same thing: the kind
    // comes from the host when there is one, else from the first segment of the path.
    std::string path = url->pathname();
    path.erase(0, path.find_first_not_of('/'));  // npos: the path is all slashes
    LinkParts parts{.url = std::move(*url), .kind = {}, .rest = {}};
    if (parts.url.host && !parts.url.host->empty()) {
        parts.kind = *parts.url.host;
        parts.rest = std::move(path);
    } else if (const auto slash = path.find('/'); slash != std::string::npos) {
        parts.kind = path.substr(0, slash);
        parts.rest = path.substr(slash + 1);
    } else {
        parts.kind = std::move(path);
    }
    return parts;
}

}  // namespace

std::optional<std::string> route_for_link(std::string_view link, std::string_view base) {
    const std::optional<LinkParts> parts = link_parts(link);
    if (!parts) {
        return std::nullopt;
    }
    const std::string& kind = parts->kind;
    if (kind == "new") {
        return new_memo_route(base);
    }
    if (kind == "note") {
        return note_route(parts->rest, base);
    }
    if (kind == "auth" || kind == "share") {
        const web::FormPairs pairs =
            parts->url.query ? web::form_urlencoded_parse(*parts->url.query) : web::FormPairs{};
        return kind == "auth" ? auth_route(pairs, base) : share_route(pairs, base);
    }
    return home_route(base);
}

bool is_sign_in_return(std::string_view link) {
    const std::optional<LinkParts> parts = link_parts(link);
    return parts && parts->kind == "auth";
}

}  // namespace halmo

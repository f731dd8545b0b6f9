/*
 * Parses text into a Url, writes it back as text and derives origins from it. The parser is a
 * state machine over the cleaned-up input with a single pointer; a state that steps the pointer
 * back hands the current byte to the next state. User info, path, query and fragment are
 * percent-encoded as they are stored, so the serialiser and the getters only join fields. Relative
 * input takes its missing parts from a base that is already parsed. Origins are compared by
 * scheme, host and port, with the scheme's default filled in for a missing port.
 */
#include "url.hpp"

#include "host.hpp"
#include "percent.hpp"

#include <array>
#include <cstddef>

namespace web {
namespace {

// ---------------------------------------------------------------------------------------------
// The basic URL parser.

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 6> special_schemes{{
    {"ftp", 21},
    {"file", 0},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// Being special changes the parsing: a backslash then counts as a slash, and the host is treated
// as a domain or an address instead of an opaque text.
bool is_special_scheme(std::string_view scheme) {
    for (const auto& [name, port] : special_schemes)
        if (name == scheme) return true;
    return false;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// A drive letter counts only as a whole segment: "c:/x" and "c|" match, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}

// Escaped dots count as dots, with the hex letter in either case, so that "%2E%2E" is resolved
// just like "..".
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Drops the last segment, for ".." and for relative references. A file path that consists only of
// a drive letter keeps it, so "/C:/.." stays on that drive, and an empty path is left as it is.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty()) url.path.pop_back();
}

// Removes leading and trailing C0 controls and spaces, and every tab and newline, as the
// parser's first steps require.
std::string preprocess(std::string_view input) {
    // The trimming compares bytes as unsigned; in a signed char, bytes from 0x80 up would be
    // negative and be cut off like controls.
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
    return out;
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Returns the finished url, or nullopt at the first failure. base may be null. The relative and
// relative_slash states use it unchecked, because they are reached only through no_scheme or
// special_relative_or_authority, and the way into each of these makes sure that there is a base.
std::optional<Url> basic_parse(std::string_view raw_input, const Url* base) {
    const std::string input = preprocess(raw_input);
    const auto length = static_cast<std::ptrdiff_t>(input.size());
    Url url;
    State state = State::scheme_start;
    // Holds the text of the part being read. A state that finishes a part empties it for the next
    // one, except that file_host hands a drive letter on to the path state.
    std::string buffer;
    bool at_sign_seen = false;
    // Set between '[' and ']', so that the colons of an IPv6 address do not start a port.
    bool inside_brackets = false;
    bool password_token_seen = false;
    // Mirrors is_special_scheme(url.scheme), so it has to be updated wherever the scheme is set.
    bool special = false;

    // The pointer may step one before the start (the scheme state restarts from the first code
    // point) or sit on the end, which stands for the standard's EOF code point.
    std::ptrdiff_t pointer = 0;
    const auto remaining_starts_with = [&](char c) {
        return pointer + 1 < length && input[static_cast<std::size_t>(pointer + 1)] == c;
    };
    // Valid for a pointer from 0 to length; at the end it gives an empty view.
    const auto rest = [&] {
        return std::string_view(input).substr(static_cast<std::size_t>(pointer));
    };

    for (;;) {
        const bool eof = pointer >= length;
        // A NUL byte in the input gives the same c as the end, so tests that must tell the two
        // apart also look at eof.
        const char c = eof ? '\0' : input[static_cast<std::size_t>(pointer)];
        switch (state) {
            case State::scheme_start:
                if (!eof && is_ascii_alpha(c)) {
                    buffer += ascii_lower(c);
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer;
                }
                break;

            case State::scheme:
                if (!eof && (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += ascii_lower(c);
                } else if (!eof && c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    // Tested before the other special schemes, because file has states of its own
                    // for drive letters and an empty host.
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::path_or_authority;
                        // Steps onto the slash, so that path_or_authority starts with the byte
                        // after it, where a second slash announces an authority.
                        ++pointer;
                    } else {
                        // Text such as "mailto:a@b" has no segments. The path then holds exactly
                        // one string, and the opaque_path state writes to element 0 without a
                        // check.
                        url.opaque_path = true;
                        url.path.assign(1, std::string());
                        state = State::opaque_path;
                    }
                } else {
                    // There is no scheme after all, as in "a/b", so the text is read again from
                    // the start; the -1 becomes 0 at the foot of the loop.
                    buffer.clear();
                    state = State::no_scheme;
                    pointer = -1;
                }
                break;

            case State::no_scheme:
                // Text without a scheme needs a base, and an opaque base has no segments to
                // resolve against, so only a new fragment can be put on it.
                if (!base || (base->opaque_path && c != '#')) return std::nullopt;
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    special = is_special_scheme(url.scheme);
                    url.path = base->path;
                    url.opaque_path = true;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --pointer;
                } else {
                    state = State::file;
                    --pointer;
                }
                break;

            case State::special_relative_or_authority:
                // Two slashes name a new host; anything else is relative to the base although the
                // scheme was written out.
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::relative:
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    // Empty input keeps the base's path and query, '?' replaces the query, and '#'
                    // keeps both and adds a fragment. Other text drops the query and the last
                    // segment: "c" against "/a/b?q" gives "/a/c". The base's fragment is not taken
                    // over in any of these cases.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    } else if (!eof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            case State::relative_slash:
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    // After a single slash the base's user info, host and port stay, and the path
                    // begins anew from the root.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && remaining_starts_with('/'))
                    ++pointer;
                else
                    --pointer;
                break;

            case State::special_authority_ignore_slashes:
                if (eof || (c != '/' && c != '\\')) {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                if (!eof && c == '@') {
                    // Only the last '@' ends the user info. When another one turns up, the one
                    // before it was part of the user info and is put back as "%40": "a@b@h" gives
                    // the user name "a%40b" and the host h.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (const char b : buffer) {
                        // The first ':' ends the user name; later ones belong to the password and
                        // are stored as "%3A".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_into(password_token_seen ? url.password : url.username, b,
                                            EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // The buffer holds one char for each byte read since the last '@', or since
                    // the start of the authority. Going back by its size and one more lets the
                    // host state read that text again, now splitting off the port.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += c;
                }
                break;

            case State::host:
                if (!eof && c == ':' && !inside_brackets) {
                    // A port needs a host before it, whatever the scheme.
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::port;
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    if (special && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;

            case State::port:
                if (!eof && is_ascii_digit(c)) {
                    buffer += c;
                } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        // Leading zeros are allowed in any number, so the value is summed with
                        // a ceiling rather than limited by the count of digits.
                        unsigned long port = 0;
                        for (const char digit : buffer) {
                            port = port * 10 + static_cast<unsigned long>(digit - '0');
                            // Checked after each digit, so port is at most 65535 * 10 + 9 before
                            // it is refused and cannot overflow.
                            if (port > 65535) return std::nullopt;
                        }
                        const auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url.scheme) == value)
                            url.port.reset();
                        else
                            url.port = value;
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::file:
                url.scheme = "file";
                special = true;
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    } else if (!eof) {
                        url.query.reset();
                        // Input that names a drive replaces the base's whole path, drive included;
                        // other input replaces only the last segment.
                        if (!starts_with_windows_drive_letter(rest()))
                            shorten_path(url);
                        else
                            url.path.clear();
                        state = State::path;
                        --pointer;
                    }
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest()) && !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0]))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The buffer is kept: the path state takes it as the first segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return std::nullopt;
                        if (*host == "localhost") host->clear();
                        url.host = std::move(host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query = std::string();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::fragment;
                } else if (!eof) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                if (eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    // A dot segment with no slash after it still names a directory, so an empty
                    // segment is added to keep the final slash: "/a/b/.." and "/a/." both become
                    // "/a/".
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        // Only the first segment of a file path can be a drive. "C|" is stored as
                        // "C:", the form that shorten_path preserves.
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    // '%' is not in this set, so escapes in the input stay as written and are not
                    // encoded twice.
                    percent_encode_into(buffer, c, EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (c == '?' || c == '#') {
                    // Spaces that end an opaque path are dropped, as they are at the end of the
                    // input; otherwise serialising and reparsing would not give the same URL.
                    std::string& opaque = url.path[0];
                    // For a path of nothing but spaces find_last_not_of returns npos, and npos + 1
                    // wraps to 0, which erases everything.
                    opaque.erase(opaque.find_last_not_of(' ') + 1);
                    if (c == '?') {
                        url.query = std::string();
                        state = State::query;
                    } else {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else if (!eof) {
                    percent_encode_into(url.path[0], c, EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (eof || c == '#') {
                    // The two sets differ only in the apostrophe, which becomes "%27" in the query
                    // of a special URL.
                    const EncodeSet set = special ? EncodeSet::special_query : EncodeSet::query;
                    // Each transition into this state sets url.query first, so the dereference is
                    // valid; the fragment state relies on the same rule for url.fragment.
                    for (const char b : buffer) percent_encode_into(*url.query, b, set);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::fragment;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::fragment:
                if (!eof) percent_encode_into(*url.fragment, c, EncodeSet::fragment);
                break;
        }
        if (pointer >= length) break;
        ++pointer;
    }
    return url;
}

// A slash goes before each segment, so no segments give an empty text and one empty segment gives
// "/".
std::string serialize_path(const Url& url) {
    if (url.opaque_path) return url.path.empty() ? std::string() : url.path[0];
    std::string out;
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string serialize(const Url& url, bool exclude_fragment) {
    std::string out = url.scheme;
    out += ':';
    if (url.host) {
        out += "//";
        // A password without a user name is still written, as ":p@".
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) {
                out += ':';
                out += url.password;
            }
            out += '@';
        }
        out += *url.host;
        if (url.port) {
            out += ':';
            out += std::to_string(*url.port);
        }
    }
    if (!url.host && !url.opaque_path && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    out += serialize_path(url);
    if (url.query) {
        out += '?';
        out += *url.query;
    }
    if (!exclude_fragment && url.fragment) {
        out += '#';
        out += *url.fragment;
    }
    return out;
}

// Not the same set as the special schemes: file is missing, so a file URL gets no tuple origin.
bool is_tuple_origin_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public interface.

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string Url::href() const {
    return serialize(*this, false);
}

std::string Url::href_without_fragment() const {
    return serialize(*this, true);
}

std::string Url::protocol() const {
    return scheme + ":";
}

// For a parsed URL the port is absent here when it is the scheme's default.
std::string Url::host_port() const {
    if (!host) return {};
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

// A missing host and an empty one both give an empty text.
std::string Url::hostname() const {
    return host.value_or(std::string());
}

std::string Url::port_text() const {
    return port ? std::to_string(*port) : std::string();
}

std::string Url::pathname() const {
    return serialize_path(*this);
}

// An empty query gives an empty text here, although href() still writes its "?"; hash() treats an
// empty fragment the same way.
std::string Url::search() const {
    if (!query || query->empty()) return {};
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty()) return {};
    return "#" + *fragment;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
    return basic_parse(input, base);
}

// A base that does not parse is a failure even when input is absolute and would not need it. The
// parsed base has to live only for the call, as its parts are copied into the result.
std::optional<Url> parse_url(std::string_view input, std::string_view base) {
    const auto parsed_base = basic_parse(base, nullptr);
    if (!parsed_base) return std::nullopt;
    return basic_parse(input, &*parsed_base);
}

// Port 0 in the table marks a scheme without a default, so "file" gives nullopt just as an unknown
// scheme does.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& [name, port] : special_schemes)
        if (name == scheme && port != 0) return port;
    return std::nullopt;
}

std::string Origin::serialize() const {
    if (opaque) return "null";
    std::string out = scheme + "://" + host;
    // For a scheme without a default port this compares with nullopt, which is never equal, so a
    // port that is set gets written.
    if (port && *port != default_port(scheme)) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

Origin origin_of(const Url& url) {
    if (url.scheme == "blob") {
        // A blob URL carries the URL of its creator in its path; only http and https creators
        // give it a tuple origin.
        const auto inner = basic_parse(serialize_path(url), nullptr);
        // The inner scheme is http or https here, so the recursion ends after one step.
        if (inner && (inner->scheme == "http" || inner->scheme == "https"))
            return origin_of(*inner);
        return Origin{};
    }
    if (!is_tuple_origin_scheme(url.scheme)) return Origin{};
    return Origin{false, url.scheme, url.host.value_or(std::string()), url.port};
}

// An opaque origin matches nothing, not even itself.
bool same_origin(const Origin& a, const Origin& b) {
    if (a.opaque || b.opaque) return false;
    // A port written out as the scheme's default is the same port as none at all, also for
    // origins that were put together by hand rather than taken from a parsed URL.
    const auto effective_port = [](const Origin& o) {
        // For http, a port of 80 and no port both give 80.
        return o.port ? o.port : default_port(o.scheme);
    };
    return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

}  // namespace web

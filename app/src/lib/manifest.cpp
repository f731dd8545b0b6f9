/*
 * Turns the JSON manifest into named permissions and grants, then answers from that structure
 * whether a page may run a command. parse_manifest reads link schemes, permissions and grants in
 * that order, since a grant's permission names are checked against the permissions already read,
 * and it stops at the first error. Remote patterns are reduced to serialised origins during
 * parsing, so allow_command and admitted_origins compare plain strings. No state is kept between
 * calls; the caller owns the Manifest.
 */
#include "lib/manifest.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "lib/resources.hpp"
#include "web/url.hpp"

namespace halmo {
namespace {

using nlohmann::json;
using Error = std::unexpected<std::string>;

// Our shell exposes no built-in commands to pages, so its default set is empty: the name is
// accepted in grants, where the manifest format expects it, and grants nothing.
constexpr std::string_view shell_default = "shell:default";
constexpr std::string_view remote_suffix = "/*";

// Adds the "manifest: " head where an error arises. Callers that pass an error on wrap it in Error
// instead, because a second fail would repeat the head.
Error fail(std::string_view what) {
    return Error("manifest: " + std::string(what));
}

// A missing list is empty where `optional` is set (a permission may only allow or only deny).
std::expected<std::vector<std::string>, std::string> get_strings(const json& object,
                                                                 const char* key,
                                                                 std::string_view where,
                                                                 bool optional = false) {
    const auto it = object.find(key);
    if (it == object.end() && optional) {
        return std::vector<std::string>{};
    }
    const std::string message = std::string(where) + "\"" + key + "\" must be a list of strings";
    // A missing required key ends here, as does a key of the wrong type, even when `optional` is
    // set: that flag excuses absence only.
    if (it == object.end() || !it->is_array()) {
        return fail(message);
    }
    std::vector<std::string> out;
    for (const auto& item : *it) {
        if (!item.is_string()) {
            return fail(message);
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The origin that a remote pattern ("https://host/*") admits, serialised; nullopt when the
// pattern is not of that form or names no tuple origin.
std::optional<std::string> pattern_origin(std::string_view pattern) {
    if (!pattern.ends_with(remote_suffix)) {
        return std::nullopt;
    }
    const auto url = web::parse_url(pattern.substr(0, pattern.size() - remote_suffix.size()));
    if (!url) {
        return std::nullopt;
    }
    const web::Origin origin = web::origin_of(*url);
    // An opaque origin serialises to "null", which names no particular site, so it must not become
    // a grant's origin.
    if (origin.opaque) {
        return std::nullopt;
    }
    return origin.serialize();
}

// Needs manifest.permissions filled beforehand. The index counts from zero, so the second grant is
// reported as "grant 1".
std::expected<Grant, std::string> parse_grant(const json& item, std::size_t index,
                                              const Manifest& manifest) {
    const std::string where = "grant " + std::to_string(index) + ": ";
    if (!item.is_object()) {
        return fail(where + "must be an object");
    }
    Grant grant;
    auto windows = get_strings(item, "windows", where);
    if (!windows) {
        return Error(windows.error());
    }
    grant.windows = std::move(*windows);

    const auto pages = item.find("pages");
    // Each condition tests for end() before using the iterator, and contains comes before [],
    // whose const form requires the key to exist. A string other than "local" falls through to the
    // error.
    if (pages != item.end() && pages->is_string() && *pages == "local") {
        grant.local = true;
    } else if (pages != item.end() && pages->is_object() && pages->contains("remote") &&
               (*pages)["remote"].is_string()) {
        grant.remote_pattern = (*pages)["remote"].get<std::string>();
        auto admitted = pattern_origin(grant.remote_pattern);
        if (!admitted) {
            return fail(where + "remote pattern \"" + grant.remote_pattern +
                        "\" must be an absolute http(s) URL followed by \"/*\"");
        }
        grant.remote_origin = std::move(*admitted);
    } else {
        return fail(where + "\"pages\" must be \"local\" or {\"remote\": pattern}");
    }

    auto permissions = get_strings(item, "permissions", where);
    if (!permissions) {
        return Error(permissions.error());
    }
    // An unknown name has to fail here because allow_command skips names it cannot find: a
    // misspelt permission that holds a deny would otherwise vanish without a word.
    for (const auto& name : *permissions) {
        if (name != shell_default && !manifest.permissions.contains(name)) {
            return fail(where + "unknown permission \"" + name + "\"");
        }
    }
    grant.permissions = std::move(*permissions);
    return grant;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The window label must match first, then the kind of page: a local grant takes only local
// callers, a remote grant only remote ones whose origin equals the stored text exactly.
bool covers(const Grant& grant, std::string_view window_label, std::string_view origin,
            bool local) {
    if (!contains(grant.windows, window_label)) {
        return false;
    }
    if (grant.local) {
        return local;
    }
    if (local || origin == "null") {
        return false;
    }
    // The emptiness test matters for a Grant that did not come from parse_grant: without it, an
    // empty stored origin would equal an empty caller origin.
    return !grant.remote_origin.empty() && grant.remote_origin == origin;
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    json root;
    try {
        // Malformed text, the empty string included, makes the library throw; the catch turns that
        // into the same kind of error value as the checks below.
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        return fail(e.what());
    }
    if (!root.is_object()) {
        return fail("the top level must be an object");
    }

    Manifest manifest;

    const auto links = root.find("links");
    if (links == root.end() || !links->is_object() || !links->contains("desktop") ||
        !(*links)["desktop"].is_object()) {
        return fail("\"links\" must hold a \"desktop\" object");
    }
    auto schemes = get_strings((*links)["desktop"], "schemes", "links.desktop: ");
    if (!schemes) {
        return Error(schemes.error());
    }
    manifest.desktop_schemes = std::move(*schemes);

    const auto permissions = root.find("permissions");
    if (permissions == root.end() || !permissions->is_object()) {
        return fail("\"permissions\" must be an object");
    }
    for (const auto& [name, body] : permissions->items()) {
        const std::string where = "permission \"" + name + "\": ";
        if (!body.is_object()) {
            return fail(where + "must be an object");
        }
        // Either list may be absent and then reads as empty, so a permission holding neither is
        // accepted and has no effect.
        auto allow = get_strings(body, "allow", where, true);
        if (!allow) {
            return Error(allow.error());
        }
        auto deny = get_strings(body, "deny", where, true);
        if (!deny) {
            return Error(deny.error());
        }
        // A parsed JSON object holds each key once, so emplace cannot meet a name already present
        // and drop its lists.
        manifest.permissions.emplace(name, Permission{std::move(*allow), std::move(*deny)});
    }

    const auto grants = root.find("grants");
    if (grants == root.end() || !grants->is_array()) {
        return fail("\"grants\" must be a list");
    }
    for (std::size_t i = 0; i < grants->size(); ++i) {
        auto grant = parse_grant((*grants)[i], i, manifest);
        if (!grant) {
            return Error(grant.error());
        }
        manifest.grants.push_back(std::move(*grant));
    }
    return manifest;
}

std::vector<std::string> admitted_origins(const Manifest& manifest) {
    std::vector<std::string> origins;
    for (const auto& grant : manifest.grants) {
        // Local grants have an empty remote_origin and are passed over. Order is that of first
        // appearance: grants for A, B, A give [A, B].
        if (!grant.remote_origin.empty() && !contains(origins, grant.remote_origin)) {
            origins.push_back(grant.remote_origin);
        }
    }
    return origins;
}

std::string_view embedded_manifest() {
    return res::view(res::manifest_json, res::manifest_json_size);
}

// A deny anywhere among the covering grants wins over any allow, so a grant can be narrowed
// without rewriting the others.
bool allow_command(const Manifest& manifest, std::string_view command,
                   std::string_view window_label, std::string_view origin, bool local) {
    // Refusal is the starting answer, so a caller that no grant covers gets false.
    bool allowed = false;
    for (const auto& grant : manifest.grants) {
        if (!covers(grant, window_label, origin, local)) {
            continue;
        }
        for (const auto& name : grant.permissions) {
            const auto permission = manifest.permissions.find(name);
            if (permission == manifest.permissions.end()) {
                continue;  // shell:default, which grants nothing in our shell
            }
            // A deny ends the search, while an allow is only remembered, because a later grant may
            // still deny. If grant 0 allows a command and grant 1, covering the same page, denies
            // it, `allowed` turns true and the result is still false. Returning at the first allow
            // would make the answer depend on grant order.
            if (contains(permission->second.deny, command)) {
                return false;
            }
            allowed = allowed || contains(permission->second.allow, command);
        }
    }
    return allowed;
}

}  // namespace halmo

#include "gtk.frame_only.hpp"

#include <algorithm>
#include <utility>

#include "base/json.hpp"

BASE_GLIB_GTYPE(WebKitUserContentFilterStore, webkit_user_content_filter_store_get_type);

namespace shell::gtk {
namespace {

constexpr const char* rules_id = "frame-only";

// The characters that a content rule's regular expression treats as syntax.
constexpr std::string_view regex_syntax = R"(\^$.|?*+()[]{})";

std::string literal(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (regex_syntax.find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

bool contains(const std::deque<std::string>& urls, std::string_view url) {
    return std::find(urls.begin(), urls.end(), url) != urls.end();
}

}  // namespace

std::string frame_only_rules(const std::deque<std::string>& urls) {
    std::string json = "[";
    for (const std::string& url : urls) {
        // The engine matches the request's address, which may carry the page's fragment. Two
        // anchored patterns rather than an optional group keep to the plainest regex syntax.
        const std::string_view bare = std::string_view(url).substr(0, url.find('#'));
        for (const std::string& pattern : {"^" + literal(bare) + "$", "^" + literal(bare) + "#"}) {
            if (json.size() > 1) {
                json += ',';
            }
            json += R"({"trigger":{"url-filter":)" + base::json_string(pattern) +
                    R"(,"url-filter-is-case-sensitive":true,"resource-type":["document"],)"
                    R"("load-context":["top-frame"]},"action":{"type":"block"}})";
        }
    }
    return json + "]";
}

struct FrameOnlyRules::Compile {
    std::weak_ptr<FrameOnlyRules*> owner;
    std::deque<std::string> urls;
};

FrameOnlyRules::FrameOnlyRules(WebKitUserContentManager* content,
                               const std::filesystem::path& store)
    : m_content(content),
      m_store(adopt(webkit_user_content_filter_store_new(store.c_str()))),
      m_self(std::make_shared<FrameOnlyRules*>(this)) {}

FrameOnlyRules::~FrameOnlyRules() {
    *m_self = nullptr;
}

void FrameOnlyRules::add(std::string_view url, std::move_only_function<void(bool)> done) {
    if (contains(m_in_force, url)) {
        done(true);
        return;
    }
    m_waiting.push_back({std::string(url), std::move(done)});
    if (!m_compiling) {
        compile();
    }
}

void FrameOnlyRules::compile() {
    auto call = std::make_unique<Compile>();
    call->owner = m_self;
    call->urls = m_in_force;
    for (const Waiter& waiter : m_waiting) {
        if (!contains(call->urls, waiter.url)) {
            call->urls.push_back(waiter.url);
        }
    }
    while (call->urls.size() > kept) {
        call->urls.pop_front();
    }
    const std::string json = frame_only_rules(call->urls);
    gbytes_ptr source(g_bytes_new(json.data(), json.size()));
    m_compiling = true;
    m_covered = m_waiting.size();
    webkit_user_content_filter_store_save(m_store.get(), rules_id, source.get(), nullptr,
                                          &FrameOnlyRules::on_saved, call.release());
}

void FrameOnlyRules::on_saved(GObject* store, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Compile> call(static_cast<Compile*>(data));
    GError* raw = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        as<WebKitUserContentFilterStore>(store), result, &raw);
    const gerror_ptr error(raw);
    const std::shared_ptr<FrameOnlyRules*> owner = call->owner.lock();
    if (owner && *owner != nullptr) {
        (*owner)->saved(filter, call->urls);
    }
    if (filter != nullptr) {
        webkit_user_content_filter_unref(filter);
    }
}

void FrameOnlyRules::saved(WebKitUserContentFilter* filter, const std::deque<std::string>& urls) {
    m_compiling = false;
    if (filter != nullptr) {
        // A filter under the same identifier replaces the one in force.
        webkit_user_content_manager_add_filter(m_content, filter);
        m_in_force = urls;
    }
    // The waiters this compilation was started for hear its outcome (one that the size limit
    // left out, that it failed); later ones wait for the next. The answers run last, since one
    // may end a window and, with it, more of the program.
    std::vector<Waiter> answered;
    for (std::size_t i = 0; i < m_covered && i < m_waiting.size(); ++i) {
        answered.push_back(std::move(m_waiting[i]));
    }
    m_waiting.erase(m_waiting.begin(),
                    m_waiting.begin() + static_cast<std::ptrdiff_t>(answered.size()));
    if (!m_waiting.empty()) {
        compile();
    }
    for (Waiter& waiter : answered) {
        waiter.done(filter != nullptr && contains(urls, waiter.url));
    }
}

}  // namespace shell::gtk

// Addresses that may load only into a frame inside a page, never as a window's own page.
// WebKit's navigation decision does not say which frame asks for an address; its content rules
// do, and they act before the request is sent.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtk.gobject.hpp"

namespace shell::gtk {

// The content rules (WebKit's content-blocker JSON) that stop each address, with or without a
// fragment, from loading as a window's page; a frame inside a page still loads it.
[[nodiscard]] std::string frame_only_rules(const std::deque<std::string>& urls);

class FrameOnlyRules {
public:
    // The rules are compiled into the folder and put in force for every view of the manager.
    FrameOnlyRules(WebKitUserContentManager* content, const std::filesystem::path& store);
    FrameOnlyRules(const FrameOnlyRules&) = delete;
    FrameOnlyRules& operator=(const FrameOnlyRules&) = delete;
    ~FrameOnlyRules();

    // Adds the address; done(true) runs once the rules in force stop it as a page (at once when
    // they already do), done(false) when the rules could not be made.
    void add(std::string_view url, std::move_only_function<void(bool)> done);

    // How many addresses the rules keep; the oldest goes first. The policy sends every one of
    // them out of the program anyway, so a dropped one only costs a fetch for a later load.
    static constexpr std::size_t kept = 64;

private:
    struct Waiter {
        std::string url;
        std::move_only_function<void(bool)> done;
    };
    struct Compile;

    void compile();
    static void on_saved(GObject* store, GAsyncResult* result, gpointer data);
    void saved(WebKitUserContentFilter* filter, const std::deque<std::string>& urls);

    WebKitUserContentManager* m_content;  // the application's, which outlives this
    gobject_ptr<WebKitUserContentFilterStore> m_store;
    std::deque<std::string> m_in_force;  // oldest first
    std::vector<Waiter> m_waiting;
    bool m_compiling = false;
    std::size_t m_covered = 0;  // the first waiters, those the running compilation is for
    // Cleared on destruction, so that a compilation that ends later touches nothing of this.
    std::shared_ptr<FrameOnlyRules*> m_self;
};

}  // namespace shell::gtk

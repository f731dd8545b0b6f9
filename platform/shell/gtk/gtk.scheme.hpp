// The two schemes the program serves itself on its web context: the asset host with the shell's
// own pages, and the command bridge that the page script posts its calls to.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/page_events.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

class SchemeServer {
public:
    // label_of names the window that holds a web view ("" for none of ours). The server must
    // outlive the context it is registered on.
    SchemeServer(App& app, const Options& options,
                 std::function<std::string(WebKitWebView*)> label_of);
    SchemeServer(const SchemeServer&) = delete;
    SchemeServer& operator=(const SchemeServer&) = delete;
    ~SchemeServer() = default;

    // The events for the pages, whose requests arrive through the bridge.
    [[nodiscard]] PageEventHub& events() { return m_events; }

    // Registers both schemes (secure; the bridge CORS-enabled) on the context, and the page
    // script that defines the bridge's page global in every frame on the content manager.
    void serve(WebKitWebContext* context, WebKitUserContentManager* content);

private:
    void handle_asset(WebKitURISchemeRequest* request);
    void handle_ipc(WebKitURISchemeRequest* request);

    App& m_app;
    const Options& m_options;
    std::function<std::string(WebKitWebView*)> m_label_of;
    PageEventHub m_events;
};

}  // namespace shell::gtk

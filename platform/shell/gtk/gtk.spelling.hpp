// Spell checking of text fields, turned on when it is first needed.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "gtk.gobject.hpp"

namespace shell::gtk {

// A user script's one reference (user scripts are boxed, not GObjects).
struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};
using user_script_ptr = base::unique_resource<WebKitUserScript*, UserScriptUnref>;

// The script that watches for the first text field to take the focus in a frame, in an isolated
// world of its own: pages neither see it nor can post its message. It posts once per frame,
// naming nothing, to the handler `handler_name`.
[[nodiscard]] std::string spelling_watch_script(std::string_view handler_name);

// Loading the dictionaries is the dearest step of WebKit's spell checking: the Korean one alone
// takes about a second of the UI thread and tens of megabytes, and WebKit loads them the moment
// the languages are set. So the languages are set only when a field that is checked first takes
// the focus in any window; a program that shows its pages and is never typed in pays nothing.
// One object for the web context, so the dictionaries are loaded once for every window.
class SpellChecking {
public:
    SpellChecking(WebKitWebContext* context, WebKitUserContentManager* content);
    SpellChecking(const SpellChecking&) = delete;
    SpellChecking& operator=(const SpellChecking&) = delete;
    ~SpellChecking();

    // Sets the languages now (also what the first focus does); later calls do nothing.
    void enable();
    [[nodiscard]] bool enabled() const { return m_enabled; }

private:
    static void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* message,
                           SpellChecking* self);
    void stop_watching();

    gobject_ptr<WebKitWebContext> m_context;
    gobject_ptr<WebKitUserContentManager> m_content;
    user_script_ptr m_script;
    gulong m_handler = 0;
    bool m_enabled = false;
};

}  // namespace shell::gtk

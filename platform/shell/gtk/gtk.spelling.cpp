#include "gtk.spelling.hpp"

namespace shell::gtk {
namespace {

// The world and the handler share one neutral name; no page script can reach either.
constexpr const char* world = "spelling";
constexpr const char* handler = "spelling";

// What WebKit checks: text areas, text-like inputs and editable content, each unless the page
// turned checking off for it (the `spellcheck` property says so, inherited values included).
constexpr std::string_view script_head = R"js((() => {
  'use strict';
  const textTypes = new Set(['text', 'search', 'email', 'url', '']);
  const checked = (element) => {
    if (!(element instanceof HTMLElement) || element.spellcheck !== true) return false;
    if (element instanceof HTMLTextAreaElement) return !element.readOnly;
    if (element instanceof HTMLInputElement) {
      return textTypes.has(element.getAttribute('type')?.toLowerCase() ?? '') && !element.readOnly;
    }
    return element.isContentEditable;
  };
  const onFocus = (event) => {
    if (!checked(event.target)) return;
    document.removeEventListener('focusin', onFocus, true);
    // Gone once another frame has turned checking on.
    const channel = window.webkit?.messageHandlers?.[)js";
constexpr std::string_view script_tail = R"js(];
    if (channel !== undefined) channel.postMessage('');
  };
  document.addEventListener('focusin', onFocus, true);
})();)js";

}  // namespace

std::string spelling_watch_script(std::string_view handler_name) {
    std::string script(script_head);
    script += '\'';
    script += handler_name;
    script += '\'';
    script += script_tail;
    return script;
}

SpellChecking::SpellChecking(WebKitWebContext* context, WebKitUserContentManager* content)
    : m_context(retain(context)), m_content(retain(content)) {
    // Connected before the handler is registered, so that no message falls between the two.
    const std::string signal = std::string("script-message-received::") + handler;
    m_handler = connect(content, signal.c_str(), &on_message, this);
    if (webkit_user_content_manager_register_script_message_handler_in_world(content, handler,
                                                                             world) == FALSE) {
        // Without the channel nothing would ever turn checking on: do it now instead.
        enable();
        return;
    }
    const std::string source = spelling_watch_script(handler);
    m_script.reset(webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, m_script.get());
}

SpellChecking::~SpellChecking() {
    stop_watching();
}

void SpellChecking::enable() {
    if (m_enabled) {
        return;
    }
    m_enabled = true;
    stop_watching();
    // The desktop's dictionaries (enchant: hunspell's) for the service's two languages; WebKit
    // leaves out a language whose dictionary is not installed.
    webkit_web_context_set_spell_checking_enabled(m_context.get(), TRUE);
    const gchar* const languages[] = {"ko_KR", "en_US", nullptr};
    webkit_web_context_set_spell_checking_languages(m_context.get(), languages);
}

void SpellChecking::on_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                               SpellChecking* self) {
    self->enable();
}

void SpellChecking::stop_watching() {
    if (m_script != nullptr) {
        webkit_user_content_manager_remove_script(m_content.get(), m_script.get());
        m_script.reset();
        webkit_user_content_manager_unregister_script_message_handler_in_world(m_content.get(),
                                                                               handler, world);
    }
    if (m_handler != 0) {
        g_signal_handler_disconnect(m_content.get(), m_handler);
        m_handler = 0;
    }
}

}  // namespace shell::gtk

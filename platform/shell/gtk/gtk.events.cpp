// The backend's side of the events for the pages: tasks from other threads, and delivery.
#include <glib.h>

#include <functional>
#include <memory>

#include "gtk.internal.hpp"

namespace shell::gtk {

void GtkShellApp::post(std::function<void()> task) {
    // g_idle_add is safe from any thread and runs the tasks on the default main context, which
    // is the event loop's.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShellApp::emit_event(std::string_view name, std::string detail_json) {
    m_schemes->events().emit(name, std::move(detail_json));
}

}  // namespace shell::gtk

/*
 * Drives WebKit's find controller from a search field and shows the outcome as a position and a
 * total. A change of the text starts a count and a search together; the controller answers through
 * signals, whose handlers fill in m_total and m_current and redraw the label. Enter then steps
 * through the matches and Escape closes the bar. The signals carry no position, so it is tracked
 * here by repeating each step with the same wrap-around. Zero in m_current means that no match has
 * been reached yet, which lets the count and the first hit arrive in either order.
 */
#include "gtk.find_bar.hpp"

#include <gdk/gdkkeysyms.h>

#include "gtk.internal.hpp"

BASE_GLIB_GTYPE(GtkEntry, gtk_entry_get_type);
BASE_GLIB_GTYPE(GtkLabel, gtk_label_get_type);
BASE_GLIB_GTYPE(GtkEditable, gtk_editable_get_type);

namespace shell::gtk {
namespace {

// Case does not matter, as in a browser's find, and the search goes round the page's end.
constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// WebKit counts and highlights at most this many matches.
constexpr guint max_matches = 1000;

}  // namespace

std::string find_count_text(const std::string& query, unsigned current, unsigned total) {
    if (query.empty()) {
        return {};
    }
    // The total alone decides: a position of 1 set before the count has arrived still reads "0/0".
    if (total == 0) {
        return "0/0";
    }
    return std::to_string(current) + "/" + std::to_string(total);
}

// With 5 matches, a step back from 1 gives 5 and a step forward from 5 gives 1. From 0, no match
// reached yet, forward gives 1 and back gives the last.
unsigned step_match(unsigned current, unsigned total, bool backwards) {
    if (total == 0) {
        return 0;
    }
    if (backwards) {
        return current <= 1 ? total : current - 1;
    }
    return current >= total ? 1 : current + 1;
}

FindBar::FindBar(GtkOverlay* overlay, WebKitWebView* view)
    : m_view(view), m_controller(webkit_web_view_get_find_controller(view)) {
    m_entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(as<GtkEntry>(m_entry), 24);
    m_count = gtk_label_new("");
    gtk_label_set_width_chars(as<GtkLabel>(m_count), 7);
    gtk_label_set_xalign(as<GtkLabel>(m_count), 1.0F);

    m_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_container_add(as<GtkContainer>(m_bar), m_entry);
    gtk_container_add(as<GtkContainer>(m_bar), m_count);
    gtk_container_set_border_width(as<GtkContainer>(m_bar), 6);
    // The theme's look of a popover keeps the bar legible over any page.
    gtk_style_context_add_class(gtk_widget_get_style_context(m_bar), "background");
    gtk_style_context_add_class(gtk_widget_get_style_context(m_bar), "frame");
    gtk_widget_set_halign(m_bar, GTK_ALIGN_END);
    gtk_widget_set_valign(m_bar, GTK_ALIGN_START);
    gtk_widget_set_margin_end(m_bar, 16);
    gtk_widget_set_margin_top(m_bar, 8);
    // The order matters: show_all makes the children visible and would do nothing once no-show-all
    // is set. That flag then keeps a show_all on the window from revealing the hidden bar.
    gtk_widget_show_all(m_bar);
    gtk_widget_set_no_show_all(m_bar, TRUE);
    gtk_widget_hide(m_bar);
    gtk_overlay_add_overlay(overlay, m_bar);

    connect(m_entry, "search-changed", &on_changed, this);
    connect(m_entry, "key-press-event", &on_key, this);
    connect(m_controller, "counted-matches", &on_counted, this);
    connect(m_controller, "found-text", &on_found, this);
    connect(m_controller, "failed-to-find-text", &on_failed, this);
}

// The handlers are found by their data pointer, this bar. The controller and the entry are held as
// plain pointers, so both must still exist here.
FindBar::~FindBar() {
    g_signal_handlers_disconnect_matched(m_controller, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
    g_signal_handlers_disconnect_matched(m_entry, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
}

void FindBar::open() {
    gtk_widget_show(m_bar);
    gtk_widget_grab_focus(m_entry);
    gtk_editable_select_region(as<GtkEditable>(m_entry), 0, -1);
}

void FindBar::close() {
    // Closing a bar that is already hidden must not move the focus to the page.
    if (!gtk_widget_get_visible(m_bar)) {
        return;
    }
    webkit_find_controller_search_finish(m_controller);
    gtk_widget_hide(m_bar);
    gtk_widget_grab_focus(as<GtkWidget>(m_view));
}

void FindBar::search() {
    m_query = gtk_entry_get_text(as<GtkEntry>(m_entry));
    // Reset before the new search, because the handlers take a zero position as leave to set it to
    // 1.
    m_current = 0;
    m_total = 0;
    if (m_query.empty()) {
        webkit_find_controller_search_finish(m_controller);
        // No search runs for an empty field, so no signal would come to clear the label.
        show_count();
        return;
    }
    webkit_find_controller_count_matches(m_controller, m_query.c_str(), find_options, max_matches);
    webkit_find_controller_search(m_controller, m_query.c_str(), find_options, max_matches);
}

void FindBar::step(bool backwards) {
    if (m_query.empty()) {
        return;
    }
    if (backwards) {
        webkit_find_controller_search_previous(m_controller);
    } else {
        webkit_find_controller_search_next(m_controller);
    }
    // The position moves here, since on_found leaves one that is not zero alone.
    m_current = step_match(m_current, m_total, backwards);
    show_count();
}

void FindBar::show_count() {
    gtk_label_set_text(as<GtkLabel>(m_count), find_count_text(m_query, m_current, m_total).c_str());
}

void FindBar::on_changed(GtkSearchEntry*, FindBar* self) {
    self->search();
}

gboolean FindBar::on_key(GtkWidget*, GdkEventKey* event, FindBar* self) {
    switch (event->keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            self->step((event->state & GDK_SHIFT_MASK) != 0);
            // TRUE keeps the key from the entry's own handling; other keys get FALSE and are typed
            // as usual.
            return TRUE;
        case GDK_KEY_Escape:
            self->close();
            return TRUE;
        default:
            return FALSE;
    }
}

void FindBar::on_counted(WebKitFindController*, guint count, FindBar* self) {
    self->m_total = count;
    // The first search lands on the first match; the count may arrive after it.
    if (self->m_current == 0 && count > 0) {
        self->m_current = 1;
    }
    self->show_count();
}

void FindBar::on_found(WebKitFindController*, guint, FindBar* self) {
    if (self->m_current == 0) {
        self->m_current = 1;
    }
    self->show_count();
}

void FindBar::on_failed(WebKitFindController*, FindBar* self) {
    self->m_current = 0;
    self->m_total = 0;
    self->show_count();
}

}  // namespace shell::gtk

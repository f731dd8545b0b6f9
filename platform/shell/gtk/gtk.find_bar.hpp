// The find bar of a window that shows whole pages: a small search field over the page's top
// right corner that finds text in the page and counts the matches.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// What the bar shows beside the field: "current/total", or "0/0" when nothing matches; empty
// while the field is empty.
[[nodiscard]] std::string find_count_text(const std::string& query, unsigned current,
                                          unsigned total);

// The current match after a step forward or back through `total` matches, wrapping around as the
// search itself does; 0 when there is none.
[[nodiscard]] unsigned step_match(unsigned current, unsigned total, bool backwards);

class FindBar {
public:
    // Puts the bar over the view inside the overlay; hidden until opened.
    FindBar(GtkOverlay* overlay, WebKitWebView* view);
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;
    ~FindBar();

    // Shows the bar with the focus in its field, the last search selected for typing over.
    void open();
    // Hides the bar, clears the highlights and gives the focus back to the page.
    void close();

private:
    static void on_changed(GtkSearchEntry* entry, FindBar* self);
    static gboolean on_key(GtkWidget* entry, GdkEventKey* event, FindBar* self);
    static void on_counted(WebKitFindController* controller, guint count, FindBar* self);
    static void on_found(WebKitFindController* controller, guint count, FindBar* self);
    static void on_failed(WebKitFindController* controller, FindBar* self);

    void search();
    void step(bool backwards);
    void show_count();

    WebKitWebView* m_view;
    WebKitFindController* m_controller;  // the view's
    GtkWidget* m_bar;                    // owned by the overlay
    GtkWidget* m_entry;
    GtkWidget* m_count;
    std::string m_query;
    unsigned m_current = 0;
    unsigned m_total = 0;
};

}  // namespace shell::gtk

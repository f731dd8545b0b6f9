// The tray icon on a private session bus, seen through a stand-in watcher and panel.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "shell/gtk/gtk.sni_tray.hpp"
#include "sni_host.hpp"

namespace {

using base::glib::gvariant_ptr;
using halmo_test::ItemAddress;
using halmo_test::MenuNode;
using halmo_test::SniHost;
using shell::TrayEvent;
using shell::gtk::SniTray;

// One private bus for the whole process: the menu library always goes to the session bus, so
// the session bus address must point at the private one before anything connects.
class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override {
        m_bus.reset(g_test_dbus_new(G_TEST_DBUS_NONE));
        g_test_dbus_up(m_bus.get());
    }
    void TearDown() override { g_test_dbus_stop(m_bus.get()); }
    [[nodiscard]] std::string address() const { return g_test_dbus_get_bus_address(m_bus.get()); }

private:
    base::glib::gobject_ptr<GTestDBus> m_bus;
};

PrivateBus* private_bus =
    static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

std::vector<shell::MenuEntry> halmo_menu() {
    return {{"open", "할모 열기", false},
            {"new", "새 메모", false},
            {"quick", "빠른 메모 (Ctrl+Shift+Space)", false},
            {"", "", true},
            {"quit", "종료", false}};
}

// A solid image whose colour bytes all differ, so a pixmap in the wrong byte order shows.
base::glib::gobject_ptr<GdkPixbuf> solid_icon(int width, int height) {
    base::glib::gobject_ptr<GdkPixbuf> pixbuf{
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height)};
    gdk_pixbuf_fill(pixbuf.get(), 0x112233ffU);
    return pixbuf;
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        ASSERT_TRUE(m_bus);
        auto host = SniHost::connect(private_bus->address());
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
    }

    void TearDown() override {
        m_tray.reset();
        m_host.reset();
        // Let the bus see the names go before the next test takes them again.
        halmo_test::pump_for(std::chrono::milliseconds(20));
    }

    shell::TrayDesc desc() {
        shell::TrayDesc desc;
        desc.id = "halmo";
        desc.tooltip = "할모";
        desc.menu = halmo_menu();
        desc.on_menu = [this](const std::string& id) { m_menu_ids.push_back(id); };
        desc.on_event = [this](const TrayEvent& event) { m_events.push_back(event); };
        return desc;
    }

    void make_tray(GdkPixbuf* icon = nullptr) { make_tray(desc(), icon); }
    void make_tray(shell::TrayDesc tray_desc, GdkPixbuf* icon) {
        auto tray = SniTray::create(m_bus.get(), std::move(tray_desc), icon);
        ASSERT_TRUE(tray) << tray.error().text;
        m_tray = std::move(*tray);
    }

    // Starts the watcher, creates the tray and waits for it to register.
    ItemAddress registered_tray(GdkPixbuf* icon = nullptr) {
        EXPECT_TRUE(m_host->start_watcher());
        make_tray(icon);
        EXPECT_TRUE(m_host->wait_for_registrations(1));
        return m_host->registrations().empty() ? ItemAddress{} : m_host->registrations().back();
    }

    // The item's menu, once it is on the bus (it follows the item by a moment); empty if it
    // never comes.
    std::vector<MenuNode> published_menu(const ItemAddress& item) {
        std::vector<MenuNode> entries;
        EXPECT_TRUE(halmo_test::pump_until([&] {
            auto menu = m_host->menu(item);
            if (menu) {
                entries = std::move(*menu);
            }
            return menu.has_value();
        }));
        return entries;
    }

    base::glib::gobject_ptr<GDBusConnection> m_bus;
    std::unique_ptr<SniHost> m_host;
    std::unique_ptr<SniTray> m_tray;
    std::vector<std::string> m_menu_ids;
    std::vector<TrayEvent> m_events;
};

// The item registers under its own name, which belongs to the tray's connection.
TEST_F(TrayTest, RegistersWithWatcherPresentAtStart) {
    const ItemAddress item = registered_tray();
    EXPECT_EQ(item.sender, g_dbus_connection_get_unique_name(m_bus.get()));
    EXPECT_TRUE(item.service.starts_with("org.kde.StatusNotifierItem-")) << item.service;
    EXPECT_EQ(item.path, "/StatusNotifierItem");
    const auto owned = m_host->name_has_owner(item.service);
    ASSERT_TRUE(owned) << owned.error();
    EXPECT_TRUE(*owned);
    EXPECT_EQ(m_host->registrations().size(), 1U);
}

// A panel that starts after the program, or restarts, still gets the item.
TEST_F(TrayTest, RegistersWithEveryWatcherThatAppears) {
    make_tray();
    halmo_test::pump_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(m_host->registrations().empty());

    ASSERT_TRUE(m_host->start_watcher());
    ASSERT_TRUE(m_host->wait_for_registrations(1));
    m_host->stop_watcher();
    ASSERT_TRUE(m_host->start_watcher());
    ASSERT_TRUE(m_host->wait_for_registrations(2));
    EXPECT_EQ(m_host->registrations()[0].service, m_host->registrations()[1].service);
}

// What a panel reads to draw the icon and its tooltip.
TEST_F(TrayTest, ExposesItemProperties) {
    const ItemAddress item = registered_tray();
    const std::vector<std::pair<std::string, std::string>> strings{
        {"Id", "halmo"},      {"Title", "할모"},
        {"Status", "Active"}, {"Category", "ApplicationStatus"},
        {"IconName", ""},
    };
    for (const auto& [name, expected] : strings) {
        const auto value = m_host->string_property(item, name);
        ASSERT_TRUE(value) << name << ": " << value.error();
        EXPECT_EQ(*value, expected) << name;
    }

    const auto is_menu = m_host->property(item, "ItemIsMenu");
    ASSERT_TRUE(is_menu) << is_menu.error();
    ASSERT_TRUE(g_variant_is_of_type(is_menu->get(), G_VARIANT_TYPE_BOOLEAN));
    EXPECT_FALSE(g_variant_get_boolean(is_menu->get()));

    const auto tooltip = m_host->property(item, "ToolTip");
    ASSERT_TRUE(tooltip) << tooltip.error();
    ASSERT_TRUE(g_variant_is_of_type(tooltip->get(), G_VARIANT_TYPE("(sa(iiay)ss)")));
    const gchar* title = nullptr;
    g_variant_get_child(tooltip->get(), 2, "&s", &title);
    EXPECT_STREQ(title, "할모");

    // Without an image the item offers no pixmaps rather than broken ones.
    const auto pixmaps = m_host->property(item, "IconPixmap");
    ASSERT_TRUE(pixmaps) << pixmaps.error();
    ASSERT_TRUE(g_variant_is_of_type(pixmaps->get(), G_VARIANT_TYPE("a(iiay)")));
    EXPECT_EQ(g_variant_n_children(pixmaps->get()), 0U);
}

// Pixmaps come in the usual panel sizes, as ARGB in network byte order, the image's shape kept.
TEST_F(TrayTest, IconPixmapsAreArgbInNetworkOrder) {
    struct Case {
        int width, height;
        std::set<std::pair<int, int>> sizes;
    };
    const std::vector<Case> cases{
        {128, 128, {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}},
        {64, 32, {{16, 8}, {22, 11}, {24, 12}, {32, 16}, {48, 24}, {64, 32}}},
    };
    ASSERT_TRUE(m_host->start_watcher());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto icon = solid_icon(c.width, c.height);
        const std::size_t before = m_host->registrations().size();
        m_tray.reset();
        make_tray(icon.get());
        ASSERT_TRUE(m_host->wait_for_registrations(before + 1));
        const auto pixmaps = m_host->property(m_host->registrations().back(), "IconPixmap");
        ASSERT_TRUE(pixmaps) << pixmaps.error();

        std::set<std::pair<int, int>> sizes;
        GVariantIter iter;
        g_variant_iter_init(&iter, pixmaps->get());
        gint32 width = 0;
        gint32 height = 0;
        GVariant* raw_data = nullptr;
        while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &raw_data)) {
            const base::glib::gvariant_ptr data{raw_data};
            sizes.emplace(width, height);
            gsize length = 0;
            const auto* bytes =
                static_cast<const guchar*>(g_variant_get_fixed_array(data.get(), &length, 1));
            ASSERT_EQ(length, static_cast<gsize>(width) * static_cast<gsize>(height) * 4);
            const guchar argb[] = {0xff, 0x11, 0x22, 0x33};
            EXPECT_EQ(std::memcmp(bytes, argb, 4), 0) << "first pixel";
            EXPECT_EQ(std::memcmp(bytes + length - 4, argb, 4), 0) << "last pixel";
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

// The menu as a panel shows it: five plain entries in order, the fourth a separator.
TEST_F(TrayTest, MenuLayoutHasTheEntriesInOrder) {
    const ItemAddress item = registered_tray();
    const std::vector<MenuNode> entries = published_menu(item);
    ASSERT_EQ(entries.size(), 5U);
    const std::vector<std::string> labels{"할모 열기", "새 메모", "빠른 메모 (Ctrl+Shift+Space)",
                                          "", "종료"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const MenuNode& entry = entries[i];
        EXPECT_EQ(entry.type, i == 3 ? "separator" : "standard");
        EXPECT_EQ(entry.label, labels[i]);
        EXPECT_TRUE(entry.enabled);
        EXPECT_TRUE(entry.visible);
        EXPECT_TRUE(entry.children.empty());
        for (const std::string& name : entry.property_names) {
            EXPECT_NE(name, "shortcut") << "entries bind no keys";
            EXPECT_NE(name, "toggle-type");
            EXPECT_NE(name, "icon-name");
            EXPECT_NE(name, "children-display");
        }
    }
}

// An underscore in a label is shown as itself, not taken as an access key.
TEST_F(TrayTest, MenuLabelsHaveNoAccessKeys) {
    ASSERT_TRUE(m_host->start_watcher());
    shell::TrayDesc tray_desc = desc();
    tray_desc.menu = {{"a", "save_as", false}};
    make_tray(std::move(tray_desc), nullptr);
    ASSERT_TRUE(m_host->wait_for_registrations(1));
    std::vector<MenuNode> entries;
    ASSERT_TRUE(halmo_test::pump_until([&] {
        auto menu = m_host->menu(m_host->registrations().back());
        if (menu) {
            entries = std::move(*menu);
        }
        return menu.has_value();
    }));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].label, "save__as");
}

// Activate (a left click) and SecondaryActivate (a middle click) reach the program as the
// icon's two actions, in order; scrolling and the context menu, which the host handles, do not.
TEST_F(TrayTest, TheIconsTwoActionsReachTheProgram) {
    const ItemAddress item = registered_tray();
    ASSERT_TRUE(m_host->call(item, "Scroll", g_variant_new("(is)", 120, "vertical")));
    ASSERT_TRUE(m_host->call(item, "ContextMenu", g_variant_new("(ii)", 10, 10)));
    halmo_test::pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_events.empty());

    ASSERT_TRUE(m_host->call(item, "Activate", g_variant_new("(ii)", 10, 10)));
    ASSERT_TRUE(m_host->call(item, "SecondaryActivate", g_variant_new("(ii)", 10, 10)));
    ASSERT_TRUE(halmo_test::pump_until([&] { return m_events.size() >= 2; }));
    halmo_test::pump_for(std::chrono::milliseconds(50));
    ASSERT_EQ(m_events.size(), 2U);
    EXPECT_EQ(m_events[0].kind, TrayEvent::Kind::activate);
    EXPECT_EQ(m_events[1].kind, TrayEvent::Kind::secondary_activate);
    EXPECT_TRUE(m_menu_ids.empty());
}

// Choosing an entry hands its identifier to the menu handler; the separator hands nothing.
TEST_F(TrayTest, MenuClicksReachTheHandler) {
    const ItemAddress item = registered_tray();
    const std::vector<MenuNode> entries = published_menu(item);
    ASSERT_EQ(entries.size(), 5U);

    // Out of order, to show each id follows its own entry.
    for (const std::size_t position : {4U, 0U, 2U, 1U, 3U}) {
        ASSERT_TRUE(m_host->click_menu(item, entries[position].id));
    }
    ASSERT_TRUE(halmo_test::pump_until([&] { return m_menu_ids.size() >= 4; }));
    halmo_test::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_menu_ids, (std::vector<std::string>{"quit", "open", "quick", "new"}));
    EXPECT_TRUE(m_events.empty());
}

// A new label for an item reaches the host that reads the menu (the program names the shortcut
// in force); the other entries, and the item's choice, are as they were, and an id that names
// no item (or the separator) changes nothing.
TEST_F(TrayTest, ANewLabelReachesTheHostAndTheItemStillChoosesItself) {
    const ItemAddress item = registered_tray();
    ASSERT_EQ(published_menu(item).size(), 5U);
    EXPECT_TRUE(m_tray->set_label("quick", "빠른 메모 (Ctrl+Alt+M_2)"));
    EXPECT_FALSE(m_tray->set_label("nothing", "x"));
    EXPECT_FALSE(m_tray->set_label("", "x"));
    std::vector<MenuNode> entries;
    ASSERT_TRUE(halmo_test::pump_until([&] {
        entries = published_menu(item);
        return entries.size() == 5U && entries[2].label != "빠른 메모 (Ctrl+Shift+Space)";
    }));
    const std::vector<std::string> labels{"할모 열기", "새 메모", "빠른 메모 (Ctrl+Alt+M__2)", "",
                                          "종료"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].label, labels[i]) << i;
    }
    EXPECT_EQ(entries[3].type, "separator");
    ASSERT_TRUE(m_host->click_menu(item, entries[2].id));
    ASSERT_TRUE(halmo_test::pump_until([&] { return !m_menu_ids.empty(); }));
    EXPECT_EQ(m_menu_ids, std::vector<std::string>{"quick"});
}

// Destroying the tray takes the item, its name and its menu off the bus; a new one can follow.
TEST_F(TrayTest, DestructionUnexportsEverything) {
    const ItemAddress item = registered_tray();
    ASSERT_TRUE(halmo_test::pump_until([&] { return m_host->menu(item).has_value(); }));
    const auto menu_path = m_host->property(item, "Menu");
    ASSERT_TRUE(menu_path);
    const std::string unique = item.sender;
    const std::string path = g_variant_get_string(menu_path->get(), nullptr);

    m_tray.reset();
    ASSERT_TRUE(halmo_test::pump_until([&] {
        const auto owned = m_host->name_has_owner(item.service);
        return owned && !*owned;
    }));
    ItemAddress by_unique = item;
    by_unique.bus_name = unique;
    EXPECT_FALSE(m_host->property(by_unique, "Id"));
    const char* const no_filter[] = {nullptr};
    EXPECT_FALSE(m_host->call_raw(unique, path, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, no_filter), nullptr));

    make_tray();
    ASSERT_TRUE(m_host->wait_for_registrations(2));
    const auto id = m_host->string_property(m_host->registrations().back(), "Id");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, "halmo");
}

// Without a usable session bus there is no tray, and the program is told that the desktop lacks
// it rather than that something went wrong, with the text it has always had.
TEST_F(TrayTest, NoSessionBusLeavesTheTrayUnavailable) {
    GError* raw = nullptr;
    const base::glib::gobject_ptr<GDBusConnection> closed{g_dbus_connection_new_for_address_sync(
        private_bus->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw)};
    const base::glib::gerror_ptr error{raw};
    ASSERT_TRUE(closed) << (error ? error->message : "");
    ASSERT_TRUE(g_dbus_connection_close_sync(closed.get(), nullptr, nullptr));

    const struct {
        const char* name;
        GDBusConnection* bus;
    } cases[] = {{"no connection", nullptr}, {"a closed connection", closed.get()}};
    for (const auto& tried : cases) {
        SCOPED_TRACE(tried.name);
        const auto tray = SniTray::create(tried.bus, desc(), nullptr);
        ASSERT_FALSE(tray);
        EXPECT_EQ(tray.error().kind, shell::Error::Kind::unavailable);
        EXPECT_EQ(tray.error().text, "no session bus for the tray icon");
    }
}

}  // namespace

// The tray icon of the real program, seen by a stand-in panel on the session's bus: what it
// registers, its menu, and what Activate and the menu items do to the windows and the process.
#include <gmock/gmock.h>

#include <csignal>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "sni_host.hpp"

namespace e2e {
namespace {

using halmo_test::ItemAddress;
using halmo_test::MenuNode;
using halmo_test::SniHost;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr std::string_view quick_label = "빠른 메모 (Ctrl+Shift+Space)";

class TrayTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        auto connected = SniHost::connect(session->bus_address());
        ASSERT_TRUE(connected) << connected.error();
        host = std::move(*connected);
    }
    void TearDown() override {
        host.reset();  // before the bus goes away with the session
        DesktopTest::TearDown();
    }

    // Waits for the program's item to register and returns where it lives.
    std::optional<ItemAddress> wait_for_item() {
        if (!host->wait_for_registrations(1, 30s)) return std::nullopt;
        return host->registrations().front();
    }

    // The menu entry id with that label, or -1.
    int entry_id(const ItemAddress& item, std::string_view label) {
        const auto menu = host->menu(item);
        if (!menu) return -1;
        for (const MenuNode& node : *menu) {
            if (node.label == label) return node.id;
        }
        return -1;
    }

    std::unique_ptr<SniHost> host;
};

// A watcher that is there before the program starts sees exactly one item "halmo" with the
// tooltip "할모", the program icon, a menu that does not open on a left click, and the five menu
// entries in order: three items, a separator, "종료".
TEST_F(TrayTest, RegistersTheItemWithItsMenuWhenTheWatcherIsThereFirst) {
    ASSERT_TRUE(host->start_watcher());
    session->start_service();
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    const auto item = wait_for_item();
    ASSERT_TRUE(item) << "no item registered";

    EXPECT_EQ(host->string_property(*item, "Id").value_or("?"), "halmo");
    const auto tooltip = host->property(*item, "ToolTip");
    ASSERT_TRUE(tooltip) << tooltip.error();
    const gchar* title = nullptr;
    g_variant_get_child(tooltip->get(), 2, "&s", &title);
    EXPECT_STREQ(title, "할모");
    const auto is_menu = host->property(*item, "ItemIsMenu");
    ASSERT_TRUE(is_menu) << is_menu.error();
    EXPECT_FALSE(g_variant_get_boolean(is_menu->get())) << "a left click would open the menu";
    const auto pixmaps = host->property(*item, "IconPixmap");
    ASSERT_TRUE(pixmaps) << pixmaps.error();
    EXPECT_GT(g_variant_n_children(pixmaps->get()), 0U) << "the item has no image";

    const auto menu = host->menu(*item);
    ASSERT_TRUE(menu) << menu.error();
    std::vector<std::string> entries;
    for (const MenuNode& node : *menu) {
        entries.push_back(node.type == "separator" ? "---" : node.label);
        EXPECT_TRUE(node.enabled && node.visible && node.children.empty()) << node.label;
    }
    EXPECT_THAT(entries,
                ElementsAre("할모 열기", "새 메모", std::string(quick_label), "---", "종료"));

    halmo_test::pump_for(500ms);
    EXPECT_EQ(host->registrations().size(), 1U) << "the item registered more than once";
}

// The program starts without a panel, then one appears: the item registers with it.
TEST_F(TrayTest, RegistersWhenTheWatcherAppearsLater) {
    session->start_service();
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    halmo_test::pump_for(1s);
    ASSERT_TRUE(host->start_watcher());
    const auto item = wait_for_item();
    ASSERT_TRUE(item) << "the item did not register with a watcher that came later";
    EXPECT_EQ(host->string_property(*item, "Id").value_or("?"), "halmo");
}

// Main window closed through the window manager, then: Activate brings it back shown and
// focused; "새 메모" (window closed again) navigates it to /home?new=1 and brings it back;
// "빠른 메모" opens the quick window and, clicked again while that window has the focus, hides
// it; "종료" ends the process with status 0 after writing the window state.
TEST_F(TrayTest, ActivateAndTheMenuItemsDriveTheWindowsAndTheExit) {
    ASSERT_TRUE(host->start_watcher());
    session->start_service();
    const auto window = session->start_halmo_window();
    ASSERT_TRUE(window) << "no main window";
    Process& halmo = *session->halmo();
    const auto item = wait_for_item();
    ASSERT_TRUE(item) << "no item registered";

    x11::close(*window);
    ASSERT_TRUE(wait_for([&] { return !x11::is_viewable(*window); }, 10s)) << "close did not hide";
    ASSERT_TRUE(host->call(*item, "Activate", g_variant_new("(ii)", 0, 0)));
    EXPECT_TRUE(wait_for([&] { return x11::is_viewable(*window); }, 10s)) << "Activate: not shown";
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == window; }, 10s))
        << "Activate: not focused";

    x11::close(*window);
    ASSERT_TRUE(wait_for([&] { return !x11::is_viewable(*window); }, 10s)) << "close did not hide";
    EXPECT_TRUE(desk::requests(*session, "/home?new=1").empty());
    const int new_id = entry_id(*item, "새 메모");
    ASSERT_GE(new_id, 0);
    ASSERT_TRUE(host->click_menu(*item, new_id));
    EXPECT_TRUE(wait_for([&] { return !desk::requests(*session, "/home?new=1").empty(); }, 30s))
        << "새 메모 did not load /home?new=1";
    EXPECT_TRUE(wait_for([&] { return x11::is_viewable(*window); }, 10s)) << "새 메모: not shown";
    EXPECT_TRUE(wait_for([&] { return x11::active_window() == window; }, 10s))
        << "새 메모: not focused";

    const int quick_id = entry_id(*item, quick_label);
    ASSERT_GE(quick_id, 0);
    ASSERT_TRUE(host->click_menu(*item, quick_id));
    const auto quick = x11::find_window(halmo.pid(), "빠른 메모");
    ASSERT_TRUE(quick) << "빠른 메모 did not open the quick window";
    ASSERT_TRUE(wait_for([&] { return x11::active_window() == quick; }, 10s))
        << "the quick window does not have the focus";
    ASSERT_TRUE(host->click_menu(*item, quick_id));
    EXPECT_TRUE(wait_for([&] { return !x11::is_viewable(*quick); }, 10s))
        << "빠른 메모 did not hide the focused quick window";
    EXPECT_TRUE(x11::is_viewable(*window)) << "the quick memo touched the main window";

    const fs::path state_file = session->app_config_dir() / ".window-state.json";
    fs::remove(state_file);
    const int quit_id = entry_id(*item, "종료");
    ASSERT_GE(quit_id, 0);
    ASSERT_TRUE(host->click_menu(*item, quit_id));
    EXPECT_EQ(halmo.wait(30s), 0) << "종료 did not end the program with status 0";
    const std::string state = read_file(state_file);
    EXPECT_NE(state.find("\"main\""), std::string::npos) << "window state: " << state;
    EXPECT_NE(state.find("\"quick\""), std::string::npos) << "window state: " << state;
}

// No panel on the bus at all: the program runs anyway, and the shortcut still opens the quick
// memo, the way back to the program without a tray.
TEST_F(TrayTest, RunsWithoutAnyWatcher) {
    session->start_service();
    ASSERT_TRUE(session->start_halmo_window()) << "no main window";
    Process& halmo = *session->halmo();
    halmo_test::pump_for(1s);
    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    EXPECT_TRUE(x11::find_window(halmo.pid(), "빠른 메모")) << "no quick window";
    EXPECT_TRUE(halmo.running());
    halmo.signal(SIGTERM);
    EXPECT_EQ(halmo.wait(30s), 0);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// `halmo --background` (a login autostart) shows no window: it registers its tray item, answers
// the shortcut with the quick memo, and a later `--background` changes nothing visible.
TEST_F(TrayTest, BackgroundStartShowsNothingButTheTrayAndTheShortcut) {
    ASSERT_TRUE(host->start_watcher());
    session->start_service();
    Process& halmo = session->start_halmo({"--background"});
    ASSERT_TRUE(wait_for_item()) << "no tray item: " << halmo.err();
    EXPECT_FALSE(x11::find_window(halmo.pid(), "할모", 2s)) << "the main window was shown";
    EXPECT_TRUE(session->service_log().empty()) << "a page was loaded";

    Process& again = session->start_halmo({"--background"});
    EXPECT_EQ(again.wait(30s), 0) << again.err();
    EXPECT_TRUE(x11::visible_windows_of(halmo.pid()).empty());

    (void)x11::run("timeout 10 xdotool key ctrl+shift+space");
    EXPECT_TRUE(x11::find_window(halmo.pid(), "빠른 메모")) << "the shortcut did not work";
    EXPECT_TRUE(halmo.running());
}

}  // namespace
}  // namespace e2e

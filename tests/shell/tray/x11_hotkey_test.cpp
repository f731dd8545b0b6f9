// The global shortcut under a real X server: keys typed through XTest from a second client, and a
// second client that holds the combination first.

// GoogleTest and the shell come first: Xlib defines macros (None, Bool, Status) that clash with
// names in them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/gtk/gtk.x11_hotkey.hpp"
#include "sni_host.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>

namespace {

using shell::ShortcutState;
using shell::gtk::X11Hotkey;
using namespace std::chrono_literals;

int last_x_error = 0;
int record_x_error(Display*, XErrorEvent* error) {
    last_x_error = error->error_code;
    return 0;
}

// Another X client: it types through XTest and grabs keys of its own.
class OtherClient {
public:
    OtherClient() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    [[nodiscard]] bool ok() const { return m_display != nullptr; }

    void press(KeySym keysym) { key(keysym, true); }
    void release(KeySym keysym) { key(keysym, false); }
    void tap(const std::vector<KeySym>& modifiers, KeySym keysym) {
        for (const KeySym modifier : modifiers) {
            press(modifier);
        }
        press(keysym);
        release(keysym);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            release(*it);
        }
    }

    [[nodiscard]] unsigned int modifier_of(KeySym keysym) {
        return XkbKeysymToModifiers(m_display, keysym);
    }
    // Switches lock modifiers (Caps Lock, Num Lock) on or off, as pressing the lock keys does.
    void set_locks(unsigned int mask, bool on) {
        XkbLockModifiers(m_display, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(m_display, False);
    }

    // A passive grab of its own on the root window; returns the X error code, 0 on success.
    int grab(KeySym keysym, unsigned int modifiers) {
        return trapped([&] {
            XGrabKey(m_display, XKeysymToKeycode(m_display, keysym), modifiers,
                     DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
        });
    }
    void ungrab(KeySym keysym, unsigned int modifiers) {
        (void)trapped([&] {
            XUngrabKey(m_display, XKeysymToKeycode(m_display, keysym), modifiers,
                       DefaultRootWindow(m_display));
        });
    }

private:
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down ? True : False,
                          CurrentTime);
        XSync(m_display, False);
    }

    template <class F>
    int trapped(F request) {
        last_x_error = 0;
        XErrorHandler previous = XSetErrorHandler(&record_x_error);
        request();
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return last_x_error;
    }

    Display* m_display;
};

class HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display: DISPLAY is not set";
        }
        static const bool opened = [] {
            gdk_set_allowed_backends("x11");
            return gdk_init_check(nullptr, nullptr) != FALSE;
        }();
        ASSERT_TRUE(opened) << "cannot open the X display " << std::getenv("DISPLAY");
        ASSERT_TRUE(m_other.ok());
    }

    std::unique_ptr<X11Hotkey> grab(const std::string& text) {
        const auto shortcut = shell::parse_shortcut(text);
        EXPECT_TRUE(shortcut) << shortcut.error();
        if (!shortcut) {
            return nullptr;
        }
        auto hotkey = X11Hotkey::grab(*shortcut, [this](ShortcutState state, std::uint32_t time) {
            m_states.push_back(state);
            m_times.push_back(time);
        });
        EXPECT_TRUE(hotkey) << hotkey.error().text;
        return hotkey ? std::move(*hotkey) : nullptr;
    }

    // Waits for count events, then a little longer so that extra ones would show.
    void settle(std::size_t count) {
        (void)halmo_test::pump_until([&] { return m_states.size() >= count; }, 5s);
        halmo_test::pump_for(150ms);
    }

    const std::vector<ShortcutState> one_press{ShortcutState::pressed, ShortcutState::released};
    OtherClient m_other;
    std::vector<ShortcutState> m_states;
    std::vector<std::uint32_t> m_times;
};

// Each key name and modifier reaches the X server as the right key and modifier bits: the
// combination fires, the key alone does not.
TEST_F(HotkeyTest, CombinationsFireOncePerPress) {
    struct Case {
        std::string text;
        std::vector<KeySym> modifiers;
        KeySym key;
    };
    const std::vector<Case> cases{
        {"CommandOrControl+Shift+Space", {XK_Control_L, XK_Shift_L}, XK_space},
        {"Alt+A", {XK_Alt_L}, XK_a},
        {"Super+F5", {XK_Super_L}, XK_F5},
        {"Ctrl+1", {XK_Control_L}, XK_1},
        {"Ctrl+Alt+PageDown", {XK_Control_L, XK_Alt_L}, XK_Page_Down},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_states.clear();
        m_times.clear();
        const auto hotkey = grab(c.text);
        ASSERT_TRUE(hotkey);

        // The key alone, and with one modifier too many, are other combinations.
        std::vector<KeySym> extra = c.modifiers;
        extra.push_back(c.modifiers.front() == XK_Control_L && c.modifiers.size() == 2
                            ? XK_Super_L
                            : XK_Shift_L);
        m_other.tap({}, c.key);
        m_other.tap(extra, c.key);
        halmo_test::pump_for(150ms);
        EXPECT_TRUE(m_states.empty());

        m_other.tap(c.modifiers, c.key);
        settle(2);
        EXPECT_EQ(m_states, one_press);
        ASSERT_EQ(m_times.size(), 2U);
        EXPECT_NE(m_times[0], 0U) << "the press carries the server time";
        EXPECT_LE(m_times[0], m_times[1]);
    }
}

// Holding the keys down is one press, however many repeats arrive, and a release ends it.
TEST_F(HotkeyTest, HoldingTheKeysGivesOnePress) {
    const auto hotkey = grab("Ctrl+Shift+Space");
    ASSERT_TRUE(hotkey);
    m_other.press(XK_Control_L);
    m_other.press(XK_Shift_L);
    m_other.press(XK_space);
    // The server may repeat the key by itself; the presses below are repeats in any case.
    halmo_test::pump_for(1s);
    for (int i = 0; i < 10; ++i) {
        m_other.press(XK_space);
    }
    halmo_test::pump_for(150ms);
    EXPECT_EQ(m_states, std::vector<ShortcutState>{ShortcutState::pressed});

    m_other.release(XK_space);
    m_other.release(XK_Shift_L);
    m_other.release(XK_Control_L);
    settle(2);
    EXPECT_EQ(m_states, one_press);

    m_other.tap({XK_Control_L, XK_Shift_L}, XK_space);
    settle(4);
    EXPECT_EQ(m_states,
              (std::vector<ShortcutState>{ShortcutState::pressed, ShortcutState::released,
                                          ShortcutState::pressed, ShortcutState::released}));
}

// Letting go of the modifiers before the key still ends the press, so the next one fires.
TEST_F(HotkeyTest, ModifiersReleasedFirstStillEndThePress) {
    const auto hotkey = grab("Ctrl+Shift+Space");
    ASSERT_TRUE(hotkey);
    m_other.press(XK_Control_L);
    m_other.press(XK_Shift_L);
    m_other.press(XK_space);
    m_other.release(XK_Shift_L);
    m_other.release(XK_Control_L);
    m_other.release(XK_space);
    settle(2);
    EXPECT_EQ(m_states, one_press);

    m_other.tap({XK_Control_L, XK_Shift_L}, XK_space);
    settle(3);
    EXPECT_EQ(m_states.size(), 4U);
}

// Caps Lock and Num Lock change the modifier state, not the combination.
TEST_F(HotkeyTest, FiresWithLocksOn) {
    const unsigned int num_lock = m_other.modifier_of(XK_Num_Lock);
    ASSERT_NE(num_lock, 0U) << "the keyboard has no Num Lock modifier";
    const auto hotkey = grab("Ctrl+Shift+Space");
    ASSERT_TRUE(hotkey);
    for (const unsigned int locks : {unsigned{LockMask}, num_lock, LockMask | num_lock}) {
        SCOPED_TRACE(locks);
        m_states.clear();
        m_other.set_locks(locks, true);
        m_other.tap({XK_Control_L, XK_Shift_L}, XK_space);
        settle(2);
        m_other.set_locks(locks, false);
        EXPECT_EQ(m_states, one_press);
    }
}

// Another client holding the combination, even in one lock state only, makes the grab fail, and
// the failed grab leaves none of its variants behind.
TEST_F(HotkeyTest, TakenCombinationFailsAndLeavesNothingGrabbed) {
    const unsigned int base = ControlMask | ShiftMask;
    for (const unsigned int held : {base, base | LockMask}) {
        SCOPED_TRACE(held);
        ASSERT_EQ(m_other.grab(XK_space, held), 0);
        const auto shortcut = shell::parse_shortcut("CommandOrControl+Shift+Space");
        ASSERT_TRUE(shortcut);
        const auto hotkey = X11Hotkey::grab(*shortcut, [](ShortcutState, std::uint32_t) {});
        ASSERT_FALSE(hotkey);
        EXPECT_EQ(hotkey.error().kind, shell::Error::Kind::unavailable);
        EXPECT_EQ(hotkey.error().text, "Ctrl+Shift+Space is already taken by another program");

        const unsigned int other = held == base ? base | LockMask : base;
        EXPECT_EQ(m_other.grab(XK_space, other), 0) << "a variant is still grabbed";
        m_other.ungrab(XK_space, other);
        m_other.ungrab(XK_space, held);
    }
}

// While the hotkey lives it holds every lock variant; afterwards it holds none.
TEST_F(HotkeyTest, DestructionReleasesEveryVariant) {
    const unsigned int num_lock = m_other.modifier_of(XK_Num_Lock);
    const unsigned int base = ControlMask | ShiftMask;
    const std::vector<unsigned int> variants{base, base | LockMask, base | num_lock,
                                             base | LockMask | num_lock};
    auto hotkey = grab("Ctrl+Shift+Space");
    ASSERT_TRUE(hotkey);
    for (const unsigned int variant : variants) {
        EXPECT_EQ(m_other.grab(XK_space, variant), BadAccess) << variant;
    }
    hotkey.reset();
    for (const unsigned int variant : variants) {
        EXPECT_EQ(m_other.grab(XK_space, variant), 0) << variant;
        m_other.ungrab(XK_space, variant);
    }

    // Gone means gone: the keys no longer reach the handler.
    m_other.tap({XK_Control_L, XK_Shift_L}, XK_space);
    halmo_test::pump_for(150ms);
    EXPECT_TRUE(m_states.empty());
}

TEST_F(HotkeyTest, UnknownKeyIsRefused) {
    const auto hotkey = X11Hotkey::grab(shell::Shortcut{shell::mod_control, "Nope"},
                                        [](ShortcutState, std::uint32_t) {});
    ASSERT_FALSE(hotkey);
    EXPECT_NE(hotkey.error().text.find("Nope"), std::string::npos) << hotkey.error().text;
}

}  // namespace

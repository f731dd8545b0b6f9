// Another program that holds a key combination, Ctrl+Shift+Space unless one is given as its
// argument in xdotool's form ("ctrl+alt+m": ctrl, shift, alt, super and a keysym name): it grabs
// the combination on the root window of $DISPLAY, prints "grabbed" once the server has taken the
// grab, and keeps it until it is killed.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int grab_error = 0;

int on_error(Display*, XErrorEvent* event) {
    grab_error = event->error_code;
    return 0;
}

struct Combination {
    unsigned int modifiers = 0;
    KeySym key = NoSymbol;
};

Combination combination_of(const std::string& text) {
    Combination combination;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        const std::string part =
            text.substr(start, plus == std::string::npos ? plus : plus - start);
        if (plus == std::string::npos) {
            combination.key = XStringToKeysym(part.c_str());
            return combination;
        }
        if (part == "ctrl") combination.modifiers |= ControlMask;
        if (part == "shift") combination.modifiers |= ShiftMask;
        if (part == "alt") combination.modifiers |= Mod1Mask;
        if (part == "super") combination.modifiers |= Mod4Mask;
        start = plus + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Combination combination = combination_of(argc > 1 ? argv[1] : "ctrl+shift+space");
    if (combination.key == NoSymbol) {
        std::fputs("hotkey_holder: no such key\n", stderr);
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("hotkey_holder: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(&on_error);
    const KeyCode key = XKeysymToKeycode(display, combination.key);
    XGrabKey(display, key, combination.modifiers, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display, False);
    if (grab_error != 0) {
        std::fprintf(stderr, "hotkey_holder: the grab failed (X error %d)\n", grab_error);
        return 1;
    }
    std::puts("grabbed");
    (void)std::fflush(stdout);
    while (true) {
        pause();
    }
}

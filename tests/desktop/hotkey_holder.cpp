// Another program that holds Ctrl+Shift+Space: it grabs the combination on the root window of
// $DISPLAY, prints "grabbed" once the server has taken the grab, and keeps it until it is killed.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>

namespace {

int grab_error = 0;

int on_error(Display*, XErrorEvent* event) {
    grab_error = event->error_code;
    return 0;
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("hotkey_holder: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(&on_error);
    const KeyCode space = XKeysymToKeycode(display, XK_space);
    XGrabKey(display, space, ControlMask | ShiftMask, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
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

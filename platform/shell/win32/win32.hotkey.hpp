// A system-wide key combination registered with RegisterHotKey.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "shell/shell.hpp"

namespace shell::win32 {

class HotKey {
public:
    // Registers the combination for a hidden message window of the calling thread, whose message
    // loop then delivers the key presses to handler. Holding the keys down gives one pressed
    // event (MOD_NOREPEAT, and a press counts only after the key was seen up). Windows tells
    // nothing of the release, and the program acts on the press alone, so released is never
    // sent. Fails with a text when the key has no virtual-key code or the system refuses the
    // combination; a combination that another program (or this one) holds already fails with
    // the system's error 1409 and its message in the text.
    static result<std::unique_ptr<HotKey>> create(HINSTANCE instance, const Shortcut& shortcut,
                                                  std::function<void(ShortcutState)> handler);
    ~HotKey();  // unregisters
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    struct State;

private:
    explicit HotKey(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace shell::win32

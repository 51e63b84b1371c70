#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::input {

// Posts pointer and keyboard input into an X server through XTest, as the extend helper injects a
// device's touches and keys. Keys are Mac virtual key codes, turned into the X keycode at the same
// place through the one key table; text goes through a spare keycode remapped to each character's
// keysym. Not for concurrent use.
class XTestInjector {
public:
    // None when the server cannot be reached or lacks XTest (the helper is then not trusted to inject).
    static std::unique_ptr<XTestInjector> open(const std::optional<std::string>& name = std::nullopt);
    ~XTestInjector();

    // Root-window pixels.
    bool movePointer(int x, int y);
    // X buttons: 1 primary, 3 secondary, 4/5 and 6/7 wheel clicks.
    bool button(unsigned number, bool press);
    // False for a key with no X keycode here.
    bool key(std::uint16_t macKeyCode, bool press);
    // Types every character of `utf8`; false for malformed text or when no keycode is spare.
    bool typeText(std::string_view utf8);
    // Asks the window manager (EWMH) for the desktop `delta` places from the current one, kept
    // within its desktops. False without an EWMH window manager or with nowhere to go.
    bool switchDesktop(int delta);

    struct Impl;

private:
    explicit XTestInjector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::input

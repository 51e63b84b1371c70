#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace tandril::input {

// The X server's keyboard map in Mac terms. A keycode is the Mac key of what it types: the
// keysym its unshifted level gives in the first group that has a Mac key (so Super is Control and
// the key labelled Z is Z, wherever the server puts them), the keypad's digits where the keypad
// has them, and for a character key whose layout has no Latin group the Mac key at its place
// (its XKB key name). Without XKB, or its map, the fixed evdev table stands in. The map follows
// the server's change notifications on the connection it was read on.
class X11Keymap {
public:
    // The map of `display` (not owned); selects the XKB change notifications there.
    explicit X11Keymap(Display* display);

    bool usesXkb() const { return xkbEvent_ >= 0; }
    std::optional<std::uint16_t> macKeyCode(std::uint32_t keycode) const;
    // The lowest keycode that gives `mac`, for posting that key.
    std::optional<std::uint32_t> keycode(std::uint16_t mac) const;

    // Reads the map again when `event` says it changed; whether it did.
    bool follow(const XEvent& event);
    // For a connection nobody else reads: takes its queued events and follows them.
    void poll();
    void reload();

    // The Mac key of `keycode` on the server that `display` (another component's connection, Qt's
    // for one) talks to, read on a connection of this process's own that follows the map's
    // changes; the fixed table when that server cannot be reached. Any thread.
    static std::optional<std::uint16_t> macKeyCodeOn(Display* display, std::uint32_t keycode);

private:
    Display* display_;
    int xkbEvent_ = -1;
    std::vector<std::uint16_t> macByKeycode_;  // indexed by keycode, 0xFFFF for none
    std::map<std::uint16_t, std::uint32_t> keycodeByMac_;
};

}  // namespace tandril::input

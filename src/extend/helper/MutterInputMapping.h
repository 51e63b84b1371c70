#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extend/helper/ScrollSynthesis.h"
#include "platform/common/Bytes.h"
#include "platform/display/DisplaySystem.h"

namespace tandril::display {
class MutterVirtualMonitor;
}
namespace tandril::input {
class MutterTypingKeys;
}

namespace tandril::extend {

// The device's input posted into one of the compositor's remote-desktop sessions, onto the monitor
// that session streams: keys by their places (the modifiers around them as the X display posts
// them), text as keysyms (what the layout lacks on spare keys first, through `MutterTypingKeys`,
// and what the desktop cannot take counted in a "text-untyped count=N" line), a finger's scroll as
// wheel clicks with the X display's acceleration and carry, and a press, drag and release either
// as a touch or as the pointer's primary button; a secondary press is always the pointer's.
// Gestures, flings and pinches are accepted and not posted. Points are taken relative to the part
// of the device's picture that shows the monitor; outside it they are dropped (a release still
// lets go of what is held).
//
// Not for concurrent use: the owner calls it under the lock that guards its monitor.
class MutterInputMapping {
public:
    struct Options {
        // Taps as touches: the window under them sees a touchscreen's, and the person's own pointer
        // stays where they left it. Else as the pointer's primary button, which the device drives.
        bool primaryAsTouch = true;
        // A scroll or a secondary press moves the person's pointer onto the monitor: where it was on
        // the compositor's own monitors is read first, and it goes back there after.
        bool returnPointer = true;
        // The monitor's part of the device's picture, in units of the picture.
        display::Rect normalizedContentRect{0, 0, 1, 1};
        // Names the session in log lines ("Extend", "Remote Mac").
        std::string logName = "Extend";
    };
    using StatusLine = std::function<void(const std::string& body)>;

    MutterInputMapping(Options options, StatusLine status);
    ~MutterInputMapping();
    MutterInputMapping(const MutterInputMapping&) = delete;
    MutterInputMapping& operator=(const MutterInputMapping&) = delete;

    // The monitor input reaches now and its pixels; none while there is none. Whatever was held on
    // the one before is let go first.
    void attach(display::MutterVirtualMonitor* monitor, int width, int height);
    // The monitor's part of the device's picture from now on.
    void setContentRect(const display::Rect& normalized) { options_.normalizedContentRect = normalized; }
    // False for a payload refused: undecodable, or text that cannot be posted.
    bool handle(ByteView payload);
    // A held press let go, a scroll ended and the person's pointer back where it was: the end of
    // a device connection.
    void letGo();
    // The spare keys given back (the desktop's keyboard settings as they were) and the pointer's
    // watch closed.
    void close();

    // Where a device point lands on a monitor of `width` x `height` pixels through `content`; none
    // outside it.
    static std::optional<std::pair<double, double>> monitorPoint(std::uint16_t x, std::uint16_t y,
                                                                 const display::Rect& content, int width, int height);

private:
    void postKey(std::uint16_t macKeyCode, std::uint8_t modifiers);
    bool postText(ByteView utf8);
    void postScroll(std::int16_t dx, std::int16_t dy);
    void endScroll();
    void takePointer();
    void returnPointer();
    void releaseHeld();

    Options options_;
    StatusLine status_;
    display::MutterVirtualMonitor* monitor_ = nullptr;
    int width_ = 0, height_ = 0;
    enum class Held { none, touch, primary, secondary } held_ = Held::none;
    std::uint32_t touchSlot_ = 0;
    bool scrolling_ = false;
    ScrollCarry pixelCarry_, clickCarry_;
    double scrollSpeed_ = 0, lastScrollTime_ = 0;
    std::unique_ptr<input::MutterTypingKeys> typingKeys_;
    std::string typingKeysWhyNot_;
    bool typingRefusalTold_ = false;
    std::vector<std::unique_ptr<display::MutterVirtualMonitor>> pointerWatch_;
    bool pointerWatchOpened_ = false;
    struct PointerHome {
        std::size_t monitor = 0;
        double x = 0, y = 0;
    };
    std::optional<PointerHome> pointerHome_;
};

}  // namespace tandril::extend

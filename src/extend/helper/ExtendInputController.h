#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "extend/helper/ScrollSynthesis.h"
#include "platform/common/Bytes.h"
#include "platform/display/DisplaySystem.h"

namespace tandril::input {
class XTestInjector;
}

namespace tandril::extend {

// The device's touches and keys posted on its display through XTest: pointer moves, presses,
// drags and releases mapped through the content rectangle onto the display's bounds, keys with
// their modifiers and text while the keyboard switch is on. One per device connection; the reader
// thread calls `handlePayload`, the send queue `releaseButtons`.
class ExtendInputController {
public:
    using Bounds = std::function<display::Rect()>;  // the display's bounds now; empty when it is gone

    ExtendInputController(input::XTestInjector& injector, Bounds bounds);
    ~ExtendInputController();

    // False for a payload refused: undecodable, text that cannot be posted, or the display gone.
    bool handlePayload(ByteView packet);
    // A held button released (at the last point), for the end of a connection.
    void releaseButtons();

    bool keyboardEnabled = false;
    display::Rect normalizedContentRect{0, 0, 1, 1};

    static constexpr std::size_t maximumTextUnits = 512;  // UTF-16 code units
    // X has no pixel scrolling: the accelerated pixels become wheel clicks of this many pixels.
    static constexpr double pixelsPerClick = 40;

private:
    void releaseHeldButton();
    void directScroll(std::int16_t dx, std::int16_t dy, int x, int y);
    void endScroll();

    std::recursive_mutex lock_;
    input::XTestInjector& injector_;
    Bounds bounds_;
    int heldButton_ = -1;  // 0 primary, 1 secondary
    ScrollTuning tuning_;
    bool scrollActive_ = false;
    ScrollCarry pixelCarry_, clickCarry_;
    double lastScrollTime_ = 0, scrollSpeed_ = 0;
};

}  // namespace tandril::extend

#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "extend/helper/ScrollSynthesis.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"
#include "platform/display/DisplaySystem.h"
#include "extend/helper/CursorHome.h"
#include "platform/input/X11PointerWatch.h"

namespace tandril::input {
class XTestInjector;
}

namespace tandril::extend {

// The device's touches and keys posted on its display through XTest: pointer moves, presses,
// drags and releases mapped through the content rectangle onto the display's bounds, keys with
// their modifiers and text while the keyboard switch is on, scrolling and fling momentum as wheel
// clicks, pinch as Ctrl with the wheel, and the four system gestures (desktop left and right
// through the window manager, Ctrl+Up and Ctrl+Down). One per device connection; the reader
// thread calls `handlePayload`, the send queue `releaseButtons`, momentum ticks run on a queue of
// their own at the display's refresh rate.
class ExtendInputController {
public:
    using Bounds = std::function<display::Rect()>;  // the display's bounds now; empty when it is gone

    // Momentum ticks run on `motion`, paced by its clock; `refreshHz` is the display's rate (0 when
    // unknown). The queue must outlive the controller.
    ExtendInputController(input::XTestInjector& injector, Bounds bounds, Queue& motion, double refreshHz = 60);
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
    // Nor magnification: a pinch becomes Ctrl with one wheel click per this much of it.
    static constexpr double magnificationPerClick = 0.1;

    // Whether fling momentum is running (until its speed or time runs out).
    bool momentumActive();

    // The desktop's real pointer (it outlives the controller): the cursor is hidden while the
    // device touches, and the first touch while the cursor is elsewhere remembers that spot as its
    // home, to which the cursor goes back once the real mouse is used again.
    void attachPointer(input::X11PointerWatch* pointer);
    // The watch's thread: the real mouse moved, pressed or scrolled. Stops momentum, ends a pinch,
    // shows the cursor and sends it home when its display is still as it was.
    void realPointerUsed(input::X11PointerWatch::Kind kind);
    // Another extend helper took the home (the bus's thread): this one gives its own up, and keeps
    // that home for a touch that starts while the cursor sits on another device's display.
    void receiveSharedHome(const CursorHome& home);

    // Set before the first payload. The display under a root point (none when not exactly one),
    // a display's root bounds now, and the home this controller took, for the other helpers.
    struct DisplayUnder {
        std::uint32_t id = 0;
        display::Rect bounds;
        bool deviceDisplay = false;
    };
    std::function<std::optional<DisplayUnder>(int x, int y)> displayAt;
    std::function<display::Rect(std::uint32_t display)> displayRootBounds;
    std::function<void(const CursorHome& home)> publishHome;

private:
    void releaseHeldButton();
    void directScroll(std::int16_t dx, std::int16_t dy, int x, int y);
    void endScroll();
    void postClicks(std::pair<int, int> clicks);
    void startFling(double vx, double vy);
    void momentumTick();
    void cancelMomentum();
    void pinch(int phase, double scale);
    void postPinch(const PinchSynthesis::Events& events);
    bool systemGesture(int action, const display::Rect& bounds);

    void claimCursorForTouch(const display::Rect& bounds);

    std::recursive_mutex lock_;
    input::XTestInjector& injector_;
    input::X11PointerWatch* pointer_ = nullptr;
    bool homePending_ = false;
    CursorHome macHome_, sharedHome_;
    Bounds bounds_;
    int heldButton_ = -1;  // 0 primary, 1 secondary
    ScrollTuning tuning_ = ScrollTuning::stored();
    bool scrollActive_ = false;
    ScrollCarry pixelCarry_, clickCarry_;
    double lastScrollTime_ = 0, scrollSpeed_ = 0;
    double refreshHz_ = 60;
    // Ticks check it under its mutex, so none runs once the controller is going.
    struct Life {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    Momentum momentum_;
    ScrollCarry momentumClicks_;
    double lastMomentumTick_ = 0;
    Deadline momentumTimer_;
    PinchSynthesis pinch_;
    ScrollCarry pinchClicks_;
    Queue& motion_;
};

}  // namespace tandril::extend

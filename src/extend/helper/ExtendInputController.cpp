#include "extend/helper/ExtendInputController.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "extend/helper/InputPayload.h"
#include "platform/common/Utf8.h"
#include "platform/dispatch/Clock.h"
#include "platform/input/XTestInjector.h"

namespace tandril::extend {
namespace {

// Mac key codes of the modifiers, in the order of the payload's bits: Shift, Control, Option, Command.
constexpr std::uint16_t modifierKeys[] = {56, 59, 58, 55};

unsigned xButton(int button) { return button == 1 ? 3 : 1; }

std::size_t utf16Units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        units += c >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
    }
    return units;
}

}  // namespace

ExtendInputController::ExtendInputController(input::XTestInjector& injector, Bounds bounds, Queue& motion,
                                             double refreshHz)
    : injector_(injector), bounds_(std::move(bounds)), refreshHz_(refreshHz), motion_(motion) {}

ExtendInputController::~ExtendInputController() {
    {
        std::lock_guard guard(life_->mutex);  // waits for a tick under way
        life_->alive = false;
    }
    releaseButtons();
}

void ExtendInputController::releaseHeldButton() {
    if (heldButton_ < 0) return;
    injector_.button(xButton(heldButton_), false);
    heldButton_ = -1;
}

void ExtendInputController::releaseButtons() {
    std::lock_guard guard(lock_);
    releaseHeldButton();
    cancelMomentum();
    postPinch(pinch_.interrupt(true));
    endScroll();
    if (pointer_) pointer_->showCursor();
}

void ExtendInputController::attachPointer(input::X11PointerWatch* pointer) {
    std::lock_guard guard(lock_);
    pointer_ = pointer;
}

// The first touch while the cursor is elsewhere takes the home: the cursor's spot on a desktop
// screen, or the home another helper published when the cursor sits on that helper's display.
void ExtendInputController::claimCursorForTouch(const display::Rect& bounds) {
    if (!pointer_ || homePending_) return;
    const auto at = pointer_->pointer();
    if (!at) return;
    const bool onDevice = at->first >= bounds.x && at->first < bounds.x + bounds.width && at->second >= bounds.y &&
                          at->second < bounds.y + bounds.height;
    if (onDevice) return;
    const auto under = displayAt ? displayAt(at->first, at->second) : std::nullopt;
    if (under && under->deviceDisplay) {
        macHome_ = sharedHome_;
        homePending_ = true;
        if (sharedHome_.valid && publishHome) publishHome(sharedHome_);
        return;
    }
    macHome_ = CursorHome{true, static_cast<double>(at->first), static_cast<double>(at->second), under ? under->id : 0,
                          under ? under->bounds : display::Rect{}};
    homePending_ = true;
    if (publishHome) publishHome(macHome_);
}

void ExtendInputController::receiveSharedHome(const CursorHome& home) {
    std::lock_guard guard(lock_);
    sharedHome_ = home;
    homePending_ = false;
}

void ExtendInputController::realPointerUsed(input::X11PointerWatch::Kind kind) {
    std::lock_guard guard(lock_);
    InputSignal signal;
    signal.hardware = true;
    switch (kind) {
    case input::X11PointerWatch::Kind::movement: signal.kind = InputSignal::Kind::movement; break;
    case input::X11PointerWatch::Kind::buttonPress: signal.kind = InputSignal::Kind::buttonPress; break;
    case input::X11PointerWatch::Kind::scroll:
        // A wheel click has no phase on X: each one is a scroll beginning.
        signal.kind = InputSignal::Kind::scroll;
        signal.scrollPhase = 1;
        break;
    }
    if (signalStopsMomentum(signal)) cancelMomentum();
    if (signalEndsPinch(signal)) postPinch(pinch_.interrupt(true));
    if (!pointer_) return;
    pointer_->showCursor();
    if (!homePending_) return;
    homePending_ = false;
    const bool fits = macHome_.valid && macHome_.display != 0 && displayRootBounds &&
                      displayRootBounds(macHome_.display) == macHome_.displayBounds;
    if (fits) pointer_->warpPointer(static_cast<int>(std::lround(macHome_.x)), static_cast<int>(std::lround(macHome_.y)));
}

bool ExtendInputController::momentumActive() {
    std::lock_guard guard(lock_);
    return momentum_.active;
}

// Positive vertical clicks scroll up (button 4), positive horizontal ones left (button 6).
void ExtendInputController::postClicks(std::pair<int, int> clicks) {
    auto post = [this](int count, unsigned positive, unsigned negative) {
        for (int i = 0; i < std::abs(count) && i < 64; ++i) {
            injector_.button(count > 0 ? positive : negative, true);
            injector_.button(count > 0 ? positive : negative, false);
        }
    };
    post(clicks.second, 4, 5);
    post(clicks.first, 6, 7);
}

// A fling's velocity, accelerated like a stroke, decays on the motion queue at the display's rate.
void ExtendInputController::startFling(double vx, double vy) {
    endScroll();
    cancelMomentum();
    const double gain = tuning_.gain(std::hypot(vx, vy));
    if (!momentum_.start(vx * gain, vy * gain, tuning_)) return;
    momentumClicks_ = {};
    const double rate = tuning_.tickRate(refreshHz_);
    const double interval = 1.0 / rate;
    lastMomentumTick_ = motion_.clock().now() - interval;
    // The first tick at once, then one per interval; a tick that comes after the controller went
    // finds it gone.
    auto tick = [this, life = life_] {
        std::lock_guard alive(life->mutex);
        if (life->alive) momentumTick();
    };
    motion_.async(tick);
    momentumTimer_ = motion_.every(interval, tick, interval / 20);
}

void ExtendInputController::momentumTick() {
    std::lock_guard guard(lock_);
    const double now = motion_.clock().now();
    const double duration = now - lastMomentumTick_;
    lastMomentumTick_ = now;
    int dx = 0, dy = 0;
    const auto step = momentum_.step(duration, tuning_, dx, dy);
    if (step == Momentum::Step::inactive) {
        momentumTimer_.cancel();
        return;
    }
    postClicks(momentumClicks_.take(dx / pixelsPerClick, dy / pixelsPerClick));
    if (step == Momentum::Step::end) momentumTimer_.cancel();
}

void ExtendInputController::cancelMomentum() {
    momentum_.cancel();
    momentumTimer_.cancel();
}

// Each (phase, magnification) pair becomes wheel clicks with Ctrl held, zooming in for a growing
// pinch; only whole clicks go out and the rest is carried until the pinch ends.
void ExtendInputController::postPinch(const PinchSynthesis::Events& events) {
    constexpr std::uint16_t control = 55;  // the key table's Ctrl (the Mac's Command)
    for (const auto& [phase, value] : events) {
        if (phase == PinchSynthesis::began) pinchClicks_ = {};
        const auto clicks = pinchClicks_.take(0, value / magnificationPerClick).second;
        if (clicks != 0) {
            injector_.key(control, true);
            postClicks({0, clicks});
            injector_.key(control, false);
        }
        if (phase == PinchSynthesis::ended || phase == PinchSynthesis::cancelled) pinchClicks_ = {};
    }
}

void ExtendInputController::pinch(int phase, double scale) {
    if (phase == 1) {
        cancelMomentum();
        endScroll();
    }
    postPinch(pinch_.feed(phase, scale));
}

// Desktop right and left through the window manager; the overview gestures as their default keys,
// Control with Up or Down, through the key table.
bool ExtendInputController::systemGesture(int action, const display::Rect& bounds) {
    constexpr std::uint16_t control = 59, upArrow = 126, downArrow = 125;
    releaseHeldButton();
    if (bounds.width > 0 && bounds.height > 0)
        injector_.movePointer(static_cast<int>(bounds.x + bounds.width / 2), static_cast<int>(bounds.y + bounds.height / 2));
    switch (action) {
    case 1: return injector_.switchDesktop(1);
    case 2: return injector_.switchDesktop(-1);
    case 3:
    case 4: {
        const std::uint16_t key = action == 3 ? upArrow : downArrow;
        injector_.key(control, true);
        const bool posted = injector_.key(key, true) && injector_.key(key, false);
        injector_.key(control, false);
        return posted;
    }
    default: return false;
    }
}

void ExtendInputController::endScroll() {
    scrollActive_ = false;
    pixelCarry_ = {};
    clickCarry_ = {};
}

// The device's stroke accelerated and carried as whole pixels, then posted as wheel clicks: a
// positive vertical step scrolls up (button 4), a positive horizontal one left (button 6).
void ExtendInputController::directScroll(std::int16_t dx, std::int16_t dy, int x, int y) {
    cancelMomentum();
    // A step's time is read off the clock its momentum is paced by.
    const double now = motion_.clock().now();
    double duration = 1.0 / 120;
    const bool starting = !scrollActive_;
    if (starting) {
        injector_.movePointer(x, y);
        pixelCarry_ = {};
        clickCarry_ = {};
        scrollSpeed_ = 0;
    } else {
        duration = std::clamp(now - lastScrollTime_, 0.004, 0.1);
    }
    double speed = std::hypot(static_cast<double>(dx), static_cast<double>(dy)) / duration;
    if (!starting) {
        const double s = std::clamp(tuning_.speedSmoothing, 0.0, 1.0);
        speed = (1 - s) * scrollSpeed_ + s * speed;
    }
    scrollSpeed_ = speed;
    lastScrollTime_ = now;
    const double gain = tuning_.gain(speed);
    const auto [px, py] = pixelCarry_.take(dx * gain, dy * gain);
    scrollActive_ = true;
    postClicks(clickCarry_.take(px / pixelsPerClick, py / pixelsPerClick));
}

bool ExtendInputController::handlePayload(ByteView packet) {
    std::lock_guard guard(lock_);
    const auto payload = InputPayload::parse(packet);
    if (!payload) return false;
    using Kind = InputPayload::Kind;
    switch (payload->kind) {
    case Kind::text: {
        if (!keyboardEnabled) return true;
        const std::string_view text(reinterpret_cast<const char*>(payload->text.data()), payload->text.size());
        if (text.empty() || !validUtf8(text) || utf16Units(text) > maximumTextUnits) return false;
        return injector_.typeText(text);
    }
    case Kind::key: {
        if (!keyboardEnabled) return true;
        for (int bit = 0; bit < 4; ++bit)
            if (payload->modifiers & (1u << bit)) injector_.key(modifierKeys[bit], true);
        injector_.key(payload->keyCode, true);
        injector_.key(payload->keyCode, false);
        for (int bit = 3; bit >= 0; --bit)
            if (payload->modifiers & (1u << bit)) injector_.key(modifierKeys[bit], false);
        return true;
    }
    case Kind::touchPhase:
        if (payload->touchPhase == 1) {
            cancelMomentum();
            postPinch(pinch_.interrupt(false));
            if (pointer_) pointer_->hideCursor();
        } else {
            postPinch(pinch_.interrupt(payload->touchPhase == 2));
            endScroll();
            if (pointer_) pointer_->showCursor();
        }
        return true;
    case Kind::systemGesture:
        systemGesture(payload->gesture, bounds_ ? bounds_() : display::Rect{});
        return true;
    case Kind::pointer:
    case Kind::directScroll:
    case Kind::fling:
    case Kind::pinch: break;
    }
    const display::Rect bounds = bounds_ ? bounds_() : display::Rect{};
    if (bounds.width <= 0 || bounds.height <= 0) return false;
    const auto remapped = remapContentPoint(payload->x, payload->y, normalizedContentRect);
    if (!remapped) {
        if (payload->kind == Kind::pointer && payload->action == InputPayload::PointerAction::release) releaseHeldButton();
        return true;
    }
    claimCursorForTouch(bounds);
    const auto [x, y] = mapInputPoint(remapped->first, remapped->second, bounds);
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    if (payload->kind == Kind::directScroll) {
        directScroll(payload->scrollDX, payload->scrollDY, px, py);
        return true;
    }
    if (payload->kind == Kind::fling) {
        startFling(payload->flingVX, payload->flingVY);
        return true;
    }
    if (payload->kind == Kind::pinch) {
        if (payload->pinchPhase == 1) injector_.movePointer(px, py);
        pinch(payload->pinchPhase, payload->pinchScale);
        return true;
    }
    switch (payload->action) {
    case InputPayload::PointerAction::move:
    case InputPayload::PointerAction::drag: injector_.movePointer(px, py); break;
    case InputPayload::PointerAction::press:
        releaseHeldButton();
        heldButton_ = payload->button == 1 ? 1 : 0;
        injector_.movePointer(px, py);
        injector_.button(xButton(heldButton_), true);
        break;
    case InputPayload::PointerAction::release:
        if (heldButton_ >= 0) {
            injector_.movePointer(px, py);
            releaseHeldButton();
        }
        break;
    }
    return true;
}

}  // namespace tandril::extend

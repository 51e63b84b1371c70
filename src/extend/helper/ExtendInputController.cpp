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

ExtendInputController::ExtendInputController(input::XTestInjector& injector, Bounds bounds)
    : injector_(injector), bounds_(std::move(bounds)) {}

ExtendInputController::~ExtendInputController() { releaseButtons(); }

void ExtendInputController::releaseHeldButton() {
    if (heldButton_ < 0) return;
    injector_.button(xButton(heldButton_), false);
    heldButton_ = -1;
}

void ExtendInputController::releaseButtons() {
    std::lock_guard guard(lock_);
    releaseHeldButton();
    endScroll();
}

void ExtendInputController::endScroll() {
    scrollActive_ = false;
    pixelCarry_ = {};
    clickCarry_ = {};
}

// The device's stroke accelerated and carried as whole pixels, then posted as wheel clicks: a
// positive vertical step scrolls up (button 4), a positive horizontal one left (button 6).
void ExtendInputController::directScroll(std::int16_t dx, std::int16_t dy, int x, int y) {
    const double now = uptimeNow();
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
    const auto [cx, cy] = clickCarry_.take(px / pixelsPerClick, py / pixelsPerClick);
    auto post = [this](int clicks, unsigned positive, unsigned negative) {
        for (int i = 0; i < std::abs(clicks) && i < 64; ++i) {
            injector_.button(clicks > 0 ? positive : negative, true);
            injector_.button(clicks > 0 ? positive : negative, false);
        }
    };
    post(cy, 4, 5);
    post(cx, 6, 7);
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
        if (payload->touchPhase != 1) endScroll();
        return true;
    case Kind::systemGesture:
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
    const auto [x, y] = mapInputPoint(remapped->first, remapped->second, bounds);
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    if (payload->kind == Kind::directScroll) {
        directScroll(payload->scrollDX, payload->scrollDY, px, py);
        return true;
    }
    if (payload->kind != Kind::pointer) return true;  // fling momentum and pinch are not posted yet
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

#include "extend/helper/MutterInputMapping.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <string_view>

#include "extend/helper/InputPayload.h"
#include "platform/common/Utf8.h"
#include "platform/dispatch/Clock.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/input/KeyMapping.h"
#include "platform/input/MutterTypingKeys.h"
#include "platform/log/Log.h"

namespace tandril::extend {

namespace {

constexpr int leftButton = 0x110, rightButton = 0x111;  // Linux button codes

// Mac key codes of the modifiers, in the order of the payload's bits: Shift, Control, Option, Command.
constexpr std::uint16_t modifierKeys[] = {56, 59, 58, 55};
constexpr std::size_t maximumTextUnits = 512;  // UTF-16 code units, as the X display takes
constexpr double pixelsPerClick = 40;          // the X display's wheel click
constexpr double insidePixel = 0.49;           // where in its pixel a point goes
// How long one typed character waits for the compositor's answer before the next goes, and for
// the desktop's windows and the compositor to read what they hold of each other's.
constexpr double characterPatience = 1;
constexpr double clientsPatience = 5;

// The Linux input event code in the Mac key's place (Command is Ctrl, Control is Super, as
// everywhere in this program); none for a Mac key without one.
std::optional<std::uint32_t> evdevCode(std::uint16_t macKeyCode) {
    static const auto table = [] {
        std::array<std::int32_t, 128> codes{};
        codes.fill(-1);
        for (std::uint32_t x = 8; x < 8 + 248; ++x)
            if (const auto mac = macKeyCodeForXKeycode(x); mac && *mac < codes.size() && codes[*mac] < 0)
                codes[*mac] = std::int32_t(x - 8);
        return codes;
    }();
    if (macKeyCode >= table.size() || table[macKeyCode] < 0) return std::nullopt;
    return std::uint32_t(table[macKeyCode]);
}

const Logger& inputLog() {
    static const Logger logger("dev.halcyra.extend", "input");
    return logger;
}

}  // namespace

MutterInputMapping::MutterInputMapping(Options options, StatusLine status)
    : options_(std::move(options)), status_(std::move(status)) {}

MutterInputMapping::~MutterInputMapping() = default;

std::optional<std::pair<double, double>> MutterInputMapping::monitorPoint(std::uint16_t x, std::uint16_t y,
                                                                          const display::Rect& content, int width,
                                                                          int height) {
    const auto inside = remapContentPoint(x, y, content);
    if (!inside) return std::nullopt;
    return mapInputPoint(inside->first, inside->second, display::Rect{0, 0, double(width), double(height)});
}

void MutterInputMapping::attach(display::MutterVirtualMonitor* monitor, int width, int height) {
    letGo();
    monitor_ = monitor;
    width_ = width;
    height_ = height;
}

void MutterInputMapping::releaseHeld() {
    if (!monitor_) return;
    if (held_ == Held::touch) monitor_->touchUp(touchSlot_);
    if (held_ == Held::primary) monitor_->pointerButton(leftButton, false);
    if (held_ == Held::secondary) monitor_->pointerButton(rightButton, false);
    held_ = Held::none;
}

void MutterInputMapping::letGo() {
    releaseHeld();
    endScroll();
    returnPointer();
}

void MutterInputMapping::close() {
    letGo();
    monitor_ = nullptr;
    pointerWatch_.clear();
    pointerHome_.reset();
    typingKeys_.reset();  // the desktop's keyboard settings as they were
}

void MutterInputMapping::postKey(std::uint16_t macKeyCode, std::uint8_t modifiers) {
    const auto code = evdevCode(macKeyCode);
    if (!code) return;
    const auto modifier = [&](int bit, bool pressed) {
        if (!(modifiers & (1u << bit))) return;
        if (const auto held = evdevCode(modifierKeys[bit])) monitor_->keycode(*held, pressed);
    };
    for (int bit = 0; bit < 4; ++bit) modifier(bit, true);
    monitor_->keycode(*code, true);
    monitor_->keycode(*code, false);
    for (int bit = 3; bit >= 0; --bit) modifier(bit, false);
}

// Each character as the keysym that types it: the compositor finds it in its keymap, with the
// level's modifiers. The ones the layout lacks go on spare keys first, as many at a time as there
// are spares, each batch typed and answered before the keys change again. A binding replaces the
// one before it, so each batch binds every character it needs beyond the layout, those an earlier
// text bound too, unless the keymap types them all already. What the desktop cannot take is
// counted and told, never typed as something else. A window answers every key with requests of
// its own (a text entry sends its whole text to the compositor's input method twice a key), which
// a compositor on a loaded machine reads more slowly than keys come: once a window's connection
// holds a send buffer of them unread, its toolkit closes the window. So each character waits
// (within a bound) until the connections of the compositor's windows are nearly empty both ways,
// and until the compositor has answered the character's keys.
bool MutterInputMapping::postText(ByteView utf8) {
    const std::string_view text(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    std::u32string scalars;
    if (text.empty() || !decodeUtf8(text, scalars)) return false;
    std::size_t units = 0;
    for (const char32_t c : scalars) units += c > 0xffff ? 2 : 1;
    if (units > maximumTextUnits) return false;
    std::vector<std::uint32_t> keysyms;
    for (const char32_t c : scalars) keysyms.push_back(input::MutterTypingKeys::keysymFor(c));
    if (!typingKeys_ && typingKeysWhyNot_.empty()) {
        typingKeys_ = input::MutterTypingKeys::open(typingKeysWhyNot_);
        if (!typingKeys_)
            inputLog().notice(options_.logName + " text types only the layout's characters: " + logEscaped(typingKeysWhyNot_));
    }
    // Without the compositor's keymap every keysym is sent as it is.
    const auto layoutTypes = [&](std::uint32_t keysym) { return !typingKeys_ || typingKeys_->layoutTypes(keysym); };
    const std::size_t spares = typingKeys_ ? typingKeys_->spareKeys() : 0;
    std::size_t untyped = 0;
    bool paced = typingKeys_ != nullptr;
    for (std::size_t at = 0; at < keysyms.size();) {
        std::vector<std::uint32_t> missing;
        std::size_t end = at;
        for (; end < keysyms.size(); ++end) {
            const std::uint32_t keysym = keysyms[end];
            if (keysym == 0 || layoutTypes(keysym) || std::find(missing.begin(), missing.end(), keysym) != missing.end())
                continue;
            if (missing.size() == std::max<std::size_t>(spares, 1)) break;
            missing.push_back(keysym);
        }
        const bool boundBefore =
            std::all_of(missing.begin(), missing.end(), [&](std::uint32_t keysym) { return typingKeys_ && typingKeys_->types(keysym); });
        std::string why;
        const bool bound = boundBefore || (spares > 0 && typingKeys_->bind(missing, 3, why));
        if (!bound && !why.empty() && !typingRefusalTold_) {
            typingRefusalTold_ = true;
            inputLog().notice(options_.logName + " text the layout lacks is not typed: " + logEscaped(why));
        }
        for (std::size_t i = at; i < end; ++i) {
            const bool wanted = std::find(missing.begin(), missing.end(), keysyms[i]) != missing.end();
            if (keysyms[i] == 0 || (wanted && !bound)) {
                ++untyped;
                continue;
            }
            // A client that stays behind for a whole wait (one stopped, say) is not waited for again.
            if (paced && !typingKeys_->awaitClients(clientsPatience)) {
                paced = false;
                inputLog().notice(options_.logName + " text typed without waiting for the desktop's windows: one stayed " +
                                  std::to_string(int(clientsPatience)) + " s behind");
            }
            monitor_->keysym(keysyms[i], true);
            monitor_->keysym(keysyms[i], false);
            monitor_->settle(uptimeNow() + characterPatience);
        }
        // The compositor takes these keys before the keymap changes under them.
        if (end < keysyms.size()) monitor_->settle(uptimeNow() + 5);
        at = end;
    }
    if (untyped > 0) {
        inputLog().notice(options_.logName + " text lost " + std::to_string(untyped) + " characters the desktop cannot type");
        status_("text-untyped count=" + std::to_string(untyped));
    }
    return true;
}

// The device's stroke as the X display scrolls it: accelerated, carried as whole pixels, then
// posted as wheel clicks of 40 pixels, positive up and left.
void MutterInputMapping::postScroll(std::int16_t dx, std::int16_t dy) {
    const ScrollTuning& tuning = ScrollTuning::stored();
    const double now = uptimeNow();
    double duration = 1.0 / 120;
    if (scrolling_) duration = std::clamp(now - lastScrollTime_, 0.004, 0.1);
    double speed = std::hypot(double(dx), double(dy)) / duration;
    if (scrolling_) {
        const double smoothing = std::clamp(tuning.speedSmoothing, 0.0, 1.0);
        speed = (1 - smoothing) * scrollSpeed_ + smoothing * speed;
    } else {
        pixelCarry_ = {};
        clickCarry_ = {};
    }
    scrollSpeed_ = speed;
    lastScrollTime_ = now;
    scrolling_ = true;
    const double gain = tuning.gain(speed);
    const auto [px, py] = pixelCarry_.take(dx * gain, dy * gain);
    const auto [clicksX, clicksY] = clickCarry_.take(px / pixelsPerClick, py / pixelsPerClick);
    if (clicksX || clicksY) monitor_->wheel(clicksX, clicksY);
}

void MutterInputMapping::endScroll() {
    if (scrolling_) returnPointer();
    scrolling_ = false;
}

void MutterInputMapping::takePointer() {
    if (!options_.returnPointer || pointerHome_) return;
    if (!pointerWatchOpened_) {
        pointerWatchOpened_ = true;
        auto placed = std::make_shared<std::promise<std::vector<display::MutterVirtualMonitor::Placed>>>();
        auto answer = placed->get_future();
        display::MutterVirtualMonitor::placedMonitors([placed](auto monitors) { placed->set_value(std::move(monitors)); });
        if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            for (const auto& monitor : answer.get()) {
                if (monitor.remote || monitor.connector.empty()) continue;
                std::string error;
                auto watch = display::MutterVirtualMonitor::watchPointer(monitor.connector, monitor.pixelsWide, monitor.pixelsHigh, error, 5);
                if (watch) pointerWatch_.push_back(std::move(watch));
                else
                    inputLog().notice(options_.logName + " cannot tell where the pointer is on " + logEscaped(monitor.connector) +
                                      ": " + logEscaped(error));
            }
    }
    for (std::size_t i = 0; i < pointerWatch_.size(); ++i)
        if (const auto at = pointerWatch_[i]->pointer()) {
            pointerHome_ = PointerHome{i, at->x, at->y};
            return;
        }
}

// After the compositor took what the session posted on the monitor, so nothing of it lands where
// the pointer goes back to.
void MutterInputMapping::returnPointer() {
    if (!pointerHome_) return;
    const PointerHome home = *std::exchange(pointerHome_, std::nullopt);
    if (monitor_) monitor_->settle(uptimeNow() + 1);
    pointerWatch_[home.monitor]->pointerMotion(home.x, home.y);
}

bool MutterInputMapping::handle(ByteView payload) {
    const auto input = InputPayload::parse(payload);
    if (!input) return false;
    if (!monitor_ || width_ <= 0 || height_ <= 0) return true;
    using Kind = InputPayload::Kind;
    switch (input->kind) {
    case Kind::key: postKey(input->keyCode, input->modifiers); return true;
    case Kind::text: return postText(input->text);
    case Kind::touchPhase:
        if (input->touchPhase != 1) endScroll();
        return true;
    case Kind::directScroll: {
        if (!scrolling_) {
            const auto at = monitorPoint(input->x, input->y, options_.normalizedContentRect, width_, height_);
            if (!at) return true;
            takePointer();
            monitor_->pointerMotion(at->first, at->second);  // the scroll goes to the window under the pointer
        }
        postScroll(input->scrollDX, input->scrollDY);
        return true;
    }
    case Kind::pointer: break;
    default: return true;  // accepted, not posted here
    }
    const auto at = monitorPoint(input->x, input->y, options_.normalizedContentRect, width_, height_);
    if (!at) {
        if (input->action == InputPayload::PointerAction::release) {
            const bool secondary = held_ == Held::secondary;
            releaseHeld();
            if (secondary && !scrolling_) returnPointer();
        }
        return true;
    }
    // Xwayland hands a touch less than a pixel from a monitor's left edge to no window at all: the
    // device's first column and row are touched a pixel further in. Each point goes inside its
    // pixel, just short of the middle: on the pixel's top-left corner, Xwayland's pointer made of a
    // touch (scaled over the whole X screen, then cut to whole pixels) lands a pixel or two up and
    // left on X11 windows, while clients that round still find the pixel itself.
    const double x = std::max(at->first, 1.0) + insidePixel, y = std::max(at->second, 1.0) + insidePixel;
    switch (input->action) {
    case InputPayload::PointerAction::move:
        if (held_ == Held::touch) monitor_->touchMotion(touchSlot_, x, y);
        else monitor_->pointerMotion(x, y);
        break;
    case InputPayload::PointerAction::drag:
        if (held_ == Held::touch) monitor_->touchMotion(touchSlot_, x, y);
        else if (held_ != Held::none) monitor_->pointerMotion(x, y);
        break;
    case InputPayload::PointerAction::press:
        // A second press lets go of the first.
        if (held_ == Held::touch) monitor_->touchUp(touchSlot_);
        if (held_ == Held::primary) monitor_->pointerButton(leftButton, false);
        if (held_ == Held::secondary) {
            monitor_->pointerButton(rightButton, false);
            if (input->button != 1 && !scrolling_) returnPointer();
        }
        held_ = Held::none;
        if (input->button == 1) {
            takePointer();
            monitor_->pointerMotion(x, y);
            monitor_->pointerButton(rightButton, true);
            held_ = Held::secondary;
        } else if (options_.primaryAsTouch) {
            // A fresh slot each time (the compositor offers a few; a virtual monitor took 0 for
            // itself), so nothing left of the last touch meets this one.
            touchSlot_ = touchSlot_ % 15 + 1;
            monitor_->touchDown(touchSlot_, x, y);
            held_ = Held::touch;
        } else {
            monitor_->pointerMotion(x, y);
            monitor_->pointerButton(leftButton, true);
            held_ = Held::primary;
        }
        break;
    case InputPayload::PointerAction::release:
        if (held_ == Held::touch) {
            monitor_->touchMotion(touchSlot_, x, y);
            monitor_->touchUp(touchSlot_);
        } else if (held_ == Held::primary) {
            monitor_->pointerMotion(x, y);
            monitor_->pointerButton(leftButton, false);
        } else if (held_ == Held::secondary) {
            monitor_->pointerMotion(x, y);
            monitor_->pointerButton(rightButton, false);
            if (!scrolling_) returnPointer();
        }
        held_ = Held::none;
        break;
    }
    return true;
}

}  // namespace tandril::extend

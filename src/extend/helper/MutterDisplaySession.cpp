#include "extend/helper/MutterDisplaySession.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extend/helper/DisplayModeNegotiation.h"
#include "extend/helper/EncodePipeline.h"
#include "extend/helper/ExtendStreamer.h"
#include "extend/helper/InputPayload.h"
#include "extend/helper/ScrollSynthesis.h"
#include "extend/helper/VideoPacket.h"
#include "platform/common/Utf8.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/input/KeyMapping.h"
#include "platform/input/MutterTypingKeys.h"
#include "platform/log/Log.h"

namespace tandril::extend {

namespace {

// The device's texts, as the X session gives them.
const char* const noFullBacking = "The desktop cannot provide this resolution and zoom with full pixel backing. Try another setting.";
const char* const notCreated = "The desktop could not create this virtual display.";
const char* const encoderRefused = "Mac H.264 encoder does not support the selected resolution/profile. Select a lower resolution.";

constexpr int rightButton = 0x111;  // Linux button codes

// Mac key codes of the modifiers, in the order of the payload's bits: Shift, Control, Option, Command.
constexpr std::uint16_t modifierKeys[] = {56, 59, 58, 55};
constexpr std::size_t maximumTextUnits = 512;  // UTF-16 code units, as the X display takes
constexpr double pixelsPerClick = 40;          // the X display's wheel click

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

const Logger& sessionLog() {
    static const Logger logger("dev.halcyra.extend", "display");
    return logger;
}

}  // namespace

MutterDisplaySession::MutterDisplaySession(ExtendStreamer& streamer, StatusLine status)
    : streamer_(streamer), status_(std::move(status)) {}

MutterDisplaySession::~MutterDisplaySession() {
    stopCapture();
    releaseDisplay();
}

std::unique_ptr<H264Encoder> MutterDisplaySession::openEncoder(int width, int height, std::string& error) const {
    H264Encoder::Settings settings;
    settings.width = width & ~1;
    settings.height = height & ~1;
    settings.fps = request_->fps();
    settings.highProfile = request_->profile() == "high";
    settings.bitRate = 20'000'000;
    std::unique_ptr<H264Encoder> encoder;
    for (int attempt = 0; attempt < (settings.highProfile ? 2 : 1) && !encoder; ++attempt) {
        settings.lowLatencyBuffer = settings.highProfile && attempt == 0;
        encoder = H264Encoder::open(settings, &error);
    }
    return encoder;
}

std::optional<std::string> MutterDisplaySession::configure(const DisplayRequest& request) {
    if (retiring_) return ExtendDisplaySession::notReadyMessage(1);
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard) return ExtendDisplaySession::notReadyMessage(2);
    if (everAllocated_) return ExtendDisplaySession::notReadyMessage(3);
    std::string planError;
    const auto plan = DisplayPublicationPlan::forRequestValues(request.values(), planError);
    if (!plan) return noFullBacking;
    everAllocated_ = true;
    request_ = request;
    std::string error;
    auto monitor = display::MutterVirtualMonitor::create(int(plan->backingWidth), int(plan->backingHeight), request.fps(), error);
    if (!monitor) {
        sessionLog().notice("Extend virtual monitor not made by the compositor: " + logEscaped(error));
        return notCreated;
    }
    if (unsigned(monitor->width()) != plan->backingWidth || unsigned(monitor->height()) != plan->backingHeight)
        return noFullBacking;
    {
        std::lock_guard input(inputLock_);
        monitor_ = std::move(monitor);
    }
    display_ = 1;
    if (retiring_) return ExtendDisplaySession::notReadyMessage(4);
    auto encoder = openEncoder(int(plan->backingWidth), int(plan->backingHeight), error);
    if (!encoder) {
        sessionLog().notice("Extend encoder refused: " + logEscaped(error));
        return encoderRefused;
    }
    {
        std::lock_guard input(inputLock_);
        width_ = int(plan->backingWidth);
        height_ = int(plan->backingHeight);
    }
    activeWidth_ = request.width();
    activeHeight_ = request.height();
    maxPixelsWide_ = plan->maxPixelsWide;
    maxPixelsHigh_ = plan->maxPixelsHigh;
    streamer_.inputEnabled = true;
    startCapture(std::move(encoder));
    sessionLog().info("Extend configured on the compositor's virtual monitor pixels=" + std::to_string(request.width()) + "x" +
                      std::to_string(request.height()) + " fps=" + std::to_string(request.fps()) + " profile=" + request.profile());
    const nlohmann::json config = {{"deviceName", request.deviceName()}, {"width", request.width()},
                                   {"height", request.height()},         {"zoomPercent", request.zoom()},
                                   {"fps", request.fps()},               {"deviceId", request.deviceID()}};
    status_("display-config " + config.dump());
    return std::nullopt;
}

void MutterDisplaySession::startCapture(std::unique_ptr<H264Encoder> encoder) {
    stop_ = false;
    keyframe_ = true;
    captureThread_ = std::thread([this, encoder = std::move(encoder)]() mutable { captureLoop(std::move(encoder)); });
}

void MutterDisplaySession::stopCaptureThread() {
    stop_ = true;
    if (captureThread_.joinable()) captureThread_.join();
}

// The new monitor comes up beside the old one before the stream moves, so a refused step leaves
// the device's display as it was.
std::optional<std::string> MutterDisplaySession::switchGeometry(const DisplayGeometry& geometry,
                                                                const std::function<void(int, int)>& send) {
    if (retiring_) return ExtendDisplaySession::refuse(1);
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard) return ExtendDisplaySession::refuse(2);
    if (retiring_) return ExtendDisplaySession::refuse(4);
    if (!monitor_ || !request_ || !captureThread_.joinable()) return ExtendDisplaySession::refuse(7);
    const std::string rotation = std::to_string(geometry.rotation);
    if (geometry.width == activeWidth_ && geometry.height == activeHeight_) {
        sessionLog().info("Extend geometry unchanged screen=" + geometry.screen + " rotation=" + rotation);
        return std::nullopt;
    }
    if (unsigned(geometry.width) > maxPixelsWide_ || unsigned(geometry.height) > maxPixelsHigh_)
        return std::string("This screen is larger than the display this session created. Start External Display again.");
    const unsigned zoom = unsigned(request_->zoom());
    const int pixelsWide = int(zoomBacking(zoomPoints(unsigned(geometry.width), zoom), zoom));
    const int pixelsHigh = int(zoomBacking(zoomPoints(unsigned(geometry.height), zoom), zoom));
    sessionLog().info("Extend geometry switch " + std::to_string(activeWidth_) + "x" + std::to_string(activeHeight_) + " -> " +
                      std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + " screen=" + geometry.screen +
                      " rotation=" + rotation + " on the compositor");
    std::string error;
    auto monitor = display::MutterVirtualMonitor::create(pixelsWide, pixelsHigh, request_->fps(), error);
    if (!monitor || monitor->width() != pixelsWide || monitor->height() != pixelsHigh) {
        sessionLog().notice("Extend geometry kept " + std::to_string(activeWidth_) + "x" + std::to_string(activeHeight_) +
                            " after: " + logEscaped(monitor ? std::string("another size") : error));
        return std::string("The desktop rejected the new screen size.");
    }
    auto encoder = openEncoder(pixelsWide, pixelsHigh, error);
    if (!encoder) {
        sessionLog().notice("Extend encoder refused the new size: " + logEscaped(error));
        return std::string("Mac H.264 encoder does not support the new screen size.");
    }
    if (retiring_) return ExtendDisplaySession::refuse(4);
    stopCaptureThread();
    std::unique_ptr<display::MutterVirtualMonitor> old;
    {
        std::lock_guard input(inputLock_);
        if (held_ == Held::touch) monitor_->touchUp(touchSlot_);
        if (held_ == Held::secondary) monitor_->pointerButton(rightButton, false);
        held_ = Held::none;
        endScroll();
        returnPointer();
        old = std::exchange(monitor_, std::move(monitor));
        width_ = pixelsWide;
        height_ = pixelsHigh;
    }
    activeWidth_ = geometry.width;
    activeHeight_ = geometry.height;
    startCapture(std::move(encoder));
    old.reset();  // the compositor moves its windows onto the monitors that stay
    send(geometry.width, geometry.height);
    sessionLog().info("Extend geometry active " + std::to_string(geometry.width) + "x" + std::to_string(geometry.height) +
                      " screen=" + geometry.screen + " on the compositor");
    return std::nullopt;
}

// The compositor sends a picture when the monitor was drawn; a still one is encoded again only
// when a key frame is asked for (a device that joined or lost one). The encoder works on a thread
// of its own: the next picture is copied and converted while the last one is encoded, and each
// access unit goes to the streamer from there, in order. The pipeline ends with this loop, its
// last picture sent, so a switch or the teardown that joins this thread has no encoder left running.
void MutterDisplaySession::captureLoop(std::unique_ptr<H264Encoder> encoder) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sequence = 0, lastTime = 0;  // the encoder thread's
    std::atomic<std::uint64_t> encoded{0};
    const H264Encoder* encoderView = encoder.get();
    auto pipeline = EncodePipeline::start(std::move(encoder), [&, encoderView](EncodePipeline::Encoded&& unit) {
        if (!unit.unit || unit.unit->annexB.empty()) {
            if (unit.keyframeAsked) keyframe_ = true;
            return;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::uint64_t time = std::uint64_t(elapsed.count());
        if (time <= lastTime) time = lastTime + 1;
        lastTime = time;
        if (!streamer_.sendVideo(++sequence, unit.unit->keyframe, videoPacket(time, *unit.unit, *encoderView)))
            keyframe_ = true;
        ++encoded;
    });
    if (!pipeline) {
        sessionLog().error("Extend encoder pictures could not be made");
        streamer_.requestRetirement();
        return;
    }
    std::uint64_t last = 0;
    display::MutterVirtualMonitor::Frame frame;
    bool have = false;
    double windowStart = uptimeNow();
    while (!stop_) {
        const bool fresh = monitor_->nextFrame(last, uptimeNow() + 0.25, frame);
        if (!monitor_->alive()) {
            sessionLog().error("Extend virtual monitor ended by the compositor");
            streamer_.requestRetirement();
            return;
        }
        if (fresh) {
            last = frame.sequence;
            have = true;
        }
        const bool key = keyframe_.exchange(false);
        if (have && (fresh || key)) {
            if (streamer_.pipelineBusy()) {
                if (key) keyframe_ = true;
            } else if (!pipeline->submit(frame.pixels.data(), frame.width, frame.height, int(frame.stride), key) && key) {
                keyframe_ = true;
            }
        }
        if (const double now = uptimeNow(); now - windowStart >= 5 && encoded > 0) {
            const std::uint64_t count = encoded.exchange(0);
            sessionLog().info("Extend capture window complete=" + std::to_string(count) +
                              " fps=" + std::to_string(double(count) / (now - windowStart)) + " on the compositor");
            windowStart = now;
        }
    }
}

void MutterDisplaySession::postKey(std::uint16_t macKeyCode, std::uint8_t modifiers) {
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
// level's modifiers. The ones the keymap lacks go on spare keys first, as many at a time as there
// are spares, each batch typed and answered before the keys change again. What the desktop cannot
// take is counted and told, never typed as something else.
bool MutterDisplaySession::postText(ByteView utf8) {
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
        if (!typingKeys_) sessionLog().notice("Extend text types only the layout's characters: " + logEscaped(typingKeysWhyNot_));
    }
    // Without the compositor's keymap every keysym is sent as it is.
    const auto types = [&](std::uint32_t keysym) { return !typingKeys_ || typingKeys_->types(keysym); };
    const std::size_t spares = typingKeys_ ? typingKeys_->spareKeys() : 0;
    std::size_t untyped = 0;
    for (std::size_t at = 0; at < keysyms.size();) {
        std::vector<std::uint32_t> missing;
        std::size_t end = at;
        for (; end < keysyms.size(); ++end) {
            const std::uint32_t keysym = keysyms[end];
            if (keysym == 0 || types(keysym) || std::find(missing.begin(), missing.end(), keysym) != missing.end()) continue;
            if (missing.size() == std::max<std::size_t>(spares, 1)) break;
            missing.push_back(keysym);
        }
        std::string why;
        const bool bound = missing.empty() || (spares > 0 && typingKeys_->bind(missing, 3, why));
        if (!bound && !why.empty() && !typingRefusalTold_) {
            typingRefusalTold_ = true;
            sessionLog().notice("Extend text the layout lacks is not typed: " + logEscaped(why));
        }
        for (std::size_t i = at; i < end; ++i) {
            const bool wanted = std::find(missing.begin(), missing.end(), keysyms[i]) != missing.end();
            if (keysyms[i] == 0 || (wanted && !bound)) {
                ++untyped;
                continue;
            }
            monitor_->keysym(keysyms[i], true);
            monitor_->keysym(keysyms[i], false);
        }
        // The compositor takes these keys before the keymap changes under them.
        if (end < keysyms.size()) monitor_->settle(uptimeNow() + 5);
        at = end;
    }
    if (untyped > 0) {
        sessionLog().notice("Extend text lost " + std::to_string(untyped) + " characters the desktop cannot type");
        status_("text-untyped count=" + std::to_string(untyped));
    }
    return true;
}

// The device's stroke as the X display scrolls it: accelerated, carried as whole pixels, then
// posted as wheel clicks of 40 pixels, positive up and left.
void MutterDisplaySession::postScroll(std::int16_t dx, std::int16_t dy) {
    static const ScrollTuning tuning;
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

void MutterDisplaySession::endScroll() {
    if (scrolling_) returnPointer();
    scrolling_ = false;
}

void MutterDisplaySession::takePointer() {
    if (pointerHome_) return;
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
                else sessionLog().notice("Extend cannot tell where the pointer is on " + logEscaped(monitor.connector) + ": " + logEscaped(error));
            }
    }
    for (std::size_t i = 0; i < pointerWatch_.size(); ++i)
        if (const auto at = pointerWatch_[i]->pointer()) {
            pointerHome_ = PointerHome{i, at->x, at->y};
            return;
        }
}

// After the compositor took what the session posted on the device's display, so nothing of it
// lands where the pointer goes back to.
void MutterDisplaySession::returnPointer() {
    if (!pointerHome_) return;
    const PointerHome home = *std::exchange(pointerHome_, std::nullopt);
    if (monitor_) monitor_->settle(uptimeNow() + 1);
    pointerWatch_[home.monitor]->pointerMotion(home.x, home.y);
}

// Taps and drags are touches: the compositor shows them to the window under them as it shows a
// touchscreen's, and the person's own pointer stays where they left it (nor do the desktop's
// pointer barriers catch a touch). A secondary press has no touch of its own: it is the pointer's.
bool MutterDisplaySession::handleInput(ByteView payload) {
    const auto input = InputPayload::parse(payload);
    if (!input) return false;
    std::lock_guard guard(inputLock_);
    if (!monitor_ || width_ <= 0) return true;
    using Kind = InputPayload::Kind;
    switch (input->kind) {
    case Kind::key: postKey(input->keyCode, input->modifiers); return true;
    case Kind::text: return postText(input->text);
    case Kind::touchPhase:
        if (input->touchPhase != 1) endScroll();
        return true;
    case Kind::directScroll: {
        if (!scrolling_) {
            const auto [x, y] = mapInputPoint(input->x, input->y, display::Rect{0, 0, double(width_), double(height_)});
            takePointer();
            monitor_->pointerMotion(x, y);  // the scroll goes to the window under the pointer
        }
        postScroll(input->scrollDX, input->scrollDY);
        return true;
    }
    case Kind::pointer: break;
    default: return true;  // accepted, not posted here
    }
    const auto [px, py] = mapInputPoint(input->x, input->y, display::Rect{0, 0, double(width_), double(height_)});
    // Xwayland hands a touch less than a pixel from a monitor's left edge to no window at all: the
    // device's first column and row are touched a pixel further in.
    const double x = std::max(px, 1.0), y = std::max(py, 1.0);
    switch (input->action) {
    case InputPayload::PointerAction::move:
        if (held_ == Held::none) monitor_->pointerMotion(x, y);
        else if (held_ == Held::touch) monitor_->touchMotion(touchSlot_, x, y);
        else monitor_->pointerMotion(x, y);
        break;
    case InputPayload::PointerAction::drag:
        if (held_ == Held::touch) monitor_->touchMotion(touchSlot_, x, y);
        else if (held_ == Held::secondary) monitor_->pointerMotion(x, y);
        break;
    case InputPayload::PointerAction::press:
        // A second press lets go of the first.
        if (held_ == Held::touch) monitor_->touchUp(touchSlot_);
        if (held_ == Held::secondary) {
            monitor_->pointerButton(rightButton, false);
            if (input->button != 1 && !scrolling_) returnPointer();
        }
        if (input->button == 1) {
            takePointer();
            monitor_->pointerMotion(x, y);
            monitor_->pointerButton(rightButton, true);
            held_ = Held::secondary;
        } else {
            // A fresh slot each time (the compositor offers a few; the monitor took 0 for itself),
            // so nothing left of the last touch meets this one.
            touchSlot_ = touchSlot_ % 15 + 1;
            monitor_->touchDown(touchSlot_, x, y);
            held_ = Held::touch;
        }
        break;
    case InputPayload::PointerAction::release:
        if (held_ == Held::touch) {
            monitor_->touchMotion(touchSlot_, x, y);
            monitor_->touchUp(touchSlot_);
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

void MutterDisplaySession::inputEnded() {
    std::lock_guard guard(inputLock_);
    if (!monitor_) return;
    if (held_ == Held::touch) monitor_->touchUp(touchSlot_);
    if (held_ == Held::secondary) monitor_->pointerButton(rightButton, false);
    held_ = Held::none;
    endScroll();
    returnPointer();
}

bool MutterDisplaySession::stopCapture() {
    retiring_ = true;
    stopCaptureThread();
    return true;
}

bool MutterDisplaySession::releaseDisplay() {
    std::lock_guard guard(lock_);
    std::lock_guard input(inputLock_);
    monitor_.reset();
    pointerWatch_.clear();
    pointerHome_.reset();
    typingKeys_.reset();  // the desktop's keyboard settings as they were
    return true;
}

}  // namespace tandril::extend

#include "extend/helper/MutterDisplaySession.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "extend/helper/DisplayModeNegotiation.h"
#include "extend/helper/ExtendStreamer.h"
#include "extend/helper/InputPayload.h"
#include "extend/helper/VideoPacket.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/log/Log.h"

namespace tandril::extend {

namespace {

// The device's texts, as the X session gives them.
const char* const noFullBacking = "macOS cannot provide this resolution and zoom with full pixel backing. Try another setting.";
const char* const notCreated = "macOS could not create this virtual display.";
const char* const encoderRefused = "Mac H.264 encoder does not support the selected resolution/profile. Select a lower resolution.";

constexpr int leftButton = 0x110, rightButton = 0x111;  // Linux button codes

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

std::optional<std::string> MutterDisplaySession::configure(const DisplayRequest& request) {
    if (retiring_) return ExtendDisplaySession::notReadyMessage(1);
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard) return ExtendDisplaySession::notReadyMessage(2);
    if (everAllocated_) return ExtendDisplaySession::notReadyMessage(3);
    std::string planError;
    const auto plan = DisplayPublicationPlan::forRequestValues(request.values(), planError);
    if (!plan) return noFullBacking;
    everAllocated_ = true;
    std::string error;
    monitor_ = display::MutterVirtualMonitor::create(int(plan->backingWidth), int(plan->backingHeight), request.fps(), error);
    if (!monitor_) {
        sessionLog().notice("Extend virtual monitor not made by the compositor: " + logEscaped(error));
        return notCreated;
    }
    if (unsigned(monitor_->width()) != plan->backingWidth || unsigned(monitor_->height()) != plan->backingHeight)
        return noFullBacking;
    display_ = 1;
    if (retiring_) return ExtendDisplaySession::notReadyMessage(4);
    H264Encoder::Settings settings;
    settings.width = int(plan->backingWidth) & ~1;
    settings.height = int(plan->backingHeight) & ~1;
    settings.fps = request.fps();
    settings.highProfile = request.profile() == "high";
    settings.bitRate = 20'000'000;
    for (int attempt = 0; attempt < (settings.highProfile ? 2 : 1) && !encoder_; ++attempt) {
        settings.lowLatencyBuffer = settings.highProfile && attempt == 0;
        encoder_ = H264Encoder::open(settings, &error);
    }
    if (!encoder_) {
        sessionLog().notice("Extend encoder refused: " + logEscaped(error));
        return encoderRefused;
    }
    width_ = int(plan->backingWidth);
    height_ = int(plan->backingHeight);
    streamer_.inputEnabled = true;
    stop_ = false;
    keyframe_ = true;
    captureThread_ = std::thread([this, fps = request.fps()] { captureLoop(fps); });
    sessionLog().info("Extend configured on the compositor's virtual monitor pixels=" + std::to_string(request.width()) + "x" +
                      std::to_string(request.height()) + " fps=" + std::to_string(request.fps()) + " profile=" + request.profile());
    const nlohmann::json config = {{"deviceName", request.deviceName()}, {"width", request.width()},
                                   {"height", request.height()},         {"zoomPercent", request.zoom()},
                                   {"fps", request.fps()},               {"deviceId", request.deviceID()}};
    status_("display-config " + config.dump());
    return std::nullopt;
}

std::optional<std::string> MutterDisplaySession::switchGeometry(const DisplayGeometry&, const std::function<void(int, int)>&) {
    return notCreated;
}

// The compositor sends a picture when the monitor was drawn; a still one is encoded again only
// when a key frame is asked for (a device that joined or lost one).
void MutterDisplaySession::captureLoop(int fps) {
    (void)fps;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t last = 0, sequence = 0, lastTime = 0, encoded = 0;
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
        if (!have || (!fresh && !key)) continue;
        if (streamer_.pipelineBusy()) {
            if (key) keyframe_ = true;
            continue;
        }
        auto unit = encoder_->encode(frame.pixels.data(), frame.width, frame.height, int(frame.stride), key);
        if (!unit || unit->annexB.empty()) continue;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::uint64_t time = std::uint64_t(elapsed.count());
        if (time <= lastTime) time = lastTime + 1;
        lastTime = time;
        if (!streamer_.sendVideo(++sequence, unit->keyframe, videoPacket(time, *unit, *encoder_))) keyframe_ = true;
        ++encoded;
        if (const double now = uptimeNow(); now - windowStart >= 5) {
            sessionLog().info("Extend capture window complete=" + std::to_string(encoded) +
                              " fps=" + std::to_string(double(encoded) / (now - windowStart)) + " on the compositor");
            windowStart = now;
            encoded = 0;
        }
    }
}

bool MutterDisplaySession::handleInput(ByteView payload) {
    const auto input = InputPayload::parse(payload);
    if (!input) return false;
    if (input->kind != InputPayload::Kind::pointer || !monitor_ || width_ <= 0) return true;  // accepted, not posted here
    const auto [x, y] = mapInputPoint(input->x, input->y, display::Rect{0, 0, double(width_), double(height_)});
    const int button = input->button == 1 ? rightButton : leftButton;
    monitor_->pointerMotion(x, y);
    if (input->action == InputPayload::PointerAction::press) {
        if (pressed_.exchange(true)) monitor_->pointerButton(leftButton, false);  // a second press lets go of the first
        monitor_->pointerButton(button, true);
    } else if (input->action == InputPayload::PointerAction::release && pressed_.exchange(false)) {
        monitor_->pointerButton(button, false);
    }
    return true;
}

void MutterDisplaySession::inputEnded() {
    if (monitor_ && pressed_.exchange(false)) monitor_->pointerButton(leftButton, false);
}

bool MutterDisplaySession::stopCapture() {
    retiring_ = true;
    stop_ = true;
    if (captureThread_.joinable()) captureThread_.join();
    return true;
}

bool MutterDisplaySession::releaseDisplay() {
    std::lock_guard guard(lock_);
    monitor_.reset();
    return true;
}

}  // namespace tandril::extend

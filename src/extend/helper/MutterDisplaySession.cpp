#include "extend/helper/MutterDisplaySession.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "extend/helper/DisplayModeNegotiation.h"
#include "extend/helper/EncodePipeline.h"
#include "extend/helper/ExtendStreamer.h"
#include "extend/helper/VideoPacket.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/log/Log.h"

namespace tandril::extend {

namespace {

// The device's texts, as the X session gives them.
const char* const noFullBacking = "The desktop cannot provide this resolution and zoom with full pixel backing. Try another setting.";
const char* const notCreated = "The desktop could not create this virtual display.";
const char* const encoderRefused = "Mac H.264 encoder does not support the selected resolution/profile. Select a lower resolution.";

const Logger& sessionLog() {
    static const Logger logger("dev.halcyra.extend", "display");
    return logger;
}

}  // namespace

MutterDisplaySession::MutterDisplaySession(ExtendStreamer& streamer, StatusLine status)
    : streamer_(streamer), status_(status), input_({}, std::move(status)) {}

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
        input_.attach(monitor_.get(), width_, height_);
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
        input_.letGo();
        old = std::exchange(monitor_, std::move(monitor));
        width_ = pixelsWide;
        height_ = pixelsHigh;
        input_.attach(monitor_.get(), width_, height_);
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
            if (unit.unit) streamer_.skipEncoderInput(++sequence);
            else streamer_.dropEncoded(++sequence);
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

bool MutterDisplaySession::handleInput(ByteView payload) {
    std::lock_guard guard(inputLock_);
    return input_.handle(payload);
}

void MutterDisplaySession::inputEnded() {
    std::lock_guard guard(inputLock_);
    input_.letGo();
}

bool MutterDisplaySession::stopCapture() {
    retiring_ = true;
    stopCaptureThread();
    return true;
}

bool MutterDisplaySession::releaseDisplay() {
    std::lock_guard guard(lock_);
    std::lock_guard input(inputLock_);
    input_.close();  // the desktop's keyboard settings as they were
    monitor_.reset();
    return true;
}

}  // namespace tandril::extend

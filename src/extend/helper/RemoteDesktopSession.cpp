#include "extend/helper/RemoteDesktopSession.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "extend/DisplayArrangement.h"
#include "extend/helper/ExtendInputController.h"
#include "extend/helper/ExtendStreamer.h"
#include "extend/helper/H264Encoder.h"
#include "extend/helper/InputPayload.h"
#include "extend/helper/RemoteDesktopTexts.h"
#include "extend/helper/VideoPacket.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/display/X11DisplayChangeWatch.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/display/X11ScreenCapture.h"
#include "platform/input/XTestInjector.h"
#include "platform/log/Log.h"
#include "platform/sleep/DisplaySleepWatch.h"
#include "platform/sleep/SessionLockWatch.h"

namespace tandril::extend {
namespace {

constexpr std::size_t activeListLimit = 32;

}  // namespace

const Logger& remoteLog() {
    static const Logger logger("dev.halcyra.extend", "remote");
    return logger;
}

std::unique_ptr<H264Encoder> openRemoteEncoder(const DisplayRequest& request, H264Encoder::Settings& settings) {
    constexpr int remoteBitRate = 6'000'000;
    settings.width = request.width() & ~1;
    settings.height = request.height() & ~1;
    settings.fps = request.fps() > 0 ? request.fps() : 60;
    settings.highProfile = request.profile() == "high";
    settings.bitRate = remoteBitRate;
    std::unique_ptr<H264Encoder> encoder;
    std::string error;
    for (int attempt = 0; attempt < (settings.highProfile ? 2 : 1) && !encoder; ++attempt) {
        settings.lowLatencyBuffer = settings.highProfile && attempt == 0;
        encoder = H264Encoder::open(settings, &error);
        if (!encoder)
            remoteLog().notice(std::string(settings.lowLatencyBuffer ? "Low-latency encoder" : "Encoder") +
                               " preparation failed: " + logEscaped(error));
    }
    return encoder;
}

display::Rect remoteDestinationRect(double sourceWidth, double sourceHeight, double destinationWidth,
                                    double destinationHeight) {
    for (double v : {sourceWidth, sourceHeight, destinationWidth, destinationHeight})
        if (!std::isfinite(v) || v <= 0) return {};
    const double scale = std::min(destinationWidth / sourceWidth, destinationHeight / sourceHeight);
    const double width = sourceWidth * scale, height = sourceHeight * scale;
    return {(destinationWidth - width) / 2, (destinationHeight - height) / 2, width, height};
}

bool eligibleRemoteDisplay(display::DisplaySystem& system, display::DisplayID display, bool edidlessIsPhysical) {
    if (display == 0 || !system.active(display)) return false;
    const std::uint32_t vendor = system.vendorNumber(display);
    if (vendor == DisplayArrangement::virtualVendor) return false;
    return system.builtin(display) || vendor != 0 || edidlessIsPhysical;
}

display::DisplayID physicalRemoteDisplay(display::DisplaySystem& system, bool edidlessIsPhysical) {
    const display::DisplayID main = system.mainDisplay();
    if (eligibleRemoteDisplay(system, main, edidlessIsPhysical)) return main;
    const auto list = system.activeDisplays(activeListLimit);
    if (list.error != 0) return 0;
    for (auto id : list.ids)
        if (system.builtin(id) && eligibleRemoteDisplay(system, id, edidlessIsPhysical)) return id;
    for (auto id : list.ids)
        if (eligibleRemoteDisplay(system, id, edidlessIsPhysical)) return id;
    return 0;
}

std::shared_ptr<RemoteDesktopSession> RemoteDesktopSession::create(ExtendStreamer& streamer, Queue& main, Options options) {
    return std::shared_ptr<RemoteDesktopSession>(new RemoteDesktopSession(streamer, main, std::move(options)));
}

RemoteDesktopSession::RemoteDesktopSession(ExtendStreamer& streamer, Queue& main, Options options)
    : streamer_(streamer), main_(main), options_(std::move(options)) {}

RemoteDesktopSession::~RemoteDesktopSession() {
    terminal_ = true;
    {
        std::lock_guard guard(captureLock_);
        stopCapture_ = true;
    }
    captureWake_.notify_all();
    if (captureThread_.joinable()) captureThread_.join();
    changeWatch_.reset();
}

void RemoteDesktopSession::completeSetup(std::optional<std::string> error) {
    std::lock_guard guard(lock_);
    if (setupComplete_) return;
    setupComplete_ = true;
    setupError_ = std::move(error);
    setupSignal_.notify_all();
}

std::optional<std::string> RemoteDesktopSession::configure(const DisplayRequest& request) {
    if (main_.isCurrent()) return std::string(remote_text::notOnWorker);
    {
        std::lock_guard guard(lock_);
        if (configured_) return std::string(remote_text::alreadyConfigured);
        configured_ = true;
    }
    std::weak_ptr<RemoteDesktopSession> weak = weak_from_this();
    main_.async([weak, request] {
        if (auto self = weak.lock()) self->setup(request);
    });
    {
        std::unique_lock guard(lock_);
        const bool ended = setupSignal_.wait_for(guard, std::chrono::duration<double>(options_.setupLimit),
                                                 [this] { return setupComplete_; });
        if (!ended) {
            guard.unlock();
            terminate(remote_text::timedOut);
            guard.lock();
        }
        return setupError_;
    }
}

void RemoteDesktopSession::setup(const DisplayRequest& request) {
    if (terminal_) return;
    if (!system_) system_ = display::X11DisplaySystem::open(options_.displayName);
    displayID_ = system_ ? physicalRemoteDisplay(*system_, options_.edidlessIsPhysical) : 0;
    if (displayID_ == 0) return completeSetup(std::string(remote_text::noDisplay));
    displayBounds_ = system_->bounds(displayID_);
    const auto pixels = system_->rootBounds(displayID_);
    pixelWidth_ = pixels.width;
    pixelHeight_ = pixels.height;

    const double width = request.width(), height = request.height();
    destination_ = remoteDestinationRect(displayBounds_.width, displayBounds_.height, width, height);
    if (destination_.width <= 0 || destination_.height <= 0) return completeSetup(std::string(remote_text::noDimensions));

    H264Encoder::Settings settings;
    encoder_ = openRemoteEncoder(request, settings);
    if (encoder_) {
        char line[160];
        std::snprintf(line, sizeof line, "Extend encoder %dx%d H.264 %s lowLatency=%d, %.1f Mbps", settings.width,
                      settings.height, logEscaped(request.profile()).c_str(), settings.lowLatencyBuffer ? 1 : 0,
                      settings.bitRate / 1e6);
        remoteLog().info(line);
    }
    if (!encoder_ || settings.width < 2 || settings.height < 2)
        return completeSetup(std::string(remote_text::encoderRefused));
    fps_ = settings.fps;

    // Touches are taken relative to the letterboxed picture, and keys are typed.
    normalized_ = {destination_.x / width, destination_.y / height, destination_.width / width,
                   destination_.height / height};
    injector_ = input::XTestInjector::open(options_.displayName);
    if (injector_) {
        auto bounds = std::make_shared<std::unique_ptr<display::X11DisplaySystem>>(
            display::X11DisplaySystem::open(options_.displayName));
        auto boundsLock = std::make_shared<std::mutex>();
        input_ = std::make_unique<ExtendInputController>(*injector_, [bounds, boundsLock, id = displayID_] {
            std::lock_guard guard(*boundsLock);
            return *bounds ? (*bounds)->rootBounds(id) : display::Rect{};
        }, motion_, fps_);
        input_->normalizedContentRect = normalized_;
        input_->keyboardEnabled = true;
        inputReady_ = true;
    } else {
        remoteLog().notice("Remote Mac input unavailable: the X server has no XTest");
    }
    streamer_.inputEnabled = inputReady_.load();

    std::weak_ptr<RemoteDesktopSession> weak = weak_from_this();
    Queue& main = main_;
    changeWatch_ = display::X11DisplayChangeWatch::start([weak, &main] {
        main.async([weak] {
            if (auto self = weak.lock()) self->displayChanged();
        });
    }, options_.displayName);
    if (!changeWatch_) return completeSetup(std::string(remote_text::notMonitored));

    if (options_.watchBuses) {
        auto sessionBus = dbus::Connection::open(dbus::Bus::session);
        lockWatch_ = std::make_unique<SessionLockWatch>(dbus::Connection::open(dbus::Bus::system), main_, sessionBus);
        lockWatch_->onLocked = [weak] {
            if (auto self = weak.lock()) self->terminate(remote_text::locked);
        };
        lockWatch_->onInactive = [weak] {
            if (auto self = weak.lock()) self->terminate(remote_text::inactive);
        };
        // Remote control runs only on a screen known to be unlocked.
        if (!lockWatch_->start()) return completeSetup(std::string(remote_text::notMonitored));
        if (lockWatch_->lockedAtStart()) return terminate(remote_text::locked);
        sleepWatch_ = std::make_unique<DisplaySleepWatch>(std::move(sessionBus), main_);
        sleepWatch_->onScreensSleep = [weak] {
            if (auto self = weak.lock()) self->terminate(remote_text::inactive);
        };
        sleepWatch_->start();
    }

    // The capture opens on its own thread; a display that changed meanwhile ends the session there.
    if (!geometryMatches(*system_)) return terminate(remote_text::changedBeforeCapture);
    captureThread_ = std::thread([this] { captureLoop(); });
}

bool RemoteDesktopSession::geometryMatches(display::X11DisplaySystem& system) {
    if (terminal_ || !eligibleRemoteDisplay(system, displayID_, options_.edidlessIsPhysical)) return false;
    if (!(system.bounds(displayID_) == displayBounds_)) return false;
    const auto pixels = system.rootBounds(displayID_);
    return pixels.width == pixelWidth_ && pixels.height == pixelHeight_;
}

void RemoteDesktopSession::displayChanged() {
    if (terminal_ || !system_ || displayID_ == 0) return;
    if (!geometryMatches(*system_)) terminate(remote_text::displayChanged);
}

void RemoteDesktopSession::terminate(const std::string& reason) {
    if (terminal_.exchange(true)) return;
    completeSetup(reason);
    remoteLog().notice("Remote Mac capture ended: " + logEscaped(reason));
    {
        std::lock_guard guard(captureLock_);
        stopCapture_ = true;
    }
    captureWake_.notify_all();
    // Off this thread: a termination inside the capture never waits on the stream server.
    ExtendStreamer& streamer = streamer_;
    main_.async([&streamer] { streamer.finish([](bool) {}); });
}

bool RemoteDesktopSession::handleInput(ByteView payload) {
    if (!inputReady_) return InputPayload::parse(payload).has_value();  // accepted and ignored
    return input_->handlePayload(payload);
}

void RemoteDesktopSession::inputEnded() {
    if (inputReady_) input_->releaseButtons();
}

void RemoteDesktopSession::captureLoop() {
    ::pthread_setname_np(::pthread_self(), "remote.capture");
    auto system = display::X11DisplaySystem::open(options_.displayName);
    auto capture = display::X11ScreenCapture::open(options_.displayName);
    std::unique_ptr<H264Encoder> encoder = std::move(encoder_);
    if (!system || !capture || !encoder) return terminate(remote_text::captureNotStarted);

    // The device's frame: black, with the display's picture scaled into the letterboxed area.
    const int frameWidth = encoder->settings().width, frameHeight = encoder->settings().height;
    const int frameStride = frameWidth * 4;
    Bytes canvas(static_cast<std::size_t>(frameStride) * static_cast<std::size_t>(frameHeight), 0);
    for (std::size_t i = 3; i < canvas.size(); i += 4) canvas[i] = 0xFF;
    const int areaX = std::clamp(static_cast<int>(std::lround(destination_.x)), 0, frameWidth - 1);
    const int areaY = std::clamp(static_cast<int>(std::lround(destination_.y)), 0, frameHeight - 1);
    const int areaWidth = std::clamp(static_cast<int>(std::lround(destination_.width)), 1, frameWidth - areaX);
    const int areaHeight = std::clamp(static_cast<int>(std::lround(destination_.height)), 1, frameHeight - areaY);
    SwsContext* scaler = nullptr;
    bool havePicture = false, deferred = false;
    std::optional<display::X11ScreenCapture::CursorSprite> lastSprite;

    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(1'000'000 / fps_);
    auto next = start;
    std::uint64_t sequence = 0, lastTime = 0;
    std::unique_lock lock(captureLock_);
    while (!stopCapture_) {
        next += period;
        if (captureWake_.wait_until(lock, next, [this] { return stopCapture_; })) break;
        if (std::chrono::steady_clock::now() > next + period) next = std::chrono::steady_clock::now();
        lock.unlock();
        struct Relock {
            std::unique_lock<std::mutex>& lock;
            ~Relock() { lock.lock(); }
        } relock{lock};
        if (!geometryMatches(*system)) {
            terminate(remote_text::changedDuringCapture);
            break;
        }
        // Nothing drawn is an idle frame: the device keeps its picture, unless it asks for a key frame.
        // The pointer is drawn into the picture, so its moves count as drawing.
        auto sprite = capture->cursor();
        const bool pointerMoved = sprite && (!lastSprite || sprite->x != lastSprite->x || sprite->y != lastSprite->y ||
                                             sprite->serial != lastSprite->serial);
        const bool damaged = capture->takeDamage() || pointerMoved;
        const bool key = keyframe_.exchange(false);
        if (!damaged && !key && !deferred) continue;
        if (damaged || !havePicture) {
            const auto area = system->rootBounds(displayID_);
            auto frame = capture->capture(area);
            if (!frame) {
                terminate(remote_text::captureInactive);
                break;
            }
            if (frame->width != static_cast<int>(pixelWidth_) || frame->height != static_cast<int>(pixelHeight_)) {
                // The display may have changed since it was checked above.
                terminate(geometryMatches(*system) ? remote_text::resolutionMismatch : remote_text::changedDuringCapture);
                break;
            }
            if (sprite) capture->drawCursor(*sprite);
            scaler = sws_getCachedContext(scaler, frame->width, frame->height, AV_PIX_FMT_BGRA, areaWidth, areaHeight,
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!scaler) {
                terminate(remote_text::captureInactive);
                break;
            }
            const std::uint8_t* source[] = {frame->pixels};
            const int sourceStride[] = {frame->stride};
            std::uint8_t* target[] = {canvas.data() + static_cast<std::size_t>(areaY) * frameStride +
                                      static_cast<std::size_t>(areaX) * 4};
            const int targetStride[] = {frameStride};
            sws_scale(scaler, source, sourceStride, 0, frame->height, target, targetStride);
            lastSprite = std::move(sprite);
            havePicture = true;
        }
        if (streamer_.pipelineBusy()) {
            deferred = true;
            if (key) keyframe_ = true;
            continue;
        }
        deferred = false;
        auto unit = encoder->encode(canvas.data(), frameWidth, frameHeight, frameStride, key);
        if (!unit || unit->annexB.empty()) {
            if (key) keyframe_ = true;
            if (unit) streamer_.skipEncoderInput(++sequence);
            else streamer_.dropEncoded(++sequence);
            continue;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::uint64_t time = static_cast<std::uint64_t>(elapsed.count());
        if (time <= lastTime) time = lastTime + 1;
        lastTime = time;
        if (!streamer_.sendVideo(++sequence, unit->keyframe, videoPacket(time, *unit, *encoder))) keyframe_ = true;
        completeSetup(std::nullopt);
    }
    sws_freeContext(scaler);
}

}  // namespace tandril::extend

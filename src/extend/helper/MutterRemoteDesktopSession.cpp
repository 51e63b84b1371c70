#include "extend/helper/MutterRemoteDesktopSession.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "extend/helper/EncodePipeline.h"
#include "extend/helper/ExtendStreamer.h"
#include "extend/helper/H264Encoder.h"
#include "extend/helper/InputPayload.h"
#include "extend/helper/RemoteDesktopSession.h"
#include "extend/helper/RemoteDesktopTexts.h"
#include "extend/helper/VideoPacket.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/sleep/DisplaySleepWatch.h"
#include "platform/sleep/SessionLockWatch.h"

namespace tandril::extend {
namespace {

// A picture the stream server could not take yet is offered again this soon, so the device never
// keeps a stale one of a screen that went still.
constexpr double deferredRetry = 0.01;

using Placed = display::MutterVirtualMonitor::Placed;

}  // namespace

std::optional<std::size_t> chooseRemoteMonitor(const std::vector<Placed>& monitors) {
    const auto eligible = [](const Placed& m) { return !m.remote && !m.connector.empty() && m.pixelsWide > 0 && m.pixelsHigh > 0; };
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary && eligible(monitors[i])) return i;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].builtin && eligible(monitors[i])) return i;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (eligible(monitors[i])) return i;
    return std::nullopt;
}

std::shared_ptr<MutterRemoteDesktopSession> MutterRemoteDesktopSession::create(ExtendStreamer& streamer, Queue& main,
                                                                               StatusLine status, Options options) {
    return std::shared_ptr<MutterRemoteDesktopSession>(
        new MutterRemoteDesktopSession(streamer, main, std::move(status), options));
}

MutterRemoteDesktopSession::MutterRemoteDesktopSession(ExtendStreamer& streamer, Queue& main, StatusLine status,
                                                       Options options)
    : streamer_(streamer),
      main_(main),
      status_(status),
      options_(options),
      input_({.primaryAsTouch = false, .returnPointer = false, .logName = "Remote Mac"}, std::move(status)) {}

MutterRemoteDesktopSession::~MutterRemoteDesktopSession() {
    terminal_ = true;
    stopCaptureThread();
    {
        std::lock_guard guard(inputLock_);
        input_.close();
        monitor_.reset();
    }
    // The watches are the main queue's; a session dropped elsewhere leaves them there to go.
    if (lockWatch_ || sleepWatch_) {
        auto lock = std::shared_ptr<SessionLockWatch>(std::move(lockWatch_));
        auto sleep = std::shared_ptr<DisplaySleepWatch>(std::move(sleepWatch_));
        if (main_.isCurrent()) return;
        main_.async([lock, sleep] {});
    }
}

void MutterRemoteDesktopSession::completeSetup(std::optional<std::string> error) {
    std::lock_guard guard(lock_);
    if (setupComplete_) return;
    setupComplete_ = true;
    setupError_ = std::move(error);
    setupSignal_.notify_all();
}

std::optional<std::vector<Placed>> MutterRemoteDesktopSession::placedNow(double seconds) {
    auto answer = std::make_shared<std::promise<std::vector<Placed>>>();
    auto future = answer->get_future();
    display::MutterVirtualMonitor::placedMonitors([answer](std::vector<Placed> monitors) { answer->set_value(std::move(monitors)); });
    if (future.wait_for(std::chrono::duration<double>(std::max(0.0, seconds))) != std::future_status::ready) return std::nullopt;
    return future.get();
}

bool MutterRemoteDesktopSession::matches(const std::vector<Placed>& monitors) const {
    if (terminal_) return false;
    for (const auto& m : monitors)
        if (m.connector == chosen_.connector)
            return !m.remote && m.rect == chosen_.rect && m.scale == chosen_.scale && m.pixelsWide == chosen_.pixelsWide &&
                   m.pixelsHigh == chosen_.pixelsHigh;
    return false;
}

std::optional<std::string> MutterRemoteDesktopSession::configure(const DisplayRequest& request) {
    if (main_.isCurrent()) return std::string(remote_text::notOnWorker);
    {
        std::lock_guard guard(lock_);
        if (configured_) return std::string(remote_text::alreadyConfigured);
        configured_ = true;
    }
    const double deadline = uptimeNow() + options_.setupLimit;
    if (auto refused = setup(request, deadline)) completeSetup(std::move(refused));
    std::unique_lock guard(lock_);
    const bool ended = setupSignal_.wait_for(guard, std::chrono::duration<double>(std::max(0.0, deadline - uptimeNow())),
                                             [this] { return setupComplete_; });
    if (!ended) {
        guard.unlock();
        terminate(remote_text::timedOut);
        guard.lock();
    }
    return setupError_;
}

// The setup steps on the connection worker, each bounded by the setup's deadline; a sentence ends
// the setup (the session is terminated where something already runs).
std::optional<std::string> MutterRemoteDesktopSession::setup(const DisplayRequest& request, double deadline) {
    const auto monitors = placedNow(std::min(5.0, deadline - uptimeNow()));
    const auto chosen = monitors ? chooseRemoteMonitor(*monitors) : std::nullopt;
    if (!chosen) {
        remoteLog().notice(monitors ? "Remote Mac finds no monitor of this desktop's own on the compositor"
                                    : "Remote Mac: the compositor does not say where its monitors are");
        return std::string(remote_text::noDisplay);
    }
    chosen_ = (*monitors)[*chosen];

    const double width = request.width(), height = request.height();
    destination_ = remoteDestinationRect(chosen_.rect.width, chosen_.rect.height, width, height);
    if (destination_.width <= 0 || destination_.height <= 0) return std::string(remote_text::noDimensions);

    H264Encoder::Settings settings;
    std::unique_ptr<H264Encoder> encoder = openRemoteEncoder(request, settings);
    if (!encoder || settings.width < 2 || settings.height < 2) return std::string(remote_text::encoderRefused);
    char line[200];
    std::snprintf(line, sizeof line, "Remote Mac encoder %dx%d H.264 %s lowLatency=%d, %.1f Mbps on the compositor's %s",
                  settings.width, settings.height, logEscaped(request.profile()).c_str(), settings.lowLatencyBuffer ? 1 : 0,
                  settings.bitRate / 1e6, logEscaped(chosen_.connector).c_str());
    remoteLog().info(line);
    normalized_ = {destination_.x / width, destination_.y / height, destination_.width / width, destination_.height / height};

    // The monitor's changes, then the session's lock and the screens' sleep: remote control runs
    // only on a screen known to be unlocked.
    std::weak_ptr<MutterRemoteDesktopSession> weak = weak_from_this();
    auto watching = std::make_shared<std::promise<std::optional<std::string>>>();
    auto watched = watching->get_future();
    main_.async([weak, watching, watchBuses = options_.watchBuses] {
        auto self = weak.lock();
        if (!self || self->terminal_) return watching->set_value(std::string(remote_text::notMonitored));
        self->monitorsWatch_ = display::MutterMonitorsWatch::start([weak] {
            if (auto alive = weak.lock()) alive->monitorsChanged();
        });
        if (!self->monitorsWatch_) return watching->set_value(std::string(remote_text::notMonitored));
        if (!watchBuses) return watching->set_value(std::nullopt);
        auto sessionBus = dbus::Connection::open(dbus::Bus::session);
        self->lockWatch_ = std::make_unique<SessionLockWatch>(dbus::Connection::open(dbus::Bus::system), self->main_, sessionBus);
        self->lockWatch_->onLocked = [weak] {
            if (auto alive = weak.lock()) alive->terminate(remote_text::locked);
        };
        self->lockWatch_->onInactive = [weak] {
            if (auto alive = weak.lock()) alive->terminate(remote_text::inactive);
        };
        if (!self->lockWatch_->start()) return watching->set_value(std::string(remote_text::notMonitored));
        if (self->lockWatch_->lockedAtStart()) {
            self->terminate(remote_text::locked);
            return watching->set_value(std::string(remote_text::locked));
        }
        self->sleepWatch_ = std::make_unique<DisplaySleepWatch>(std::move(sessionBus), self->main_);
        self->sleepWatch_->onScreensSleep = [weak] {
            if (auto alive = weak.lock()) alive->terminate(remote_text::inactive);
        };
        self->sleepWatch_->start();
        watching->set_value(std::nullopt);
    });
    if (watched.wait_for(std::chrono::duration<double>(std::max(0.0, deadline - uptimeNow()))) != std::future_status::ready)
        return std::string(remote_text::timedOut);
    if (auto refused = watched.get()) return refused;
    if (terminal_) return std::nullopt;  // the termination's sentence ends the setup

    std::string why;
    std::shared_ptr<display::MutterVirtualMonitor> monitor = display::MutterVirtualMonitor::share(
        chosen_.connector, chosen_.pixelsWide, chosen_.pixelsHigh, settings.fps, why, std::max(0.5, deadline - uptimeNow()), true);
    if (!monitor) {
        remoteLog().notice("Remote Mac capture of " + logEscaped(chosen_.connector) + " not given by the compositor: " + logEscaped(why));
        return std::string(remote_text::captureUnavailable);
    }
    // A monitor that changed meanwhile would be recorded at another size.
    const auto now = placedNow(std::min(5.0, deadline - uptimeNow()));
    if (!now || !matches(*now)) {
        terminate(remote_text::changedBeforeCapture);
        return std::nullopt;
    }
    {
        std::lock_guard guard(inputLock_);
        if (terminal_) return std::nullopt;
        monitor_ = std::move(monitor);
        input_.setContentRect(normalized_);
        input_.attach(monitor_.get(), chosen_.pixelsWide, chosen_.pixelsHigh);
    }
    streamer_.inputEnabled = true;
    {
        std::lock_guard guard(captureLock_);
        if (terminal_) return std::nullopt;
        captureThread_ = std::thread([this, encoder = std::move(encoder)]() mutable { captureLoop(std::move(encoder)); });
    }
    return std::nullopt;
}

// The bus's thread: the compositor is asked where its monitors are now, and the answer is
// weighed on the main queue (where the session's last reference may go, never on a bus's thread).
void MutterRemoteDesktopSession::monitorsChanged() {
    if (terminal_) return;
    std::weak_ptr<MutterRemoteDesktopSession> weak = weak_from_this();
    Queue& main = main_;
    display::MutterVirtualMonitor::placedMonitors([weak, &main](std::vector<Placed> monitors) {
        main.async([weak, monitors = std::move(monitors)] {
            auto self = weak.lock();
            if (!self || self->terminal_ || self->matches(monitors)) return;
            self->terminate(remote_text::displayChanged);
        });
    });
}

void MutterRemoteDesktopSession::terminate(const std::string& reason) {
    if (terminal_.exchange(true)) return;
    completeSetup(reason);
    remoteLog().notice("Remote Mac capture ended: " + logEscaped(reason));
    {
        std::lock_guard guard(captureLock_);
        stopCapture_ = true;
    }
    captureWake_.notify_all();
    // Off this thread: a termination inside the capture never waits on the stream server, nor on
    // the capture itself. The compositor's session and the borrowed keys go with the stream.
    ExtendStreamer& streamer = streamer_;
    std::weak_ptr<MutterRemoteDesktopSession> weak = weak_from_this();
    main_.async([&streamer, weak] {
        streamer.finish([](bool) {});
        if (auto self = weak.lock()) self->close();
    });
}

void MutterRemoteDesktopSession::stopCaptureThread() {
    std::thread capture;
    {
        std::lock_guard guard(captureLock_);
        stopCapture_ = true;
        capture = std::move(captureThread_);
    }
    captureWake_.notify_all();
    if (capture.joinable()) capture.join();
}

void MutterRemoteDesktopSession::close() {
    terminal_ = true;
    completeSetup(std::string(remote_text::captureStopped));
    stopCaptureThread();
    std::lock_guard guard(inputLock_);
    input_.close();  // the desktop's keyboard settings as they were
    monitor_.reset();  // the compositor's session ends with it
}

bool MutterRemoteDesktopSession::handleInput(ByteView payload) {
    std::lock_guard guard(inputLock_);
    if (!monitor_) return InputPayload::parse(payload).has_value();  // accepted and ignored
    return input_.handle(payload);
}

void MutterRemoteDesktopSession::inputEnded() {
    std::lock_guard guard(inputLock_);
    input_.letGo();
}

// The compositor sends a picture when the monitor was drawn (the pointer's moves among it). Each
// goes into the device's frame: straight to the encoder when it fills the frame at its size, else
// scaled into the letterboxed area of a black canvas. The encoder runs on a thread of its own; a
// picture the stream server cannot take yet waits for the next round, and a still one is encoded
// again only when a key frame is asked for.
void MutterRemoteDesktopSession::captureLoop(std::unique_ptr<H264Encoder> encoder) {
    ::pthread_setname_np(::pthread_self(), "remote.capture");
    std::shared_ptr<display::MutterVirtualMonitor> monitor;
    {
        std::lock_guard guard(inputLock_);
        monitor = monitor_;
    }
    if (!monitor) return terminate(remote_text::captureNotStarted);
    const int frameWidth = encoder->settings().width, frameHeight = encoder->settings().height;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sequence = 0, lastTime = 0;  // the encoder thread's
    std::atomic<bool> firstSent{false};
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
        if (!firstSent.exchange(true)) completeSetup(std::nullopt);
    });
    if (!pipeline) return terminate(remote_text::captureNotStarted);

    const int frameStride = frameWidth * 4;
    Bytes canvas(std::size_t(frameStride) * std::size_t(frameHeight), 0);
    for (std::size_t i = 3; i < canvas.size(); i += 4) canvas[i] = 0xFF;
    const int areaX = std::clamp(int(std::lround(destination_.x)), 0, frameWidth - 1);
    const int areaY = std::clamp(int(std::lround(destination_.y)), 0, frameHeight - 1);
    const int areaWidth = std::clamp(int(std::lround(destination_.width)), 1, frameWidth - areaX);
    const int areaHeight = std::clamp(int(std::lround(destination_.height)), 1, frameHeight - areaY);
    const bool direct = areaX == 0 && areaY == 0 && areaWidth == frameWidth && areaHeight == frameHeight &&
                        chosen_.pixelsWide == frameWidth && chosen_.pixelsHigh == frameHeight;
    SwsContext* scaler = nullptr;
    struct FreeScaler {
        SwsContext*& scaler;
        ~FreeScaler() { sws_freeContext(scaler); }
    } freeScaler{scaler};

    std::uint64_t last = 0;
    display::MutterVirtualMonitor::Frame frame;
    bool have = false, deferred = false;
    double windowStart = uptimeNow();
    std::uint64_t submitted = 0;
    while (!stopCapture_) {
        const bool fresh = monitor->nextFrame(last, uptimeNow() + (deferred ? deferredRetry : 0.25), frame);
        if (stopCapture_) break;
        if (!monitor->alive()) return terminate(remote_text::captureStopped);
        if (fresh) {
            last = frame.sequence;
            if (frame.width != chosen_.pixelsWide || frame.height != chosen_.pixelsHigh)
                return terminate(remote_text::resolutionMismatch);
            if (!direct) {
                scaler = sws_getCachedContext(scaler, frame.width, frame.height, AV_PIX_FMT_BGRA, areaWidth, areaHeight,
                                              AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                if (!scaler) return terminate(remote_text::captureInactive);
                const std::uint8_t* source[] = {frame.pixels.data()};
                const int sourceStride[] = {int(frame.stride)};
                std::uint8_t* target[] = {canvas.data() + std::size_t(areaY) * frameStride + std::size_t(areaX) * 4};
                const int targetStride[] = {frameStride};
                sws_scale(scaler, source, sourceStride, 0, frame.height, target, targetStride);
            }
            have = true;
        }
        const bool key = keyframe_.exchange(false);
        if (!have || !(fresh || key || deferred)) continue;
        if (streamer_.pipelineBusy()) {
            deferred = true;
            if (key) keyframe_ = true;
            continue;
        }
        deferred = false;
        const bool handed = direct ? pipeline->submit(frame.pixels.data(), frame.width, frame.height, int(frame.stride), key)
                                   : pipeline->submit(canvas.data(), frameWidth, frameHeight, frameStride, key);
        if (!handed && key) keyframe_ = true;
        submitted += handed ? 1 : 0;
        if (const double now = uptimeNow(); now - windowStart >= 5 && submitted > 0) {
            remoteLog().info("Remote Mac capture window pictures=" + std::to_string(submitted) +
                             " fps=" + std::to_string(double(submitted) / (now - windowStart)) + " on the compositor");
            submitted = 0;
            windowStart = now;
        }
    }
}

}  // namespace tandril::extend

#include "extend/helper/ExtendDisplaySession.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "display-state/DisplayStateLog.h"
#include "display-state/PhysicalDisplayRestore.h"
#include "display-state/PhysicalDisplaySnapshot.h"
#include "display-state/SnapshotComparison.h"
#include "extend/DisplayArrangement.h"
#include "extend/helper/CursorHome.h"
#include "extend/helper/DisplayPlacement.h"
#include "extend/helper/EncodePipeline.h"
#include "extend/helper/ExtendCapture.h"
#include "extend/helper/PlacementTexts.h"
#include "extend/helper/ExtendStreamer.h"
#include "extend/helper/StreamMetrics.h"
#include "extend/helper/VideoPacket.h"
#include "extend/helper/WindowFitter.h"
#include "extend/helper/H264Encoder.h"
#include "extend/helper/InputPayload.h"
#include "platform/dispatch/Clock.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/display/X11DisplayChangeWatch.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/display/X11ScreenCapture.h"
#include "platform/display/X11WindowList.h"
#include "platform/input/XTestInjector.h"
#include "platform/log/Log.h"

namespace tandril::extend {
namespace {

const char* const noFullBacking = "The desktop cannot provide this resolution and zoom with full pixel backing. Try another setting.";
const char* const rejected = "The desktop rejected the requested resolution.";
const char* const notCreated = "The desktop could not create this virtual display.";
const char* const encoderRefused = "Mac H.264 encoder does not support the selected resolution/profile. Select a lower resolution.";
const char* const setupTimedOut = "Mac display setup timed out. Restart External Display.";
const char* const baselineUnusable =
    "External Display cannot safely start because this Mac's physical display state could not be fully checked.";
constexpr std::size_t displayListLimit = 128;

const Logger& sessionLog() {
    static const Logger logger("dev.halcyra.extend", "display");
    return logger;
}


}  // namespace

std::optional<std::string> (*captureRefusal)(const display::Rect& bounds) = nullptr;
void (*beforeSwitchPlacement)() = nullptr;

// Two attempts for the high profile, the first with a one-frame rate buffer; one for baseline. The
// Wi-Fi route starts at the adaptive target, every other at 20 Mbit/s.
std::unique_ptr<H264Encoder> ExtendDisplaySession::openEncoder(H264Encoder::Settings settings, const std::string& profile,
                                                               std::string& error) {
    const bool adaptive = streamer_.adaptiveRoute();
    if (adaptive && rate_.target < 1) rate_.target = EncoderRate::initial;
    settings.bitRate = adaptive ? rate_.target : 20'000'000;
    const int attempts = settings.highProfile ? 2 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        settings.lowLatencyBuffer = settings.highProfile && attempt == 0;
        auto encoder = H264Encoder::open(settings, &error);
        if (!encoder) {
            sessionLog().notice(std::string(settings.lowLatencyBuffer ? "Low-latency encoder" : "Encoder") +
                                " preparation failed: " + logEscaped(error));
            continue;
        }
        if (adaptive) encoder->setBitRate(rate_.target);
        char line[160];
        std::snprintf(line, sizeof line, "Extend encoder %dx%d H.264 %s lowLatency=%d, %.1f Mbps%s", settings.width,
                      settings.height, logEscaped(profile).c_str(), settings.lowLatencyBuffer ? 1 : 0,
                      settings.bitRate / 1e6, adaptive ? " adaptive" : "");
        sessionLog().info(line);
        return encoder;
    }
    return nullptr;
}

const char* ExtendDisplaySession::notReadyMessage(int cause) {
    switch (cause) {
    case 1: return "External Display was already stopping on the Mac. Wait a moment, then start it again.";
    case 2: return "The Mac is still changing this display. Wait a moment, then try again.";
    case 3: return "This Mac display was already used once. Stop External Display, then start it again.";
    case 4: return "External Display was stopped on the Mac before it finished starting. Start it again.";
    case 5: return "The desktop could not list the displays. Start External Display again; if it repeats, restart the Mac.";
    case 6: return "This Android's earlier display is still closing on the Mac. Wait a few seconds, then start External Display again.";
    case 7: return "There is no External Display running to change. Start it first.";
    case 8: return "The Mac could not pause the display to change its size. Stop External Display, then start it again.";
    default: return "The Mac display is not ready.";
    }
}

const char* ExtendDisplaySession::notReadyName(int cause) {
    switch (cause) {
    case 1: return "retiring";
    case 2: return "busy-configuring";
    case 3: return "already-allocated";
    case 4: return "stopped-during-setup";
    case 5: return "display-list-failed";
    case 6: return "identity-still-online";
    case 7: return "no-display";
    case 8: return "capture-stop-failed";
    default: return nullptr;
    }
}

std::string ExtendDisplaySession::refuse(int cause) {
    const char* name = notReadyName(cause);
    sessionLog().notice(std::string("Extend display not ready cause=") + (name ? name : "unknown"));
    return notReadyMessage(cause);
}

ExtendDisplaySession::ExtendDisplaySession(Queue& main, ExtendStreamer& streamer, StatusLine status)
    : main_(main), streamer_(streamer), status_(std::move(status)) {}

ExtendDisplaySession::~ExtendDisplaySession() {
    stopCapture();
    releaseDisplay();
}

// Main-queue work (a publication, a geometry switch) a stream thread waits for: its result, or
// that it was given up (the wait timed out, or retirement began first).
struct ExtendDisplaySession::Attempt {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> abandoned{false};
    std::optional<std::string> result;

    void finish(std::optional<std::string> value) {
        std::lock_guard guard(lock);
        if (finished) return;
        finished = true;
        result = std::move(value);
        done.notify_all();
    }
};

std::optional<std::string> ExtendDisplaySession::configure(const DisplayRequest& request) {
    std::string planError;
    auto plan = DisplayPublicationPlan::forRequestValues(request.values(), planError);
    if (!plan) {
        sessionLog().notice("Extend publication plan rejected: " + logEscaped(planError));
        return noFullBacking;
    }
    return onMain(setupLimit, setupTimedOut, [this, request, plan = std::move(*plan)](const Attempt& attempt) {
        return publish(request, plan, attempt);
    });
}

std::optional<std::string> ExtendDisplaySession::onMain(double limit, const char* timedOut,
                                                        std::function<std::optional<std::string>(const Attempt&)> work) {
    auto attempt = std::make_shared<Attempt>();
    {
        std::lock_guard guard(attemptLock_);
        if (retiring_) return refuse(1);
        waiting_.push_back(attempt);
    }
    struct Unlist {
        ExtendDisplaySession& session;
        const std::shared_ptr<Attempt>& attempt;
        ~Unlist() {
            std::lock_guard guard(session.attemptLock_);
            std::erase(session.waiting_, attempt);
        }
    } unlist{*this, attempt};
    main_.async([attempt, work = std::move(work)] {
        if (attempt->abandoned) return;
        attempt->finish(work(*attempt));
    });
    std::unique_lock wait(attempt->lock);
    const bool answered =
        attempt->done.wait_for(wait, std::chrono::duration<double>(limit), [&] { return attempt->finished; });
    if (!answered) {
        attempt->abandoned = true;
        wait.unlock();
        sessionLog().error("Extend display work did not finish within " + std::to_string(static_cast<int>(limit)) + " s");
        streamer_.requestRetirement();
        return timedOut;
    }
    return attempt->result;
}

std::optional<std::string> ExtendDisplaySession::publish(const DisplayRequest& request, const DisplayPublicationPlan& planned,
                                                         const Attempt& attempt) {
    const DisplayPublicationPlan* plan = &planned;
    // The attempt stops at each step once retirement began or its caller gave up waiting.
    auto current = [&] { return !retiring_ && !attempt.abandoned; };
    if (retiring_) return refuse(1);
    if (configuring_.exchange(true)) return refuse(2);
    struct Ending {
        std::atomic<bool>& flag;
        ~Ending() { flag = false; }
    } ending{configuring_};
    if (everAllocated_) return refuse(3);

    std::lock_guard guard(lock_);
    if (!system_) system_ = display::X11DisplaySystem::open();
    if (!system_) return refuse(5);
    // X has one scale per screen: a plan's scale must be the screen's.
    if (static_cast<double>(plan->scaleFactor) != system_->logicalScale()) return noFullBacking;
    // The physical displays as they are before ours exists: the baseline every restore returns to.
    auto baseline = displaystate::physicalDisplaySnapshot(*system_, true);
    if (!displaystate::physicalDisplayBaselineIsUsable(baseline)) return baselineUnusable;
    physicalBaseline_ = std::move(baseline);
    if (!displaystate::DisplayStateLog::shared().recordPublicationPlan(plan->diagnosticValues)) return rejected;
    logStage("before-virtual-display-creation");
    const auto online = system_->onlineDisplays(displayListLimit);
    if (online.error != 0 || online.ids.size() >= displayListLimit) return refuse(5);
    // Outputs of processes that are gone would otherwise keep this device's identity online.
    system_->releaseOrphanedVirtualDisplays();
    if (DisplayArrangement::virtualDisplay(*system_, request.deviceID(), true)) return refuse(6);
    if (!current()) return refuse(4);

    // The physical main display before ours exists: the one kept main while it is shown.
    if (const auto main = system_->mainDisplay(); main != 0 && system_->vendorNumber(main) != DisplayArrangement::virtualVendor)
        baselineMain_ = system_->uuid(main);
    const auto [serial, model] = DisplayArrangement::virtualDisplayNumbers(request.deviceID());
    display::X11DisplaySystem::VirtualDisplayRequest wanted;
    wanted.vendor = static_cast<std::uint16_t>(DisplayArrangement::virtualVendor);
    wanted.product = static_cast<std::uint16_t>(model & 0xFFFF);
    wanted.serial = serial;
    wanted.name = "Tandril \u2014 " + request.deviceName();
    wanted.pixelWidth = plan->backingWidth;
    wanted.pixelHeight = plan->backingHeight;
    wanted.refreshHz = request.fps();
    everAllocated_ = true;
    int error = 0;
    const auto id = system_->createVirtualDisplay(wanted, error);
    if (!id) {
        sessionLog().notice("Extend virtual display creation failed error=" + std::to_string(error));
        return error == 11 /* BadAlloc: no free output or CRTC */ ? notCreated : rejected;
    }
    display_ = static_cast<std::uint32_t>(*id);
    logStage("after-virtual-display-creation");
    // On X the output is made with its one mode already set.
    logStage("after-virtual-mode-publication-request");
    restorePhysicalDisplaysLocked("mode-publication", false);
    const auto bounds = system_->bounds(*id);
    if (bounds.width != plan->backingWidth || bounds.height != plan->backingHeight) return noFullBacking;
    if (!current()) return refuse(4);
    auto refused = placeDisplay(*id, request, plan->logicalWidth, plan->logicalHeight, current);
    restorePhysicalDisplaysLocked("virtual-configuration", false);
    logStage("after-virtual-mode-and-origin-configuration");
    if (refused) return refused;

    H264Encoder::Settings settings;
    settings.width = static_cast<int>(plan->backingWidth) & ~1;
    settings.height = static_cast<int>(plan->backingHeight) & ~1;
    settings.fps = request.fps();
    settings.highProfile = request.profile() == "high";
    std::string encoderError;
    auto encoder = openEncoder(settings, request.profile(), encoderError);
    if (!encoder) {
        sessionLog().notice("Extend encoder refused: " + logEscaped(encoderError));
        return encoderRefused;
    }
    encoder_ = std::move(encoder);
    request_ = request;
    ownWidth_ = static_cast<int>(plan->backingWidth);
    ownHeight_ = static_cast<int>(plan->backingHeight);
    // Input is injected only where XTest is present; the device is told either way.
    injector_ = input::XTestInjector::open();
    if (injector_) {
        input_ = std::make_unique<ExtendInputController>(*injector_, [this, displayID = *id] {
            std::lock_guard boundsGuard(lock_);
            return system_ ? system_->rootBounds(displayID) : display::Rect{};
        }, motion_, request.fps());
        // The real mouse, watched: the cursor hides while the device touches and goes back home
        // when the mouse is used again. Without XInput 2 the cursor just stays as it is.
        pointerWatch_ = input::X11PointerWatch::start(
            [this](input::X11PointerWatch::Kind kind) {
                if (inputReady_) input_->realPointerUsed(kind);
            },
            {});
        if (!pointerWatch_) sessionLog().notice("Extend touch cursor restore unavailable: passive mouse observer was not authorized");
        input_->attachPointer(pointerWatch_.get());
        input_->displayAt = [this](int x, int y) -> std::optional<ExtendInputController::DisplayUnder> {
            std::lock_guard displays(lock_);
            if (!system_) return std::nullopt;
            const auto list = system_->activeDisplays(32);
            if (list.error != 0) return std::nullopt;
            std::optional<ExtendInputController::DisplayUnder> found;
            int count = 0;
            for (auto other : list.ids) {
                const auto r = system_->rootBounds(other);
                if (x < r.x || y < r.y || x >= r.x + r.width || y >= r.y + r.height) continue;
                ++count;
                found = ExtendInputController::DisplayUnder{other, r,
                                                            system_->vendorNumber(other) == DisplayArrangement::virtualVendor};
            }
            return count == 1 ? found : std::nullopt;
        };
        input_->displayRootBounds = [this](std::uint32_t other) {
            std::lock_guard displays(lock_);
            return system_ ? system_->rootBounds(other) : display::Rect{};
        };
        // The home is shared with the other extend helpers of this desktop on the session bus.
        homes_ = std::make_unique<CursorHomeBroadcast>(dbus::Connection::open(dbus::Bus::session), [this](const CursorHome& home) {
            if (inputReady_) input_->receiveSharedHome(home);
        });
        input_->publishHome = [this](const CursorHome& home) { homes_->publish(home); };
        inputReady_ = true;
    } else {
        sessionLog().notice("Extend input unavailable: the X server has no XTest");
    }
    streamer_.inputEnabled = inputReady_.load();
    {
        std::lock_guard posture(postureLock_);
        activeWidth_ = request.width();
        activeHeight_ = request.height();
        activeScreen_ = "main";
        for (const auto& g : request.geometries())
            if (g.width == request.width() && g.height == request.height()) {
                activeScreen_ = g.screen;
                break;
            }
    }
    maxPixelsWide_ = plan->maxPixelsWide;
    maxPixelsHigh_ = plan->maxPixelsHigh;
    if (!current()) return refuse(4);
    logStage("before-capture-start");
    if (auto failure = startCaptureThread()) {
        // The display stays until retirement releases it.
        sessionLog().notice("Extend capture did not start: " + *failure);
        logStage("capture-start-failed-retained");
        return "Screen capture failed: " + *failure;
    }
    ready_ = true;
    startPlacement();
    sessionLog().info("Extend configured pixels=" + std::to_string(request.width()) + "x" + std::to_string(request.height()) +
                      " logical=" + std::to_string(plan->logicalWidth) + "x" + std::to_string(plan->logicalHeight) +
                      " zoom=" + std::to_string(request.zoom()) + " fps=" + std::to_string(request.fps()) +
                      " profile=" + request.profile());
    const nlohmann::json config = {{"deviceName", request.deviceName()}, {"width", request.width()},
                                   {"height", request.height()},         {"zoomPercent", request.zoom()},
                                   {"fps", request.fps()},               {"deviceId", request.deviceID()}};
    status_("display-config " + config.dump());
    logStage("after-capture-start");
    return std::nullopt;
}

void ExtendDisplaySession::logStage(std::string_view stage) {
    displaystate::DisplayStateLog::shared().log(*system_, stage, physicalBaseline_ ? &*physicalBaseline_ : nullptr);
}

bool ExtendDisplaySession::restorePhysicalDisplays(const std::string& reason, bool force) {
    std::lock_guard guard(lock_);
    return restorePhysicalDisplaysLocked(reason, force);
}

bool ExtendDisplaySession::restorePhysicalDisplaysLocked(const std::string& reason, bool force) {
    if (!physicalBaseline_ || !system_) return false;
    bool modesIncomplete = false, hdrIncomplete = false;
    const auto changes = displaystate::restorePhysicalMirrorAndMode(*system_, *physicalBaseline_, modesIncomplete);
    const auto hdr = displaystate::restorePhysicalHDR(*system_, *physicalBaseline_, hdrIncomplete);
    const bool changed = (changes && !changes->empty()) || (hdr && !hdr->empty());
    if (!force && !changed && !modesIncomplete && !hdrIncomplete) return false;
    const auto now = displaystate::physicalDisplaySnapshot(*system_, true);
    const bool verified =
        displaystate::physicalRestoreVerified(*physicalBaseline_, now, modesIncomplete || hdrIncomplete);
    if (verified) {
        sessionLog().info("Extend verified physical baseline after " + reason + ": " + changes.value_or("") + " " +
                          hdr.value_or(""));
        status_("physical-restored reason=" + reason);
    } else {
        sessionLog().notice("Extend physical restoration unverified after " + reason);
        status_("physical-restore-unverified reason=" + reason);
    }
    return verified;
}

void ExtendDisplaySession::captureLoop(int fps, std::uint64_t displayID, std::unique_ptr<display::X11DisplaySystem> system,
                                       std::unique_ptr<display::X11ScreenCapture> capture) {
    const auto id = static_cast<display::DisplayID>(displayID);
    const std::string idText = std::to_string(displayID);
    std::unique_ptr<H264Encoder> encoder = std::move(encoder_);
    if (!system || !capture || !encoder) {
        captureFailed_ = true;
        sessionLog().error("Extend capture could not reach the X server");
        streamer_.requestRetirement();
        return;
    }
    const H264Encoder::Settings settings = encoder->settings();
    const bool adaptive = streamer_.adaptiveRoute();
    double nextRateRun = uptimeNow() + 1;
    std::uint64_t windowDeferred = 0, deferredTotal = 0;
    bool deferred = false;
    double trailingAt = std::numeric_limits<double>::infinity();
    std::mutex encoderSideLock;  // the encoder's thread counts, this one reads
    StreamMetrics encoderSide;   // the encoder's counters of the metrics lines
    StreamMetricsReporter reporter;
    bool keyPending = false;
    double nextMetrics = uptimeNow() + 5;
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(1'000'000 / (fps > 0 ? fps : 60));
    auto next = start;
    std::uint64_t sequence = 0, lastTime = 0;  // the encoder thread's

    // The encoder works on its own thread: the next picture is captured and converted while the
    // last one is encoded. Each access unit goes to the streamer from there, in order.
    const H264Encoder* encoderView = encoder.get();
    auto pipeline = EncodePipeline::start(std::move(encoder), [&, encoderView](EncodePipeline::Encoded&& encoded) {
        {
            std::lock_guard guard(encoderSideLock);
            ++encoderSide.encodeCount;
            encoderSide.encodeTotalUs += encoded.encodeUs;
            encoderSide.encodeMaximumUs = std::max(encoderSide.encodeMaximumUs, encoded.encodeUs);
            if (!encoded.unit) ++encoderSide.callbackErrors;
            else if (encoded.unit->keyframe && !encoded.unit->annexB.empty()) ++encoderSide.idrEncoded;
        }
        if (!encoded.unit || encoded.unit->annexB.empty()) {
            if (encoded.keyframeAsked) keyframe_ = true;
            if (encoded.unit) streamer_.skipEncoderInput(++sequence);
            else streamer_.dropEncoded(++sequence);
            return;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::uint64_t time = static_cast<std::uint64_t>(elapsed.count());
        if (time <= lastTime) time = lastTime + 1;
        lastTime = time;
        Bytes packet = videoPacket(time, *encoded.unit, *encoderView);
        if (!streamer_.sendVideo(++sequence, encoded.unit->keyframe, std::move(packet))) keyframe_ = true;
    });
    if (!pipeline) {
        captureFailed_ = true;
        sessionLog().error("Extend encoder pictures could not be made");
        streamer_.requestRetirement();
        return;
    }

    CaptureEscalation steps;
    CaptureIdleResend idle;
    CapturePullPacer pacer(0, 0.25);
    std::uint64_t lastSignature = 0;
    double nextPull = 0;
    int completeFrames = 0, windowComplete = 0, windowIdle = 0;
    double windowStart = uptimeNow();
    bool givenUp = false;
    display::Rect bounds;
    std::optional<display::X11ScreenCapture::CursorSprite> lastSprite;

    auto encodeFrame = [&](const display::CapturedFrame& frame, bool key) {
        // With more than one unit waiting to be sent the picture waits; the newest one is taken
        // again next period.
        if (streamer_.pipelineBusy()) {
            deferred = true;
            ++windowDeferred;
            ++deferredTotal;
            return false;
        }
        deferred = false;
        const bool inFlight = pipeline->busy();
        if (!pipeline->submit(frame.pixels, frame.width, frame.height, frame.stride, key)) {
            std::lock_guard guard(encoderSideLock);
            ++encoderSide.callbackErrors;
            return false;
        }
        std::lock_guard guard(encoderSideLock);
        encoderSide.encoderHighWater = std::max<std::uint64_t>(encoderSide.encoderHighWater, inFlight ? 2 : 1);
        if (key) ++encoderSide.forcedSubmissions;
        return true;
    };
    auto beginPull = [&](double now) {
        sessionLog().notice("Extend capture keeps getting another display's frames for display=" + idText +
                            "; pulling frames instead");
        status_("capture-pull display=" + idText);
        pacer = CapturePullPacer(0, 0.25);
        lastSignature = 0;
        nextPull = now;
    };
    // Acts on a step the escalation moved to: rebuilding re-reads the output and reopens the
    // capture, pulling replaces damage-driven frames, giving up retires the session.
    std::function<void(const CaptureEscalation::Step&, const std::string&, double)> stepTo =
        [&](const CaptureEscalation::Step& step, const std::string& geometry, double now) {
            if (!step.changed()) return;
            sessionLog().notice("Extend capture got another display's frames for display=" + idText + " verdict=" +
                                captureVerdictName(static_cast<int>(step.judged)) + " " + geometry + "; step " +
                                std::to_string(step.from) + " -> " + std::to_string(step.to));
            if (step.to == CaptureEscalation::rebuilding) {
                sessionLog().info("Extend capture re-reading the geometry of display=" + idText);
                auto freshSystem = display::X11DisplaySystem::open();
                auto freshCapture = display::X11ScreenCapture::open();
                const bool rebuilt = freshSystem && freshCapture && freshSystem->rootBounds(id).width > 0;
                if (rebuilt) {
                    system = std::move(freshSystem);
                    capture = std::move(freshCapture);
                }
                sessionLog().info(std::string("Extend capture ") + (rebuilt ? "re-read" : "could not re-read") +
                                  " the geometry of display=" + idText);
                stepTo(steps.rebuildAnswered(rebuilt), "rebuild failed", now);
            } else if (step.to == CaptureEscalation::pulling) {
                beginPull(now);
            } else if (step.to == CaptureEscalation::givenUp) {
                status_(std::string("capture-wrong-display verdict=") + captureVerdictName(static_cast<int>(step.judged)));
                givenUp = true;
                streamer_.requestRetirement();
            }
        };
    // Judges a frame against the published display and hands an admitted one to the encoder.
    auto admitFrame = [&](const display::CapturedFrame& frame, CaptureSource source, bool key, bool resending, double now) {
        if (lastSprite) capture->drawCursor(*lastSprite);
        CaptureFrameSizes sizes;
        sizes.bufferWidth = settings.width;
        sizes.bufferHeight = settings.height;
        sizes.contentWidth = frame.width;
        sizes.contentHeight = frame.height;
        sizes.screenWidth = static_cast<double>(bounds.width);
        sizes.screenHeight = static_cast<double>(bounds.height);
        sizes.ownWidth = ownWidth_;
        sizes.ownHeight = ownHeight_;
        const auto step = steps.admit(source, captureFrameVerdict(sizes));
        if (step.changed()) {
            const std::string geometry = "buffer=" + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
                                         " content=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                         " own=" + std::to_string(ownWidth_) + "x" + std::to_string(ownHeight_);
            stepTo(step, geometry, now);
        }
        if (!step.admitted) return false;
        if (source == CaptureSource::stream) idle.admitted(now, resending, streamer_.needsIdleKeyframe(keyframe_));
        ++completeFrames;
        ++windowComplete;
        return encodeFrame(frame, key);
    };

    std::unique_lock lock(captureLock_);
    while (!stopCapture_ && !givenUp) {
        next += period;
        if (captureWake_.wait_until(lock, next, [this] { return stopCapture_; })) break;
        if (std::chrono::steady_clock::now() > next + period) next = std::chrono::steady_clock::now();
        lock.unlock();
        const double now = uptimeNow();
        // The output's bounds are read every frame: another client may move it, resize it or take
        // it away.
        bounds = system->rootBounds(id);
        if (bounds.width < 2 || bounds.height < 2) {
            sessionLog().notice("Extend capture stopped: display=" + idText + " no longer drives a CRTC");
            streamer_.requestRetirement();
            return;
        }
        // The pointer is drawn into the picture, so its moves over the display count as drawing.
        auto sprite = capture->cursor();
        if (pointerWatch_ && pointerWatch_->cursorHidden()) sprite.reset();  // hidden while the device touches
        auto overDisplay = [&](const std::optional<display::X11ScreenCapture::CursorSprite>& s) {
            return s && s->x < bounds.x + bounds.width && s->x + s->width > bounds.x && s->y < bounds.y + bounds.height &&
                   s->y + s->height > bounds.y;
        };
        const bool pointerMoved = sprite && (!lastSprite || sprite->x != lastSprite->x || sprite->y != lastSprite->y ||
                                             sprite->serial != lastSprite->serial) &&
                                  (overDisplay(sprite) || overDisplay(lastSprite));
        lastSprite = sprite;
        const bool damaged = capture->takeDamage() || pointerMoved;
        const bool key = keyframe_.exchange(false);
        if (key && !keyPending) {
            std::lock_guard guard(encoderSideLock);
            ++encoderSide.keyframeRequests;
        }
        keyPending = key;
        const bool needs = streamer_.needsIdleKeyframe(key);
        if (recovery_.exchange(false)) {
            idle.requestFlush(8, needs, now);
            pacer.still = 0;
            nextPull = now;
        }
        bool encoded = false;
        if (steps.phase() == CaptureEscalation::pulling) {
            if (pullKick_.exchange(false)) {
                pacer.still = 0;
                nextPull = now;
            }
            if (now >= nextPull) {
                if (auto frame = capture->capture(bounds)) {
                    const auto signature = capturePixelSignature(frame->pixels, static_cast<std::size_t>(frame->stride),
                                                                 static_cast<std::size_t>(frame->height),
                                                                 static_cast<std::size_t>(frame->width) * 4, 48);
                    const bool changed = signature != lastSignature;
                    lastSignature = signature;
                    if (changed || completeFrames == 0 || key)
                        encoded = admitFrame(*frame, CaptureSource::pull, key, false, now);
                    nextPull = now + pacer.next(changed);
                } else {
                    nextPull = now + 0.1;
                }
            }
        } else if (damaged || key || deferred) {
            if (auto frame = capture->capture(bounds)) encoded = admitFrame(*frame, CaptureSource::stream, key, false, now);
            // The last picture of a burst is encoded once more a little later, for its detail.
            trailingAt = encoded ? now + 0.05 : trailingAt;
        } else if (now >= trailingAt) {
            trailingAt = std::numeric_limits<double>::infinity();
            if (auto frame = capture->capture(bounds)) encoded = admitFrame(*frame, CaptureSource::stream, false, false, now);
        } else if (idle.due(now, steps.phase() == CaptureEscalation::streaming, needs)) {
            // Nothing was drawn since the last frame, so the screen still shows it.
            if (auto frame = capture->capture(bounds); frame && admitFrame(*frame, CaptureSource::stream, true, true, now)) {
                encoded = true;
                idle.resent(streamer_.needsIdleKeyframe(false));
            }
        } else {
            ++windowIdle;
        }
        if (key && !encoded) keyframe_ = true;
        if (adaptive && now >= nextRateRun) {
            nextRateRun = now + 1;
            const auto sent = streamer_.takeSendWindow();
            const EncoderRate::Window window{windowDeferred, sent.sends, sent.sendUs, sent.bytes};
            windowDeferred = 0;
            if (rate_.adapt(fps, window)) {
                pipeline->setBitRate(rate_.target);
                char line[200];
                std::snprintf(line, sizeof line,
                              "Extend adapt bitrate=%.1fMbps sends=%llu deferred=%llu send_ms_avg=%.1f delivered_mbps=%.1f",
                              rate_.target / 1e6, static_cast<unsigned long long>(window.sends),
                              static_cast<unsigned long long>(window.deferred), EncoderRate::averageSend(window) * 1000,
                              static_cast<double>(window.bytes) * 8 / 1e6);
                sessionLog().info(line);
            }
        }
        if (now >= nextMetrics) {
            nextMetrics = now + 5;
            StreamMetrics reading = streamer_.metrics();
            std::lock_guard guard(encoderSideLock);
            reading.encoderHighWater = encoderSide.encoderHighWater;
            reading.encodeCount = encoderSide.encodeCount;
            reading.encodeTotalUs = encoderSide.encodeTotalUs;
            reading.encodeMaximumUs = encoderSide.encodeMaximumUs;
            reading.deferredFrames = deferredTotal;
            reading.callbackErrors = encoderSide.callbackErrors;
            reading.keyframeRequests = encoderSide.keyframeRequests;
            reading.forcedSubmissions = encoderSide.forcedSubmissions;
            reading.idrEncoded = encoderSide.idrEncoded;
            if (reporter.due(reading)) {
                sessionLog().info(streamMetricsLine(reading));
                sessionLog().info(encoderReasonsLine(reading));
            }
        }
        if (now - windowStart >= 5) {
            sessionLog().info("Extend capture window complete=" + std::to_string(windowComplete) + " idle=" +
                              std::to_string(windowIdle) + " fps=" + std::to_string(windowComplete / (now - windowStart)) +
                              " idle_resends=" + std::to_string(idle.total()) + " deferred=" + std::to_string(deferredTotal) +
                              " step=" + std::to_string(steps.phase()));
            windowStart = now;
            windowComplete = windowIdle = 0;
        }
        lock.lock();
    }
}

bool ExtendDisplaySession::handleInput(ByteView payload) {
    pullKick_ = true;  // a pulling capture looks again at once
    if (!inputReady_) return InputPayload::parse(payload).has_value();  // accepted and ignored
    return input_->handlePayload(payload);
}

void ExtendDisplaySession::inputEnded() {
    if (inputReady_) input_->releaseButtons();
}

std::optional<std::string> ExtendDisplaySession::startCaptureThread() {
    auto system = display::X11DisplaySystem::open();
    auto capture = display::X11ScreenCapture::open();
    if (!system || !capture)
        return std::string("the X server offers no capture of its screen (MIT-SHM, DAMAGE and a 32-bit TrueColor visual are needed)");
    const display::Rect bounds = system->rootBounds(display_);
    if (bounds.width < 2 || bounds.height < 2 || !capture->capture(bounds))
        return std::string("the X server gave no picture of the display");
    if (captureRefusal)
        if (auto refused = captureRefusal(bounds)) return refused;
    {
        std::lock_guard captureGuard(captureLock_);
        stopCapture_ = false;
    }
    keyframe_ = true;
    captureThread_ = std::thread([this, fps = request_->fps(), id = display_.load(), system = std::move(system),
                                  capture = std::move(capture)]() mutable {
        captureLoop(fps, id, std::move(system), std::move(capture));
    });
    return std::nullopt;
}

bool ExtendDisplaySession::stopCaptureThread() {
    {
        std::lock_guard guard(captureLock_);
        stopCapture_ = true;
    }
    captureWake_.notify_all();
    if (captureThread_.joinable()) captureThread_.join();
    return !captureFailed_;
}

std::optional<std::string> ExtendDisplaySession::placeDisplay(display::DisplayID id, const DisplayRequest& request,
                                                              double logicalWidth, double logicalHeight,
                                                              const std::function<bool()>& current) {
    if (!store_) store_ = DisplayArrangement::openStore();
    const std::string& device = request.deviceID();
    const auto saved = placement::savedArrangement(*store_, device, "main", request.height() < request.width());
    const auto anchors = placement::physicalAnchors(*system_, 0);
    const auto spot = placement::resolveDeviceSpot(*system_, *store_, device, saved, id, anchors, nullptr,
                                                   {logicalWidth, logicalHeight});
    if (!spot) return anchors.empty() ? placement_text::screenAsleep : placement_text::noSafeSpot;
    const double x = spot->frame.x, y = spot->frame.y;
    int code = 1000;
    if (auto configuration = system_->beginConfiguration()) {
        code = configuration->setOrigin(id, static_cast<std::int32_t>(std::trunc(x)), static_cast<std::int32_t>(std::trunc(y)));
        char line[160];
        std::snprintf(line, sizeof line, placement_text::placement, spot->saved ? "remembered" : "topology fallback", x, y);
        sessionLog().info(line);
        if (code == 0) {
            const auto moves = placement::followerMoves(*system_, *store_, device, saved, id,
                                                        placement::physicalAnchors(*system_, id),
                                                        {x, y, logicalWidth, logicalHeight});
            placement::configureFollowers(*configuration, moves, [](const std::string& l) { sessionLog().info(l); });
            code = configuration->complete(display::Configuration::Scope::permanent);
        } else {
            configuration->cancel();
        }
    }
    placement::keepMacScreenMain(*system_, "virtual-configuration", baselineMain_, status_);
    if (code != 0) return noFullBacking;
    // Another client may have moved it meanwhile: it goes back once, and must then stay.
    return placement::originRefusal(placement::settleOrigin(*system_, id, x, y, 2, current));
}

std::optional<std::string> ExtendDisplaySession::placeSwitched(const std::string& screen, int width, int height) {
    std::lock_guard guard(lock_);
    if (!system_ || !store_ || !request_) return std::string(placement_text::switchRefused);
    const display::DisplayID id = display_;
    const unsigned zoom = static_cast<unsigned>(request_->zoom());
    const double pointsWide = zoomPoints(static_cast<unsigned>(width), zoom);
    const double pointsHigh = zoomPoints(static_cast<unsigned>(height), zoom);
    const std::string& device = request_->deviceID();
    const auto anchors = placement::physicalAnchors(*system_, id);
    auto record = placement::savedArrangement(*store_, device, screen, height < width);
    if (!record) {
        // Nothing remembered for this posture: it stays at the same edge of the same neighbour.
        std::vector<DisplayArrangement::LiveDeviceDisplay> live;
        placement::resolveDeviceSpot(*system_, *store_, device, std::nullopt, id, anchors, &live, {pointsWide, pointsHigh});
        auto occupied = anchors;
        for (const auto& entry : live)
            if (entry.id.rfind("display:", 0) != 0)
                occupied.push_back({DisplayArrangement::deviceAnchor(entry.id), entry.displayID, entry.bounds, false});
        record = DisplayArrangement::capture(occupied, system_->bounds(id));
    }
    const auto spot = placement::resolveDeviceSpot(*system_, *store_, device, record, id, anchors, nullptr,
                                                   {pointsWide, pointsHigh});
    if (!spot) return std::string(placement_text::noSwitchSpot);
    int code = 1000;
    if (auto configuration = system_->beginConfiguration()) {
        code = configuration->setOrigin(id, static_cast<std::int32_t>(std::trunc(spot->frame.x)),
                                        static_cast<std::int32_t>(std::trunc(spot->frame.y)));
        if (code == 0) {
            placement::configureFollowers(*configuration,
                                          placement::followerMoves(*system_, *store_, device, record, id, anchors,
                                                                   {spot->frame.x, spot->frame.y, pointsWide, pointsHigh}),
                                          [](const std::string& l) { sessionLog().info(l); });
            code = configuration->complete(display::Configuration::Scope::app);
        } else {
            configuration->cancel();
        }
    }
    restorePhysicalDisplaysLocked("posture-configuration", false);
    if (code != 0) return std::string(placement_text::switchRefused);
    return std::nullopt;
}

void ExtendDisplaySession::startPlacement() {
    placement_.async([this] {
        if (!ready_ || retiring_) return;
        if (!placementSystem_) placementSystem_ = display::X11DisplaySystem::open();
        if (!placementSystem_ || !store_) return;
        if (!monitor_) {
            PlacementMonitor::Hooks hooks;
            hooks.ready = [this] { return ready_ && !retiring_; };
            hooks.posture = [this] {
                std::lock_guard guard(postureLock_);
                return PlacementMonitor::Posture{activeScreen_, activeHeight_ < activeWidth_};
            };
            hooks.tick = [this] {
                display::Rect bounds = placementSystem_->rootBounds(display_);
                if (!windows_) windows_ = display::X11WindowList::open();  // none until a window manager runs
                if (!windows_ || bounds.width < 1) return;
                if (!fitter_) fitter_ = std::make_unique<WindowFitter>(static_cast<long>(::getpid()));
                fitter_->fitWindows(*windows_, bounds);
            };
            hooks.log = [](const std::string& line) { sessionLog().info(line); };
            monitor_ = std::make_unique<PlacementMonitor>(placement_, *placementSystem_, *store_, display_, request_->deviceID(),
                                                          std::move(hooks));
        }
        monitor_->start();
        // Every display change, ours included, samples again at once; a burst of them is followed,
        // 250 ms after its last change, by one check that a physical screen is still main.
        if (!changeWatch_)
            changeWatch_ = display::X11DisplayChangeWatch::start([this] { placement_.async([this] { displaysChanged(); }); });
    });
}

void ExtendDisplaySession::displaysChanged() {
    if (monitor_) monitor_->pulse();
    if (retiring_ || !placementSystem_) return;
    if (!guard_)
        guard_ = std::make_unique<ReconfigurationGuard>(placement_, [this] {
            if (!retiring_) placement::keepMacScreenMain(*placementSystem_, "reconfiguration", baselineMain_, status_);
        });
    guard_->changed();
}

void ExtendDisplaySession::stopPlacement() {
    placement_.sync([this] {
        if (monitor_) monitor_->stop();
        if (retiring_ && guard_) guard_->retire();
    });
}

bool ExtendDisplaySession::stopCapture() {
    {
        std::lock_guard guard(attemptLock_);
        retiring_ = true;
        // A configure or geometry switch still waiting for its work returns now; the work stops
        // at its next step.
        for (const auto& attempt : waiting_) {
            attempt->abandoned = true;
            std::lock_guard waiting(attempt->lock);
            if (!attempt->finished) {
                attempt->finished = true;
                attempt->result = refuse(4);
                attempt->done.notify_all();
            }
        }
    }
    ready_ = false;
    stopPlacement();
    changeWatch_.reset();
    placement_.sync([] {});  // what the watch posted before it stopped has run
    std::lock_guard guard(switchLock_);  // a switch under way finishes first
    return stopCaptureThread();
}

std::optional<std::string> ExtendDisplaySession::resizeDisplay(int width, int height) {
    const unsigned zoom = static_cast<unsigned>(request_->zoom());
    const unsigned pixelsWide = zoomBacking(zoomPoints(static_cast<unsigned>(width), zoom), zoom);
    const unsigned pixelsHigh = zoomBacking(zoomPoints(static_cast<unsigned>(height), zoom), zoom);
    std::lock_guard guard(lock_);
    if (!system_ || system_->resizeVirtualDisplay(display_, pixelsWide, pixelsHigh, request_->fps()) != 0)
        return std::string("The desktop rejected the new screen size.");
    const auto bounds = system_->bounds(display_);
    if (bounds.width != pixelsWide || bounds.height != pixelsHigh) return std::string("The desktop did not apply the new screen size.");
    return std::nullopt;
}

std::optional<std::string> ExtendDisplaySession::openEncoderFor(int width, int height) {
    const unsigned zoom = static_cast<unsigned>(request_->zoom());
    const unsigned pixelsWide = zoomBacking(zoomPoints(static_cast<unsigned>(width), zoom), zoom);
    const unsigned pixelsHigh = zoomBacking(zoomPoints(static_cast<unsigned>(height), zoom), zoom);
    H264Encoder::Settings settings;
    settings.width = static_cast<int>(pixelsWide) & ~1;
    settings.height = static_cast<int>(pixelsHigh) & ~1;
    settings.fps = request_->fps();
    settings.highProfile = request_->profile() == "high";
    std::string error;
    auto encoder = openEncoder(settings, request_->profile(), error);
    if (!encoder) return std::string("Mac H.264 encoder does not support the new screen size.");
    encoder_ = std::move(encoder);
    ownWidth_ = static_cast<int>(pixelsWide);
    ownHeight_ = static_cast<int>(pixelsHigh);
    return std::nullopt;
}

// The display keeps its output and its place; its mode, the encoder and the capture change. A
// step that fails brings the previous size back.
std::optional<std::string> ExtendDisplaySession::switchGeometry(const DisplayGeometry& geometry,
                                                                const std::function<void(int, int)>& send) {
    return onMain(switchLimit, "Mac display change timed out.",
                  [this, geometry, send](const Attempt& attempt) { return switchOnMain(geometry, send, attempt); });
}

std::optional<std::string> ExtendDisplaySession::switchOnMain(const DisplayGeometry& geometry,
                                                              const std::function<void(int, int)>& send,
                                                              const Attempt& attempt) {
    if (retiring_) return refuse(1);
    if (configuring_.exchange(true)) return refuse(2);
    struct Ending {
        std::atomic<bool>& flag;
        ~Ending() { flag = false; }
    } ending{configuring_};
    std::lock_guard guard(switchLock_);
    if (retiring_ || attempt.abandoned) return refuse(4);
    if (display_ == 0 || !request_ || !captureThread_.joinable()) return refuse(7);
    const std::string rotation = std::to_string(geometry.rotation);
    if (geometry.width == activeWidth_ && geometry.height == activeHeight_) {
        std::lock_guard posture(postureLock_);
        activeScreen_ = geometry.screen;
        sessionLog().info("Extend geometry unchanged screen=" + geometry.screen + " rotation=" + rotation);
        return std::nullopt;
    }
    if (static_cast<unsigned>(geometry.width) > maxPixelsWide_ || static_cast<unsigned>(geometry.height) > maxPixelsHigh_)
        return std::string("This screen is larger than the display this session created. Start External Display again.");
    const int previousWidth = activeWidth_, previousHeight = activeHeight_;
    sessionLog().info("Extend geometry switch " + std::to_string(previousWidth) + "x" + std::to_string(previousHeight) +
                      " -> " + std::to_string(geometry.width) + "x" + std::to_string(geometry.height) +
                      " screen=" + geometry.screen + " rotation=" + rotation);
    ready_ = false;
    stopPlacement();
    if (!stopCaptureThread()) {
        streamer_.requestRetirement();
        return refuse(8);
    }
    auto setPosture = [this](int width, int height, const std::string& screen) {
        std::lock_guard posture(postureLock_);
        activeWidth_ = width;
        activeHeight_ = height;
        activeScreen_ = screen;
    };
    const std::string previousScreen = [this] {
        std::lock_guard posture(postureLock_);
        return activeScreen_;
    }();
    // The new mode, then the physical displays as they were (the new mode may have moved them),
    // the new spot (which puts them back again if it moved them), then the encoder and the capture.
    auto failure = resizeDisplay(geometry.width, geometry.height);
    if (!failure) {
        restorePhysicalDisplays("posture-mode-publication", false);
        if (beforeSwitchPlacement) beforeSwitchPlacement();
        failure = placeSwitched(geometry.screen, geometry.width, geometry.height);
    }
    if (!failure) failure = openEncoderFor(geometry.width, geometry.height);
    if (!failure && !retiring_ && !attempt.abandoned) {
        setPosture(geometry.width, geometry.height, geometry.screen);
        if (auto captureFailure = startCaptureThread()) {
            failure = "Screen capture failed: " + *captureFailure;
        } else {
            ready_ = true;
            startPlacement();
            send(geometry.width, geometry.height);
            sessionLog().info("Extend geometry active " + std::to_string(geometry.width) + "x" +
                              std::to_string(geometry.height) + " screen=" + geometry.screen);
            return std::nullopt;
        }
    }
    if (retiring_ || attempt.abandoned) return refuse(4);
    sessionLog().notice("Extend geometry kept " + std::to_string(previousWidth) + "x" + std::to_string(previousHeight) +
                        " after: " + *failure);
    if (resizeDisplay(previousWidth, previousHeight) || openEncoderFor(previousWidth, previousHeight)) return failure;
    restorePhysicalDisplays("posture-recovery", false);
    // The size and posture shown are the previous ones again: a later request for the new size is a
    // switch, not "unchanged", and the display's moves are remembered under the posture it shows.
    setPosture(previousWidth, previousHeight, previousScreen);
    if (startCaptureThread()) return failure;
    ready_ = true;
    startPlacement();
    send(previousWidth, previousHeight);
    return std::nullopt;
}

bool ExtendDisplaySession::releaseDisplay() {
    std::lock_guard guard(lock_);
    const std::uint32_t id = display_;
    if (id == 0 || !system_) return true;
    returnWindows(id);
    const int error = system_->releaseVirtualDisplay(id);
    if (error != 0) {
        sessionLog().error("Extend virtual display release failed error=" + std::to_string(error));
        return false;
    }
    return true;
}

// Windows on the device's display would stay where no screen shows them once it goes: they move
// to the main screen (or another that stays) first. Called under lock_.
void ExtendDisplaySession::returnWindows(std::uint32_t id) {
    const display::Rect retired = system_->rootBounds(id);
    std::uint32_t target = system_->mainDisplay();
    if (target == id || target == 0) {
        target = 0;
        for (auto other : system_->activeDisplays(displayListLimit).ids)
            if (other != id) {
                target = other;
                break;
            }
    }
    if (target == 0) return;
    auto windows = display::X11WindowList::open();
    if (!windows) return;  // no window manager: nothing places windows anyway
    WindowFitter(static_cast<long>(::getpid())).returnWindows(*windows, retired, system_->rootBounds(target));
}

bool ExtendDisplaySession::displayAbsent() {
    std::lock_guard guard(lock_);
    const std::uint32_t id = display_;
    if (id == 0 || !system_) return true;
    const auto online = system_->onlineDisplays(displayListLimit);
    if (online.error != 0) return false;
    for (auto other : online.ids)
        if (other == id) return false;
    return true;
}

}  // namespace tandril::extend

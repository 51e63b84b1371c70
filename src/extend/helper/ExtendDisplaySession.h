#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extend/helper/DisplayModeNegotiation.h"
#include "extend/helper/DisplayRequest.h"
#include "extend/helper/EncoderRate.h"
#include "extend/helper/H264Encoder.h"
#include "extend/helper/ExtendInputController.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {
class UserDefaults;
}
namespace tandril::display {
class X11DisplaySystem;
class X11WindowList;
class X11DisplayChangeWatch;
class X11ScreenCapture;
struct Rect;
}
namespace tandril::input {
class XTestInjector;
}

namespace tandril::extend {

class ExtendStreamer;

// Set before the helper runs by the copy of it that tests build, to make a capture of the display's
// `bounds` fail with its sentence; none in the helper a person runs.
extern std::optional<std::string> (*captureRefusal)(const display::Rect& bounds);
// Set the same way: runs as a geometry switch is about to place the display at its new spot.
extern void (*beforeSwitchPlacement)();

// The device's own display on this X server: an unused RandR output published at the plan's pixel
// size, beside the other displays, and the capture thread that takes its picture, encodes it and
// hands each access unit to the streamer. One display per session; `retire` stops the capture and
// releases the output.
class ExtendDisplaySession {
public:
    using StatusLine = std::function<void(const std::string& body)>;

    // `main`: the queue publication and retirement run on, whose thread may read EDR headroom.
    ExtendDisplaySession(Queue& main, ExtendStreamer& streamer, StatusLine status);
    ~ExtendDisplaySession();
    ExtendDisplaySession(const ExtendDisplaySession&) = delete;
    ExtendDisplaySession& operator=(const ExtendDisplaySession&) = delete;

    // The accept thread: publication runs on the main queue while this waits, at most 25 s (then
    // the streamer is asked to retire). None when the display is published and streaming, else the
    // text the device is shown.
    std::optional<std::string> configure(const DisplayRequest& request);
    static constexpr double setupLimit = 25;
    static constexpr double switchLimit = 15;
    // A connection's thread: the display at another of the device's geometries, without taking it
    // down, on the main queue while this waits, at most 15 s (then the streamer is asked to retire). None when it now shows that size, or is back at the previous one after a step failed
    // (the device learns which from the configuration `send` gives); else the text the device is
    // shown.
    std::optional<std::string> switchGeometry(const DisplayGeometry& geometry,
                                              const std::function<void(int width, int height)>& send);

    // Any thread: the next picture goes out as a key frame, and a still picture is sent again
    // until the device has one.
    void requestKeyframe() {
        keyframe_ = true;
        recovery_ = true;
    }

    // The reader thread: an input payload for the display; false ends the connection.
    bool handleInput(ByteView payload);
    // The send queue: the connection is gone.
    void inputEnded();

    // The main queue, once. Stops the capture thread; whether it stopped cleanly.
    bool stopCapture();
    // Then the display: released and gone from the online displays. 0 when none was made.
    std::uint32_t display() const { return display_; }
    bool everAllocated() const { return everAllocated_; }
    bool releaseDisplay();
    bool displayAbsent();

    // The main queue: the physical displays put back to the snapshot taken before publication and
    // checked against a fresh one, with the "physical-restored" or "physical-restore-unverified"
    // status line; without `force` nothing happens (false) when nothing needed changing. False
    // without a snapshot.
    bool restorePhysicalDisplays(const std::string& reason, bool force);

    // The refusal texts and their names in the log, by cause; `refuse` logs the name.
    static const char* notReadyMessage(int cause);
    static const char* notReadyName(int cause);
    static std::string refuse(int cause);

private:
    void returnWindows(std::uint32_t display);
    struct Attempt;
    // Runs `work` on the main queue and waits for its answer at most `limit` seconds; past that
    // the streamer is asked to retire and the answer is `timedOut`.
    std::optional<std::string> onMain(double limit, const char* timedOut,
                                      std::function<std::optional<std::string>(const Attempt&)> work);
    std::optional<std::string> switchOnMain(const DisplayGeometry& geometry,
                                            const std::function<void(int width, int height)>& send,
                                            const Attempt& attempt);
    // The main queue: the publication of `configure`.
    std::optional<std::string> publish(const DisplayRequest& request, const DisplayPublicationPlan& plan,
                                       const Attempt& attempt);
    // A "QVDISPLAYSTATE" line against the baseline, and the stage in the publication evidence.
    void logStage(std::string_view stage);
    bool restorePhysicalDisplaysLocked(const std::string& reason, bool force);
    void captureLoop(int fps, std::uint64_t displayID, std::unique_ptr<display::X11DisplaySystem> system,
                     std::unique_ptr<display::X11ScreenCapture> capture);
    // The capture thread, once the X server gave a first picture of the display; else what kept
    // it from starting, as said after "Screen capture failed: ".
    std::optional<std::string> startCaptureThread();
    bool stopCaptureThread();
    // The display's mode, then the encoder, at this pixel size; the reason when it was refused.
    std::optional<std::string> resizeDisplay(int width, int height);
    std::optional<std::string> openEncoderFor(int width, int height);
    // The placement queue's: sampling the display's place and fitting windows, and the check after
    // each burst of display changes.
    void startPlacement();
    void stopPlacement();
    void displaysChanged();
    // The accept thread, after the output is made: the display at its remembered spot (else the
    // solver's), with the displays that hang on it; the text the device is shown when it has none.
    // A connection's thread, after a switch to another size: the display at the spot its posture
    // remembers (else where it is now), with the displays that hang on it.
    std::optional<std::string> placeSwitched(const std::string& screen, int width, int height);
    std::optional<std::string> placeDisplay(display::DisplayID id, const DisplayRequest& request, double logicalWidth,
                                            double logicalHeight, const std::function<bool()>& current);
    std::unique_ptr<H264Encoder> openEncoder(H264Encoder::Settings settings, const std::string& profile, std::string& error);

    Queue& main_;
    ExtendStreamer& streamer_;
    StatusLine status_;
    std::mutex attemptLock_;
    std::vector<std::shared_ptr<Attempt>> waiting_;  // the work configure and switchGeometry wait for
    std::optional<nlohmann::json> physicalBaseline_;  // the main queue's, under lock_
    std::mutex lock_;  // the display system, shared by configure and retirement
    std::unique_ptr<display::X11DisplaySystem> system_;
    std::atomic<bool> retiring_{false};
    std::atomic<bool> configuring_{false};
    std::atomic<bool> everAllocated_{false};
    std::atomic<std::uint32_t> display_{0};
    std::atomic<bool> keyframe_{true};
    std::atomic<bool> recovery_{false};
    std::atomic<bool> pullKick_{false};
    std::unique_ptr<H264Encoder> encoder_;  // opened by configure, then the capture thread's
    EncoderRate rate_;                      // the capture thread's once it runs
    int ownWidth_ = 0, ownHeight_ = 0;  // the published pixel size, set before the capture starts
    int activeWidth_ = 0, activeHeight_ = 0;  // the device's pixels now shown
    std::string activeScreen_;
    std::mutex postureLock_;  // the three above, as the placement queue reads them
    unsigned maxPixelsWide_ = 0, maxPixelsHigh_ = 0;
    std::mutex switchLock_;  // a geometry switch against the capture's stop
    std::atomic<bool> ready_{false};  // streaming at a settled size

    // Every second while ready: other windows on the display are fitted inside it.
    std::unique_ptr<display::X11WindowList> windows_;  // the placement queue's
    std::unique_ptr<class WindowFitter> fitter_;
    SerialQueue placement_{"dev.halcyra.extend.placement"};
    std::shared_ptr<UserDefaults> store_;                      // the arrangement store
    std::optional<std::string> baselineMain_;                  // the physical main display before publication
    std::unique_ptr<display::X11DisplaySystem> placementSystem_;  // the placement queue's
    std::unique_ptr<class PlacementMonitor> monitor_;
    std::unique_ptr<display::X11DisplayChangeWatch> changeWatch_;
    std::unique_ptr<class ReconfigurationGuard> guard_;  // the placement queue's
    std::unique_ptr<input::XTestInjector> injector_;
    SerialQueue motion_{"dev.halcyra.extend.scroll-momentum"};  // fling momentum ticks
    std::unique_ptr<ExtendInputController> input_;
    std::atomic<bool> inputReady_{false};
    std::unique_ptr<input::X11PointerWatch> pointerWatch_;  // goes before the controller it calls
    std::unique_ptr<class CursorHomeBroadcast> homes_;       // likewise

    std::mutex captureLock_;
    std::condition_variable captureWake_;
    bool stopCapture_ = false;
    std::thread captureThread_;
    std::optional<DisplayRequest> request_;
    std::atomic<bool> captureFailed_{false};
};

}  // namespace tandril::extend

#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extend/helper/DisplayRequest.h"
#include "extend/helper/ExtendDisplaySession.h"
#include "extend/helper/H264Encoder.h"
#include "extend/helper/MutterInputMapping.h"

namespace tandril::display {
class MutterVirtualMonitor;
}

namespace tandril::extend {

class ExtendStreamer;

// The device's own display on GNOME's compositor (a Wayland session), where X has no output to
// add: a virtual monitor of the compositor's remote desktop at the plan's pixel size, whose
// pictures come from PipeWire, are encoded and handed to the streamer, and the device's input
// posted on that monitor through the same remote-desktop session: taps and drags as touches (so
// the person's own pointer stays where they left it), a secondary press as the pointer's, keys,
// text and scrolling. The compositor places the monitor beside the others and keeps its own
// arrangement. Same surface as the X session, which `ExtendMain` picks for X sessions.
class MutterDisplaySession {
public:
    using StatusLine = ExtendDisplaySession::StatusLine;

    MutterDisplaySession(ExtendStreamer& streamer, StatusLine status);
    ~MutterDisplaySession();
    MutterDisplaySession(const MutterDisplaySession&) = delete;
    MutterDisplaySession& operator=(const MutterDisplaySession&) = delete;

    // The accept thread; none when published and streaming, else the text the device is shown.
    std::optional<std::string> configure(const DisplayRequest& request);
    // The compositor sizes the monitor by its stream's format, fixed once it runs: another of the
    // device's geometries gets a monitor of its own at that size, and the stream moves to it (the
    // old one goes, and the compositor moves its windows). Refused while retiring, busy or not
    // streaming, and above the size the session was set up for; a step that fails keeps the
    // monitor as it was.
    std::optional<std::string> switchGeometry(const DisplayGeometry& geometry,
                                              const std::function<void(int width, int height)>& send);
    void requestKeyframe() { keyframe_ = true; }
    bool handleInput(ByteView payload);
    void inputEnded();

    bool stopCapture();
    std::uint32_t display() const { return display_; }
    bool releaseDisplay();
    bool displayAbsent() const { return !monitor_; }

private:
    void captureLoop(std::unique_ptr<H264Encoder> encoder);
    void startCapture(std::unique_ptr<H264Encoder> encoder);
    void stopCaptureThread();
    std::unique_ptr<H264Encoder> openEncoder(int width, int height, std::string& error) const;
    ExtendStreamer& streamer_;
    StatusLine status_;
    std::mutex lock_;  // configure, a geometry switch and release
    std::mutex inputLock_;  // the monitor as input reaches it, against a switch and release
    std::unique_ptr<display::MutterVirtualMonitor> monitor_;
    std::optional<DisplayRequest> request_;
    unsigned maxPixelsWide_ = 0, maxPixelsHigh_ = 0;
    int activeWidth_ = 0, activeHeight_ = 0;  // the device's pixels now shown
    std::atomic<bool> retiring_{false};
    std::atomic<bool> everAllocated_{false};
    std::atomic<std::uint32_t> display_{0};
    std::atomic<bool> keyframe_{true};
    MutterInputMapping input_;  // under inputLock_
    int width_ = 0, height_ = 0;  // the monitor's pixels
    std::atomic<bool> stop_{false};
    std::thread captureThread_;
};

}  // namespace tandril::extend

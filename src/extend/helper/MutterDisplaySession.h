#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "extend/helper/DisplayRequest.h"
#include "extend/helper/ExtendDisplaySession.h"
#include "extend/helper/H264Encoder.h"

namespace tandril::display {
class MutterVirtualMonitor;
}

namespace tandril::extend {

class ExtendStreamer;

// The device's own display on GNOME's compositor (a Wayland session), where X has no output to
// add: a virtual monitor of the compositor's remote desktop at the plan's pixel size, whose
// pictures come from PipeWire, are encoded and handed to the streamer, and the device's pointer
// (its touches) posted on that monitor through the same remote-desktop session. The compositor
// places the monitor beside the others and keeps its own arrangement. Same surface as the X
// session, which `ExtendMain` picks for X sessions.
class MutterDisplaySession {
public:
    using StatusLine = ExtendDisplaySession::StatusLine;

    MutterDisplaySession(ExtendStreamer& streamer, StatusLine status);
    ~MutterDisplaySession();
    MutterDisplaySession(const MutterDisplaySession&) = delete;
    MutterDisplaySession& operator=(const MutterDisplaySession&) = delete;

    // The accept thread; none when published and streaming, else the text the device is shown.
    std::optional<std::string> configure(const DisplayRequest& request);
    // The compositor sizes the monitor by its stream's format, fixed once it runs: a new size is
    // refused and the display stays as it is.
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
    void captureLoop(int fps);

    ExtendStreamer& streamer_;
    StatusLine status_;
    std::mutex lock_;
    std::unique_ptr<display::MutterVirtualMonitor> monitor_;
    std::unique_ptr<H264Encoder> encoder_;
    std::atomic<bool> retiring_{false};
    std::atomic<bool> everAllocated_{false};
    std::atomic<std::uint32_t> display_{0};
    std::atomic<bool> keyframe_{true};
    std::atomic<bool> pressed_{false};
    int width_ = 0, height_ = 0;
    std::atomic<bool> stop_{false};
    std::thread captureThread_;
};

}  // namespace tandril::extend

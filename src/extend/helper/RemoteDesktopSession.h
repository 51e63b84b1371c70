#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "extend/helper/DisplayRequest.h"
#include "extend/helper/H264Encoder.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/display/DisplaySystem.h"

namespace tandril {
class DisplaySleepWatch;
class Logger;
class SessionLockWatch;
}
namespace tandril::display {
class X11DisplaySystem;
class X11DisplayChangeWatch;
}
namespace tandril::input {
class XTestInjector;
}

namespace tandril::extend {

class ExtendStreamer;
class ExtendInputController;
class H264Encoder;

// The log of a session showing this desktop on the device, on X11 and on the compositor alike.
const Logger& remoteLog();

// The encoder a session showing this desktop streams with, at the request's even size, frame rate
// (60 when it names none) and profile: a high profile tries the low-latency buffer first, and each
// refusal is logged. None when every try is refused; `settings` is what was tried last.
std::unique_ptr<H264Encoder> openRemoteEncoder(const DisplayRequest& request, H264Encoder::Settings& settings);

// Where a source picture sits, scaled to fit and centred, in a destination of another shape (black
// bars fill the rest). Empty at the origin unless all four sizes are finite and above 0. No rounding.
display::Rect remoteDestinationRect(double sourceWidth, double sourceHeight, double destinationWidth,
                                    double destinationHeight);

// A display the device may be shown: active, not a device display (vendor 0x3456), and built in or
// with a vendor number. `edidlessIsPhysical`: an output without an EDID counts as a monitor, as X
// servers in virtual machines and the dummy driver give none (software displays on X are other
// processes' outputs, which carry an EDID of their own).
bool eligibleRemoteDisplay(display::DisplaySystem& system, display::DisplayID display, bool edidlessIsPhysical);
// The main display when eligible, else the first eligible built-in one, else the first eligible one
// of at most 32 active displays; 0 when none qualifies or the list cannot be read.
display::DisplayID physicalRemoteDisplay(display::DisplaySystem& system, bool edidlessIsPhysical);

// The device shows this machine's own screen: one physical display, its picture scaled into the
// device's frame with black bars, captured by MIT-SHM on a thread of its own and encoded for the
// streamer, with the device's input mapped back through the letterboxed area and its keys typed. The
// session ends as soon as that display changes (RandR), the login session is locked or leaves the
// seat, the screens go dark, or the capture fails; the stream server is then finished.
class RemoteDesktopSession : public std::enable_shared_from_this<RemoteDesktopSession> {
public:
    struct Options {
        std::optional<std::string> displayName;  // the X display; absent: $DISPLAY
        Seconds setupLimit = 12;
        bool edidlessIsPhysical = true;
        bool watchBuses = true;  // follow the session manager's lock and the screen saver
    };

    static std::shared_ptr<RemoteDesktopSession> create(ExtendStreamer& streamer, Queue& main, Options options);
    ~RemoteDesktopSession();
    RemoteDesktopSession(const RemoteDesktopSession&) = delete;
    RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

    // The connection worker; blocks for at most the setup limit. None once the first desktop
    // picture has been handed to the encoder, else the sentence that ended setup.
    std::optional<std::string> configure(const DisplayRequest& request);
    // Any thread, once: ends the capture, a pending setup with `reason`, and the stream server.
    void terminate(const std::string& reason);
    bool terminal() const { return terminal_; }

    // The reader thread: an input payload; false ends the connection.
    bool handleInput(ByteView payload);
    // The send queue: the connection is gone.
    void inputEnded();
    // Any thread: the next picture goes out as a key frame, a still screen included.
    void requestKeyframe() { keyframe_ = true; }

    // Once set up: the captured display, its letterboxed area in the device's frame and that area
    // in units of the frame (the input mapping).
    display::DisplayID displayID() const { return displayID_; }
    display::Rect destination() const { return destination_; }
    display::Rect normalizedInputRect() const { return normalized_; }

private:
    RemoteDesktopSession(ExtendStreamer& streamer, Queue& main, Options options);
    void completeSetup(std::optional<std::string> error);
    void setup(const DisplayRequest& request);
    bool geometryMatches(display::X11DisplaySystem& system);
    void displayChanged();
    void captureLoop();

    ExtendStreamer& streamer_;
    Queue& main_;
    Options options_;

    std::mutex lock_;
    std::condition_variable setupSignal_;
    bool configured_ = false;
    bool setupComplete_ = false;
    std::optional<std::string> setupError_;
    std::atomic<bool> terminal_{false};
    std::atomic<bool> keyframe_{true};

    // Set by the setup step before the capture starts; read-only afterwards.
    display::DisplayID displayID_ = 0;
    display::Rect displayBounds_;
    double pixelWidth_ = 0, pixelHeight_ = 0;
    display::Rect destination_, normalized_;
    int fps_ = 60;
    std::unique_ptr<H264Encoder> encoder_;  // the capture thread's once it runs

    // The main queue's.
    std::unique_ptr<display::X11DisplaySystem> system_;
    std::unique_ptr<display::X11DisplayChangeWatch> changeWatch_;
    std::unique_ptr<SessionLockWatch> lockWatch_;
    std::unique_ptr<DisplaySleepWatch> sleepWatch_;

    std::unique_ptr<input::XTestInjector> injector_;
    SerialQueue motion_{"dev.corvane.remote.momentum"};
    std::unique_ptr<ExtendInputController> input_;
    std::atomic<bool> inputReady_{false};

    std::mutex captureLock_;
    std::condition_variable captureWake_;
    bool stopCapture_ = false;
    std::thread captureThread_;
};

}  // namespace tandril::extend

#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extend/helper/DisplayRequest.h"
#include "extend/helper/MutterInputMapping.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"
#include "platform/display/MutterVirtualMonitor.h"

namespace tandril {
class DisplaySleepWatch;
class SessionLockWatch;
}

namespace tandril::extend {

class ExtendStreamer;
class H264Encoder;

// The monitor the device is shown of the compositor's own: the primary one when a person's (not a
// remote-desktop session's), else the first built-in one, else the first; none when none is.
std::optional<std::size_t> chooseRemoteMonitor(const std::vector<display::MutterVirtualMonitor::Placed>& monitors);

// The device shows this desktop's own screen on GNOME's compositor (a Wayland session), where X
// capture and input reach only Xwayland's windows: one of the compositor's monitors recorded
// through a remote-desktop session with a screen cast of that monitor, its pictures (the pointer
// drawn in) scaled into the device's frame between black bars, encoded and handed to the streamer;
// the device's input mapped back through the letterboxed area and posted into the same session
// onto that monitor: taps and drags as the pointer's (which the device drives, as on X), keys,
// text and scrolling. The same rules end it as on X: the monitor changing (the compositor's
// MonitorsChanged), the login session locked or leaving the seat, the screens going dark, or the
// capture ending; the stream server is then finished. Same surface as `RemoteDesktopSession`.
class MutterRemoteDesktopSession : public std::enable_shared_from_this<MutterRemoteDesktopSession> {
public:
    using StatusLine = std::function<void(const std::string& body)>;
    struct Options {
        double setupLimit = 12;
        bool watchBuses = true;  // follow the session manager's lock and the screen saver
    };

    static std::shared_ptr<MutterRemoteDesktopSession> create(ExtendStreamer& streamer, Queue& main, StatusLine status,
                                                              Options options);
    ~MutterRemoteDesktopSession();
    MutterRemoteDesktopSession(const MutterRemoteDesktopSession&) = delete;
    MutterRemoteDesktopSession& operator=(const MutterRemoteDesktopSession&) = delete;

    // The connection worker; blocks for at most the setup limit. None once the first desktop
    // picture has been handed to the encoder, else the sentence that ended setup.
    std::optional<std::string> configure(const DisplayRequest& request);
    // Any thread, once: ends the capture, a pending setup with `reason`, and the stream server.
    void terminate(const std::string& reason);
    bool terminal() const { return terminal_; }
    // Not the capture thread: the capture stopped and joined, input let go, the compositor's
    // session ended and the keys borrowed for typing given back. For a helper that leaves.
    void close();

    // The reader thread: an input payload; false ends the connection.
    bool handleInput(ByteView payload);
    // The send queue: the connection is gone.
    void inputEnded();
    // Any thread: the next picture goes out as a key frame, a still screen included.
    void requestKeyframe() { keyframe_ = true; }

    // Once set up: the monitor shown, its letterboxed area in the device's frame and that area in
    // units of the frame (the input mapping).
    const std::string& connector() const { return chosen_.connector; }
    display::Rect destination() const { return destination_; }
    display::Rect normalizedInputRect() const { return normalized_; }

private:
    MutterRemoteDesktopSession(ExtendStreamer& streamer, Queue& main, StatusLine status, Options options);
    std::optional<std::string> setup(const DisplayRequest& request, double deadline);
    void completeSetup(std::optional<std::string> error);
    // Whether the chosen monitor is as it was when chosen, asked of the compositor; `done` runs on
    // the bus's thread. None when the compositor did not answer.
    static std::optional<std::vector<display::MutterVirtualMonitor::Placed>> placedNow(double seconds);
    bool matches(const std::vector<display::MutterVirtualMonitor::Placed>& monitors) const;
    void monitorsChanged();
    void stopCaptureThread();
    void captureLoop(std::unique_ptr<H264Encoder> encoder);

    ExtendStreamer& streamer_;
    Queue& main_;
    StatusLine status_;
    Options options_;

    std::mutex lock_;
    std::condition_variable setupSignal_;
    bool configured_ = false;
    bool setupComplete_ = false;
    std::optional<std::string> setupError_;
    std::atomic<bool> terminal_{false};
    std::atomic<bool> keyframe_{true};

    // Set by the setup before the capture starts; read-only afterwards.
    display::MutterVirtualMonitor::Placed chosen_;
    display::Rect destination_, normalized_;

    // The main queue's.
    std::unique_ptr<SessionLockWatch> lockWatch_;
    std::unique_ptr<DisplaySleepWatch> sleepWatch_;
    std::unique_ptr<display::MutterMonitorsWatch> monitorsWatch_;

    std::mutex inputLock_;  // the monitor as input reaches it, against close
    std::shared_ptr<display::MutterVirtualMonitor> monitor_;
    MutterInputMapping input_;

    std::mutex captureLock_;
    std::condition_variable captureWake_;
    std::atomic<bool> stopCapture_{false};
    std::thread captureThread_;
};

}  // namespace tandril::extend

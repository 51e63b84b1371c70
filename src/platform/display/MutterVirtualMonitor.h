#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace tandril::display {

// A display of our own on GNOME's compositor, through what its own remote-desktop service uses: a
// remote-desktop session on org.gnome.Mutter.RemoteDesktop with a screen cast of a virtual monitor
// (org.gnome.Mutter.ScreenCast RecordVirtual) attached to it. The monitor exists while its PipeWire
// stream is read, at the size this reader asks for; its frames arrive as BGRx pictures, and touches,
// pointer motion, buttons and keys go into the session, placed on this monitor through its stream.
// Positions are in the monitor's pixels, origin top left.
class MutterVirtualMonitor {
public:
    struct Frame {
        int width = 0, height = 0;
        std::size_t stride = 0;
        std::vector<std::uint8_t> pixels;  // BGRx, `stride` bytes a row
        std::uint64_t sequence = 0;        // counts frames from 1
    };

    // On the session bus and PipeWire of this process. Nothing, with the reason in `error`, when
    // the compositor offers no remote desktop or the monitor does not come up within `seconds`.
    static std::unique_ptr<MutterVirtualMonitor> create(int width, int height, int fps, std::string& error,
                                                        double seconds = 20);
    ~MutterVirtualMonitor();
    MutterVirtualMonitor(const MutterVirtualMonitor&) = delete;
    MutterVirtualMonitor& operator=(const MutterVirtualMonitor&) = delete;

    int width() const;
    int height() const;
    // The monitor's screen-cast stream object ("/org/gnome/Mutter/ScreenCast/Stream/N").
    const std::string& streamPath() const;

    // The first frame after `after` (a sequence number), copied into `frame`; false when none came
    // before `deadline` or the stream ended.
    bool nextFrame(std::uint64_t after, Seconds deadline, Frame& frame);
    // Frames received so far.
    std::uint64_t frames() const;
    // False once the compositor ended the session or the stream broke.
    bool alive() const;

    // Input into the session; false when the compositor refused it.
    bool touchDown(std::uint32_t slot, double x, double y);
    bool touchMotion(std::uint32_t slot, double x, double y);
    bool touchUp(std::uint32_t slot);
    bool pointerMotion(double x, double y);
    // Linux button codes (BTN_LEFT is 0x110).
    bool pointerButton(int button, bool pressed);
    bool keysym(std::uint32_t keysym, bool pressed);

    struct Impl;

private:
    explicit MutterVirtualMonitor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace tandril::display

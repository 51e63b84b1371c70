#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <functional>

#include "platform/dispatch/Clock.h"
#include "platform/display/DisplaySystem.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dbus/DBusValue.h"

namespace tandril::display {

// A display of our own on GNOME's compositor, through what its own remote-desktop service uses: a
// remote-desktop session on org.gnome.Mutter.RemoteDesktop with a screen cast of a virtual monitor
// (org.gnome.Mutter.ScreenCast RecordVirtual) attached to it. The monitor exists while its PipeWire
// stream is read, at the size this reader asks for; its frames arrive as BGRx pictures, and touches,
// pointer motion, buttons, scrolling and keys go into the session, placed on this monitor through its
// stream. Positions are in the monitor's pixels, origin top left.
//
// Input never waits on the bus: each event is sent at once, in order, and the compositor's answer
// is read on the bus's own thread, where a refusal is counted and logged.
class MutterVirtualMonitor {
public:
    struct Frame {
        int width = 0, height = 0;
        std::size_t stride = 0;
        std::vector<std::uint8_t> pixels;  // BGRx, `stride` bytes a row
        std::uint64_t sequence = 0;        // counts frames from 1
    };

    // Whether the compositor on this process's session bus offers remote-desktop sessions with
    // screen casts (both names have an owner), asked within `seconds`.
    static bool offered(double seconds = 2);
    // On the session bus and PipeWire of this process. Nothing, with the reason in `error`, when
    // the compositor offers no remote desktop or the monitor does not come up within `seconds`.
    static std::unique_ptr<MutterVirtualMonitor> create(int width, int height, int fps, std::string& error,
                                                        double seconds = 20);
    // One of the compositor's own monitors (its connector, "Meta-0"), `width` x `height`, seen and
    // driven through a session of the same kind, as a remote-desktop client sees the desktop; the
    // pointer is drawn into its pictures when `pointerShown`, else left out.
    static std::unique_ptr<MutterVirtualMonitor> share(const std::string& connector, int width, int height, int fps,
                                                       std::string& error, double seconds = 20, bool pointerShown = false);
    // One of the compositor's own monitors, as `share`, read for where the pointer is on it and
    // not for its pictures (the stream runs at a picture a second, its pixels never copied).
    static std::unique_ptr<MutterVirtualMonitor> watchPointer(const std::string& connector, int width, int height,
                                                              std::string& error, double seconds = 20);
    // Where the pointer is on a monitor `watchPointer` made, in its pixels; none while it is on
    // another monitor (or not known yet).
    struct Point {
        double x = 0, y = 0;
    };
    std::optional<Point> pointer() const;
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

    // Input into the session, sent without waiting; false once the session has ended.
    bool touchDown(std::uint32_t slot, double x, double y);
    bool touchMotion(std::uint32_t slot, double x, double y);
    bool touchUp(std::uint32_t slot);
    bool pointerMotion(double x, double y);
    // Linux button codes (BTN_LEFT is 0x110).
    bool pointerButton(int button, bool pressed);
    bool keysym(std::uint32_t keysym, bool pressed);
    // Linux input event codes (KEY_A is 30), placed by the compositor's own keymap.
    bool keycode(std::uint32_t code, bool pressed);
    // Wheel clicks, positive up and left (as X's buttons 4 and 6 scroll); at most 64 each way.
    bool wheel(int horizontalClicks, int verticalClicks);

    // Events the compositor refused so far (each one logged).
    std::uint64_t refusals() const;
    // Waits until the compositor has answered every event sent so far; false past `deadline`.
    bool settle(Seconds deadline);

    // A shared-memory picture as the compositor handed it over, copied into `frame` (`width` and
    // `height` the agreed format); false, leaving `frame` as it was, when the chunk cannot hold the
    // picture: a row stride below four bytes a pixel, or fewer bytes than `stride` x `height` inside
    // the buffer's mapped size from the chunk's offset.
    static bool copyPicture(const std::uint8_t* data, std::size_t mapped, std::uint32_t offset, std::uint32_t size,
                            std::int32_t stride, int width, int height, Frame& frame);

    // Where the compositor placed the monitors that remote-desktop sessions made (ours among them),
    // in its layout's pixels from the primary monitor's top-left corner, asked on the session bus
    // (org.gnome.Mutter.DisplayConfig); `done` runs on the bus's thread, with none when the
    // compositor does not answer.
    static void placedRemoteMonitors(std::function<void(std::vector<Rect>)> done);
    // Every monitor the compositor placed, as above, with the name the desktop's display settings
    // give it (empty where it has none) and whether a remote-desktop session made it.
    struct Placed {
        Rect rect;
        std::string name;
        bool remote = false;
        std::string connector;
        int pixelsWide = 0, pixelsHigh = 0;  // its current mode
        bool primary = false;
        bool builtin = false;  // a laptop's own panel, by its connector (eDP, LVDS, DSI)
        double scale = 1;      // its logical monitor's
    };
    static void placedMonitors(std::function<void(std::vector<Placed>)> done);
    // The same, read from GetCurrentState's answer.
    static std::vector<Placed> readPlaced(const std::vector<dbus::Value>& values);

    struct Impl;

private:
    enum class Pointer { hidden, embedded, metadata };
    static std::unique_ptr<MutterVirtualMonitor> make(const std::string* connector, int width, int height, int fps,
                                                      std::string& error, double seconds, Pointer pointer);
    explicit MutterVirtualMonitor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// The compositor's monitors changing (a mode, a place, one added or gone), as its display
// configuration announces it (MonitorsChanged of org.gnome.Mutter.DisplayConfig on the session
// bus). `changed` runs on the bus's thread; none runs once the watch is gone.
class MutterMonitorsWatch {
public:
    // None when there is no session bus.
    static std::unique_ptr<MutterMonitorsWatch> start(std::function<void()> changed);
    ~MutterMonitorsWatch();
    MutterMonitorsWatch(const MutterMonitorsWatch&) = delete;
    MutterMonitorsWatch& operator=(const MutterMonitorsWatch&) = delete;

private:
    MutterMonitorsWatch() = default;
    struct State;
    std::shared_ptr<dbus::Connection> bus_;
    std::shared_ptr<State> state_;
    dbus::Handle subscription_;
};

}  // namespace tandril::display

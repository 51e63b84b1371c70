#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/input/InputTap.h"

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace tandril::input {

// The tap on its own X connection: XInput 2.2 raw events selected on the root window observe
// everything, each motion placed by the motion event that follows it; taking the pointer and
// keyboard is an active device grab on an input-only window, the cursor is hidden with XFixes and
// parked with XIWarpPointer, and a replayed key goes through XTest. Events are read on the thread
// that opened the tap, from Qt's event loop. The X server drops the grabs and shows the cursor
// again by itself when this process ends.
class X11InputTap final : public InputTap {
public:
    // None when the X server cannot be reached or lacks XInput 2.2, XFixes 4 or XTest.
    static std::unique_ptr<X11InputTap> open(const std::string& displayName = {});
    ~X11InputTap() override;

    int associate(bool attached) override;
    int hideCursor() override;
    int showCursor() override;
    int warp(Point to) override;
    std::optional<Point> location() override;
    void replayKey(std::uint16_t macKeyCode) override;
    int shareKeyboard(bool shared) override;
    std::optional<std::pair<std::uint64_t, int>> frontWindow() override;
    void activateWindow(std::uint64_t window) override;

private:
    X11InputTap() = default;
    void readEvents();
    void readQueuedLater();
    void activeWindowChanged();
    bool relativeDevice(int sourceId);
    bool motionEventNext();
    void finishMotion(std::optional<Point> here);
    std::uint32_t heldFlags();

    Display* display_ = nullptr;
    std::string displayName_;
    std::unique_ptr<class XTestInjector> injector_;
    std::unique_ptr<class X11Keymap> keymap_;
    int opcode_ = 0;
    int pointer_ = 0;
    int keyboard_ = 0;
    unsigned long root_ = 0;
    unsigned long window_ = 0;
    bool grabbed_ = false;
    bool keyboardShared_ = false;
    bool keyboardGrabbed_ = false;
    int grabKeyboard();
    std::optional<unsigned long> windowProperty(unsigned long window, unsigned long name, unsigned long type);
    unsigned long activeAtom_ = 0;
    unsigned long pidAtom_ = 0;
    unsigned long activeWindow_ = 0;
    bool readScheduled_ = false;
    bool hidden_ = false;
    std::optional<Point> last_;
    // The request number of the last warp: events the server sent before it carry a lower one.
    unsigned long warpSerial_ = 0;
    // A raw motion read, waiting for the motion event that places it.
    struct PendingMotion {
        int source = 0;
        bool relative = false;
        double dx = 0, dy = 0;
        bool asked = false;
        std::optional<Point> answer;  // the server's position once asked
    };
    std::optional<PendingMotion> pendingMotion_;
    std::map<int, bool> relative_;
    std::set<std::uint16_t> heldModifiers_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tandril::input

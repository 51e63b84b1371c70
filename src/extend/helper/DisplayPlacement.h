#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extend/DisplayArrangement.h"
#include "platform/dispatch/Queue.h"

namespace tandril {
class UserDefaults;
}

namespace tandril::extend {

// Where the device's display goes and stays: its remembered record, the spot the solver gives it
// beside the physical screens and the other device displays, the displays that hang on it, and the
// physical screen kept as the main display. `store` is the arrangement store.
namespace placement {

using Record = DisplayArrangement::Record;
using Screen = DisplayArrangement::Screen;
using Line = std::function<void(const std::string&)>;

// The first record under the device's posture key, then its plain key.
std::optional<Record> savedArrangement(UserDefaults& store, const std::string& deviceID, const std::string& screen,
                                       bool landscape);
// The active physical displays with a UUID, except `excluded`; none when the list fails or is full
// (32 displays: it may be cut short).
std::vector<Screen> physicalAnchors(display::DisplaySystem& system, display::DisplayID excluded);
// This device's spot from the solver: its own record for it, every other device's plain record,
// and the live device displays that do not hang on it as fixed frames (they also go to `live`).
std::optional<DisplayArrangement::Placement> resolveDeviceSpot(display::DisplaySystem& system, UserDefaults& store,
                                                               const std::string& deviceID,
                                                               const std::optional<Record>& saved,
                                                               display::DisplayID own, const std::vector<Screen>& anchors,
                                                               std::vector<DisplayArrangement::LiveDeviceDisplay>* live,
                                                               DisplayArrangement::Size size);

struct FollowerMove {
    display::DisplayID displayID = 0;
    double x = 0, y = 0;
    std::string id;
    bool operator==(const FollowerMove&) const = default;
};
// The other live device displays that hang on this one (directly or through a chain) and are more
// than a point away from where the solver puts them beside `frame`.
std::vector<FollowerMove> followerMoves(display::DisplaySystem& system, UserDefaults& store, const std::string& deviceID,
                                        const std::optional<Record>& record, display::DisplayID displayID,
                                        const std::vector<Screen>& anchors, const display::Rect& frame);
void configureFollowers(display::Configuration& configuration, const std::vector<FollowerMove>& moves, const Line& log);

// When a device display sits at the origin (the main display), every display that mirrors no other
// moves by one offset that brings the preferred physical display (else the first) there. Whether it
// moved; the status lines say what happened.
bool keepMacScreenMain(display::DisplaySystem& system, const std::string& reason,
                       const std::optional<std::string>& preferred, const Line& status);

// The display is active, the only active one, and within a point of the origin.
bool soleActiveDisplayAtOrigin(display::DisplaySystem& system, display::DisplayID id);

// After the placement, the display must sit at the origin when it is the only display shown
// there, else at (`x`, `y`). More than a point off, it is moved there once more (for this session
// only); then its place is read every 100 ms until it holds or `wait` seconds passed, or until
// `current` says the attempt is over.
enum class OriginOutcome { held, moveRefused, notHeld };
OriginOutcome settleOrigin(display::DisplaySystem& system, display::DisplayID id, double x, double y, double wait,
                           const std::function<bool()>& current);
// What the device is told of a placement that did not hold; nothing when it held.
std::optional<std::string> originRefusal(OriginOutcome outcome);

}  // namespace placement

// A burst of display changes answered once, `settle` seconds after its last change; after
// `retire` nothing more runs. All on `queue`.
class ReconfigurationGuard {
public:
    ReconfigurationGuard(Queue& queue, std::function<void()> check, double settle = 0.25)
        : queue_(queue), check_(std::move(check)), settle_(settle) {}
    void changed();
    void retire();

private:
    Queue& queue_;
    std::function<void()> check_;
    double settle_;
    bool retired_ = false;
    std::uint64_t generation_ = 0;
    Deadline timer_;
};

// The display's position sampled about once a second while it is shown (every 5 seconds after five
// quiet samples, back to every second on a pulse): a display hanging on another device's display
// follows it, and a move the user made, seen at the same place twice, is stored as the display's
// record. All on `queue`, with `system` used from it alone.
class PlacementMonitor {
public:
    struct Posture {
        std::string screen = "main";
        bool landscape = true;
    };
    struct Hooks {
        std::function<bool()> ready;          // shown and not retiring
        std::function<Posture()> posture;     // the geometry shown now
        std::function<void()> tick;           // after each sample (the window fitter)
        placement::Line log;
    };

    PlacementMonitor(Queue& queue, display::DisplaySystem& system, UserDefaults& store, display::DisplayID display,
                     std::string deviceID, Hooks hooks);
    ~PlacementMonitor();

    // The queue's.
    void start();
    void stop();
    void pulse();
    // One sample.
    void poll();
    double interval() const { return interval_; }

private:
    void schedule(double interval);
    void tick();

    Queue& queue_;
    display::DisplaySystem& system_;
    UserDefaults& store_;
    display::DisplayID display_;
    std::string deviceID_;
    Hooks hooks_;
    Deadline timer_;
    double interval_ = 0;
    std::uint64_t idleTicks_ = 0;
    bool armed_ = false;
    double lastX_ = 0, lastY_ = 0;
    double pendingX_ = 0, pendingY_ = 0;
    std::uint64_t pendingSamples_ = 0;
    bool following_ = false;
    std::optional<placement::Record> followedRecord_;
    double followedX_ = 0, followedY_ = 0;
};

}  // namespace tandril::extend

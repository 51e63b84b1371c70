#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/camera/setup/CameraAttachOwner.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// When a fresh process lists the virtual camera but this one does not, a relaunch brings it in;
// these are the pure decisions of that.
namespace CameraAttachPolicy {
enum class Step { attached, none, relaunch, waitForIdle };
// No second relaunch for the camera within this many seconds of the last one.
inline constexpr double relaunchGuard = 120;
Step step(bool inProcess, bool freshProcess, bool busy, std::optional<double> sinceLastRelaunch);
// Seconds until the next probe, or nothing when no further probe is to be made.
std::optional<double> probeInterval(bool extensionEnabled, double missingFor);

// A camera missing here while a fresh process lists it is nearly always between two of its nodes:
// the camera program swapping a phone's device for its placeholder, a relink, the sound server
// starting again. This process sees the new node moments later, and a relaunch would bring nothing
// but a vanished menu and a dropped link. Only a camera this process cannot see even through a
// view of the graph made anew warrants the relaunch: the fresh process must keep listing it for
// `settleTime`, then this process renews its view, and only when that still lacks it after
// `renewedWait` is the relaunch due.
enum class Mismatch { settling, renew, confirmed };
inline constexpr double settleTime = 45;
inline constexpr double renewedWait = 10;
// `listedElsewhereFor`: seconds the fresh process has listed the camera while this one has not;
// `sinceRenewal`: seconds since this process renewed its view in that time, if it has.
Mismatch mismatch(double listedElsewhereFor, std::optional<double> sinceRenewal);
}  // namespace CameraAttachPolicy

// Watches whether this process has the virtual camera in its list and relaunches the app when only
// a fresh process has it and nothing a relaunch would interrupt runs. Main queue only; every fact
// and effect is its owner's, and its clock and schedule can be set, so tests drive it with their own
// clock and probes.
class CameraAttachWatcher : public std::enable_shared_from_this<CameraAttachWatcher> {
public:
    // The defaults key of the last relaunch made for the camera (seconds since 1970).
    static constexpr const char* relaunchKey = "cameraAttachRelaunchedAt";

    // `main` runs the probes by default; `defaults` keeps the relaunch date.
    static std::shared_ptr<CameraAttachWatcher> create(Queue& main, std::shared_ptr<UserDefaults> defaults);

    // Set by the owner before it starts; without one the camera is never listed and nothing is
    // asked or told.
    void setOwner(std::shared_ptr<CameraAttachOwner> owner) { owner_ = std::move(owner); }
    const std::shared_ptr<CameraAttachOwner>& owner() const { return owner_; }
    // Wall-clock seconds since 1970.
    std::function<double()> now;
    std::function<void(double delay, std::function<void()> action)> schedule;

    // The owner starts it whenever the installer settles.
    void start() { check("start"); }
    void deviceListChanged();
    void check(const std::string& reason);

    bool attached() const { return attached_; }

private:
    CameraAttachWatcher(Queue& main, std::shared_ptr<UserDefaults> defaults);

    void log(const std::string& line) const;

    Queue& main_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<CameraAttachOwner> owner_;
    Deadline probe_;
    bool attached_ = false;
    std::optional<double> missingSince_;
    // While missing here: since when a fresh process has listed the camera, and when this process
    // renewed its view meanwhile.
    std::optional<double> listedElsewhereSince_;
    std::optional<double> renewedAt_;
    unsigned long long generation_ = 0;
    bool waitingLogged_ = false;
};

}  // namespace tandril

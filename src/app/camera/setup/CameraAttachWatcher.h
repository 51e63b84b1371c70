#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
}  // namespace CameraAttachPolicy

// Watches whether this process has the virtual camera in its list and relaunches the app when only
// a fresh process has it and nothing a relaunch would interrupt runs. Main queue only; every fact
// and effect is a function the owner sets, so tests drive it with their own clock and probes.
class CameraAttachWatcher : public std::enable_shared_from_this<CameraAttachWatcher> {
public:
    // The defaults key of the last relaunch made for the camera (seconds since 1970).
    static constexpr const char* relaunchKey = "cameraAttachRelaunchedAt";

    // `main` runs the probes by default; `defaults` keeps the relaunch date.
    static std::shared_ptr<CameraAttachWatcher> create(Queue& main, std::shared_ptr<UserDefaults> defaults);

    std::function<bool()> inProcess = [] { return false; };
    std::function<bool()> freshProcess = [] { return false; };
    std::function<bool()> extensionEnabled = [] { return false; };
    std::function<bool()> busy = [] { return false; };
    std::function<bool()> paused = [] { return false; };
    std::function<void()> onAttached = [] {};
    std::function<void()> relaunch = [] {};
    std::function<void(const std::string&)> log = [](const std::string&) {};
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

    Queue& main_;
    std::shared_ptr<UserDefaults> defaults_;
    Deadline probe_;
    bool attached_ = false;
    std::optional<double> missingSince_;
    unsigned long long generation_ = 0;
    bool waitingLogged_ = false;
};

}  // namespace tandril

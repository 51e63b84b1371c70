#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cable/CableState.h"
#include "app/sessions/BridgeMode.h"
#include "app/usb/CableTransportController.h"
#include "app/usb/USBDeviceStatus.h"

namespace tandril {

class Queue;
class UserDefaults;

// The cable: the cabled devices the cable tool discovers and their statuses, which one is
// selected, the hold on a newly attached cable while its phone may still prove itself, waits for
// a cable to go, and discovery across sleep and wake. Main queue only; what it hands out holds it
// weakly.
class CableArea : public std::enable_shared_from_this<CableArea> {
public:
    // What the area asks of the rest of the app.
    struct Needs {
        Queue& main;
        UserDefaults& defaults;  // where the selected cable persists
        std::function<double()> wallNow;  // seconds since 1970
        // What keeps discovery back: the app quitting, the computer or its displays asleep, the
        // cable's files route busy.
        std::function<bool()> terminating = {};
        std::function<bool()> hostSleeping = {};
        std::function<bool()> displaySleeping = {};
        std::function<bool()> filesBusy = {};
        // The session side: whether a cable mode session runs on a device, whether any does.
        std::function<bool(const std::string& id)> sessionRunning = {};
        std::function<bool()> anySession = {};
        // The phone a cable is proven to belong to, if any.
        std::function<std::optional<std::string>(const std::string& id)> owner = {};
        // Whether an allowed paired phone holds a device key: only then may a new cable's phone
        // still prove itself, so only then is a new cable held.
        std::function<bool()> keyedPhoneAllowed = {};
        // Changes a cabled device's status as the session side sees it.
        std::function<void(const std::string& id, const std::function<void(USBDeviceStatus&)>& change)>
            updateStatus = {};
        // The base link's listener runs follow the devices; the routes hear that the cables changed.
        std::function<void()> reconcileListeners = {};
        std::function<void()> cablesChanged = {};
        // Ends every cable session's control route (the computer or its displays went to sleep).
        std::function<void()> stopControlRoutes = {};
    };

    static std::shared_ptr<CableArea> create(Needs needs);
    explicit CableArea(Needs needs);
    CableArea(const CableArea&) = delete;
    CableArea& operator=(const CableArea&) = delete;

    const CableState& state() const { return state_; }
    CableState& state() { return state_; }

    // Watches the device list for the new-cable hold and the cable-gone waits.
    void install();
    // The cable tool discovery runs (a test gives its own); takes effect at the next startDiscovery().
    void useTransport(std::string executable, CableTransportController::Environment environment);
    // Starts discovery, unless the app quits, the computer sleeps or the cable files route is busy.
    void startDiscovery();
    void shutdownDiscovery();
    // The computer (or only its displays) went to sleep or woke.
    void sleep(bool displayOnly);
    void wake(bool displayOnly);

    // The cable tool's reports.
    void candidatesChanged(std::optional<int> count);
    void devicesChanged(const std::vector<USBDeviceCandidate>& devices);
    void statusText(const std::string& text);

    // Selection: the user's pick (remembered), and the mode a device may take now.
    void select(const std::string& id);
    void selectAdmitted(const std::string& id, BridgeMode mode);
    // Whether the phone camera over the cable holds the device.
    bool cameraHolds(const std::string& id) const;

    // New cables whose phone may still prove itself.
    void releaseHold(const std::string& id);
    std::vector<std::string> pendingIDs() const;

    // Runs `then` once the device's cable is gone: at once when it is not present, when the
    // device list loses it, or after the presence wait at the latest.
    void awaitGone(const std::string& id, std::function<void()> then);
    void resolveGone(const std::string& id);

private:
    void devicesAssigned(const std::vector<USBDeviceCandidate>& previous);
    void holdNewCables(const std::vector<USBDeviceCandidate>& previous);
    void later(double delay, std::function<void(CableArea&)> work);

    Needs needs_;
    CableState state_;
};

}  // namespace tandril

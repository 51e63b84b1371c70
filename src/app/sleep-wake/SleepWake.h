#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/sleep-wake/AccountSleep.h"
#include "app/sleep-wake/CableSleep.h"
#include "app/link/LinkGoodbyes.h"
#include "app/sleep-wake/LocalRouteSleep.h"
#include "app/sleep-wake/PeerManifests.h"
#include "app/roster/MainDisplay.h"
#include "app/facts/HostState.h"
#include "app/sleep-wake/SleepWakeState.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

class ChannelDirectory;
class ControlChannel;
class DisplaySleepWatch;
class Queue;
class SleepWatch;

// Sleep and wake: this computer going to sleep and waking, its screens going dark and waking, in
// the order the rest of the app is told of them, and the main display's density sent to every
// device whose manifest offers it. Main queue only; the watches' callbacks hold it weakly.
class SleepWake : public HostState, public std::enable_shared_from_this<SleepWake> {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;

    // What the area asks of the rest of the app, in the order sleep and wake use it.
    struct Services {
        Queue& main;
        ChannelDirectory& channels;
        // The cable routes going to sleep and waking, and their base links weighed again on wake.
        CableSleep& cables;
        // Goodbye to the phones as this computer goes to sleep.
        LinkGoodbyes& goodbyes;
        // Whether the manifest a phone sent on this connection offers the display density.
        PeerManifests& manifests;
        // The account route closed as this computer goes to sleep and the saved account restored
        // when it wakes; the local route shut down and started again, its base link weighed again
        // once the screens woke.
        AccountSleep& account;
        LocalRouteSleep& local;
        // Whether the app is quitting: nothing sleeps or wakes then.
        std::function<bool()> terminating = {};
        // This computer asleep or awake, for the rest of the app.
        std::function<void(bool sleeping)> hostSleeping = {};
        // Going to sleep: the files' share, the sessions and the device rows.
        std::function<void()> filesWillSleep = {};
        std::function<void(bool displayOnly)> stopSessions = {};
        // This computer going to sleep stops the phone camera, over the cable and the network.
        std::function<void()> camerasSleep = {};
        std::function<void()> rowsAsleep = {};
        // Waking: resuming what the sleep stopped.
        std::function<void(bool displayOnly)> resume = {};
    };

    explicit SleepWake(Services services);
    SleepWake(const SleepWake&) = delete;
    SleepWake& operator=(const SleepWake&) = delete;

    const SleepWakeState& state() const { return state_; }
    SleepWakeState& state() { return state_; }

    // This computer's state, for the areas that take it.
    bool hostSleeping() const override;
    bool terminating() const override { return services_.terminating && services_.terminating(); }
    bool displaySleeping() const override;
    Uuid sleepGeneration() const override;
    // Whether work started in the waking period `generation` may go on.
    bool accepts(const Uuid& generation) const override;

    // Follows the system's sleep and wake through this watch (the session manager's signals).
    void followSleep(std::unique_ptr<SleepWatch> watch);
    // Follows the screens going dark and waking through this watch (the desktop's screen saver).
    void followScreens(std::unique_ptr<DisplaySleepWatch> watch);
    // Follows the login session's lock through this watch.
    void followLock(std::unique_ptr<SessionLockWatch> watch);
    // Whether the screen is locked, or its lock cannot be known (a watch that could not start);
    // false while no watch was given.
    bool screenLocked() const;
    // Where the main display's size comes from; the app passes the screen list's primary screen.
    void setMainDisplay(std::function<std::optional<MainDisplay>()> source);
    void systemWillSleep();
    void systemDidWake();
    void screensDidSleep();
    void screensDidWake();

    // The screen configuration changed: the display density goes to every capable device.
    void screenParametersChanged();
    // Sends the display density on the channel when its device takes it and it changed.
    void sendMacDisplay(const ChannelPtr& channel);
    // A new manifest on the channel: the density is sent again, once.
    void manifestAccepted(const ChannelPtr& channel);
    std::optional<double> mainDisplayPointsPerInch() const;
    static std::optional<double> pointsPerInch(const MainDisplay& display);

private:
    Services services_;
    SleepWakeState state_;
};

}  // namespace tandril

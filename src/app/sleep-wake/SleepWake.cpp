// Sleep, wake and display sleep in the order the rest of the app is told; the display density
// sent to the devices.
#include "app/sleep-wake/SleepWake.h"

#include <cmath>

#include "app/link/ChannelDirectory.h"
#include "control-link/ControlChannel.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

void call(const std::function<void()>& service) {
    if (service) service();
}

void call(const std::function<void(bool)>& service, bool value) {
    if (service) service(value);
}

}  // namespace

SleepWake::SleepWake(Services services) : services_(std::move(services)) {}

bool SleepWake::hostSleeping() const {
    requireMainQueue(services_.main);
    return state_.sleepPolicy->sleeping;
}

bool SleepWake::displaySleeping() const {
    requireMainQueue(services_.main);
    return state_.sleepPolicy->displaySleeping;
}

Uuid SleepWake::sleepGeneration() const {
    requireMainQueue(services_.main);
    return state_.sleepPolicy->generation;
}

bool SleepWake::accepts(const Uuid& generation) const {
    requireMainQueue(services_.main);
    return state_.sleepPolicy->accepts(generation);
}

void SleepWake::followSleep(std::unique_ptr<SleepWatch> watch) {
    requireMainQueue(services_.main);
    std::weak_ptr<SleepWake> weak = weak_from_this();
    watch->onWillSleep = [weak] {
        if (auto self = weak.lock()) self->systemWillSleep();
    };
    watch->onDidWake = [weak] {
        if (auto self = weak.lock()) self->systemDidWake();
    };
    watch->start();
    state_.sleepWatch = std::move(watch);
}

void SleepWake::followLock(std::unique_ptr<SessionLockWatch> watch) {
    requireMainQueue(services_.main);
    // The session manager answers on the bus, never while the main queue waits; until it has, the
    // lock is unknown, and so counts as locked.
    state_.lockKnown = false;
    SessionLockWatch* starting = watch.get();
    state_.lockWatch = std::move(watch);
    std::weak_ptr<SleepWake> weak = weak_from_this();
    starting->start([weak, starting](bool followed) {
        auto self = weak.lock();
        if (self && self->state_.lockWatch.get() == starting) self->state_.lockKnown = followed;
    });
}

bool SleepWake::screenLocked() const {
    requireMainQueue(services_.main);
    if (!state_.lockWatch) return false;
    return !state_.lockKnown || state_.lockWatch->locked();
}

void SleepWake::followScreens(std::unique_ptr<DisplaySleepWatch> watch) {
    requireMainQueue(services_.main);
    std::weak_ptr<SleepWake> weak = weak_from_this();
    watch->onScreensSleep = [weak] {
        if (auto self = weak.lock()) self->screensDidSleep();
    };
    watch->onScreensWake = [weak] {
        if (auto self = weak.lock()) self->screensDidWake();
    };
    watch->start();
    state_.displaySleepWatch = std::move(watch);
}

void SleepWake::setMainDisplay(std::function<std::optional<MainDisplay>()> source) {
    requireMainQueue(services_.main);
    state_.mainDisplay = std::move(source);
}

void SleepWake::systemWillSleep() {
    requireMainQueue(services_.main);
    if (services_.terminating && services_.terminating()) return;
    bool changed = false;
    state_.sleepPolicy.modify([&](HostSleepPolicy& policy) { changed = policy.willSleep(); });
    if (!changed) return;
    call(services_.hostSleeping, true);
    call(services_.filesWillSleep);
    services_.goodbyes.goodbyeAll(LinkClosing::macAsleep);
    services_.cables.stopRoutes(false);
    call(services_.camerasSleep);
    call(services_.stopSessions, false);
    call(services_.rowsAsleep);
    // Both routes close with their channels; the saved account comes back on wake.
    services_.account.closeForSleep();
    services_.local.shutdownLocal();
}

void SleepWake::systemDidWake() {
    requireMainQueue(services_.main);
    if (services_.terminating && services_.terminating()) return;
    std::optional<Uuid> generation;
    state_.sleepPolicy.modify([&](HostSleepPolicy& policy) { generation = policy.didWake(); });
    if (!generation) return;
    call(services_.hostSleeping, false);
    services_.cables.resumeRoutes(false);
    services_.local.startLocalConnections();
    call(services_.resume, false);
    if (state_.sleepPolicy->accepts(*generation)) services_.account.restoreSavedAccount();
    services_.cables.baseLinksAgain();
}

void SleepWake::screensDidSleep() {
    requireMainQueue(services_.main);
    if ((services_.terminating && services_.terminating()) || state_.sleepPolicy->sleeping) return;
    bool changed = false;
    state_.sleepPolicy.modify([&](HostSleepPolicy& policy) { changed = policy.screensDidSleep(); });
    if (!changed) return;
    services_.cables.stopRoutes(true);
    call(services_.stopSessions, true);
}

void SleepWake::screensDidWake() {
    requireMainQueue(services_.main);
    bool changed = false;
    state_.sleepPolicy.modify([&](HostSleepPolicy& policy) { changed = policy.screensDidWake(); });
    if (!changed || state_.sleepPolicy->sleeping) return;
    services_.cables.resumeRoutes(true);
    services_.local.refreshBaseLinkAfterScreenWake();
    call(services_.resume, true);
}

void SleepWake::screenParametersChanged() {
    requireMainQueue(services_.main);
    for (const auto& fingerprint : services_.channels.connected())
        if (const auto channel = services_.channels.current(fingerprint)) sendMacDisplay(channel);
}

std::optional<double> SleepWake::pointsPerInch(const MainDisplay& display) {
    const double width = display.widthPoints;
    const double millimetres = display.physicalWidthMillimetres;
    if (!std::isfinite(width) || !std::isfinite(millimetres) || millimetres <= 0 || width <= 0) return std::nullopt;
    const double value = width / (millimetres / 25.4);
    if (!std::isfinite(value) || value > 1e9) return std::nullopt;
    return std::round(value * 10) / 10;
}

std::optional<double> SleepWake::mainDisplayPointsPerInch() const {
    requireMainQueue(services_.main);
    if (!state_.mainDisplay) return std::nullopt;
    const auto display = state_.mainDisplay();
    if (!display) return std::nullopt;
    return pointsPerInch(*display);
}

void SleepWake::sendMacDisplay(const ChannelPtr& channel) {
    requireMainQueue(services_.main);
    const std::string fp = channel->fingerprint();
    if (!services_.manifests.offers(fp, AppCompatibility::Feature::macDisplayScale)) return;
    const auto ppi = mainDisplayPointsPerInch();
    if (!ppi) return;
    const auto sent = state_.sentMacPointsPerInch.find(fp);
    if (sent != state_.sentMacPointsPerInch.end() && sent->second == *ppi) return;
    state_.sentMacPointsPerInch[fp] = *ppi;
    channel->send({{"type", "mac-display"}, {"version", 1}, {"pointsPerInch", *ppi}});
}

void SleepWake::manifestAccepted(const ChannelPtr& channel) {
    requireMainQueue(services_.main);
    state_.sentMacPointsPerInch.erase(channel->fingerprint());
    sendMacDisplay(channel);
}

}  // namespace tandril

#include "app/camera/setup/CameraAttachWatcher.h"

#include <chrono>

namespace tandril {

CameraAttachPolicy::Step CameraAttachPolicy::step(bool inProcess, bool freshProcess, bool busy,
                                                  std::optional<double> sinceLastRelaunch) {
    if (inProcess) return Step::attached;
    if (!freshProcess) return Step::none;
    // A date in the future gives a negative value, which guards too.
    if (sinceLastRelaunch && *sinceLastRelaunch < relaunchGuard) return Step::none;
    return busy ? Step::waitForIdle : Step::relaunch;
}

std::optional<double> CameraAttachPolicy::probeInterval(bool extensionEnabled, double missingFor) {
    if (!extensionEnabled) return std::nullopt;
    return missingFor < 300 ? 15.0 : 60.0;
}

CameraAttachPolicy::Mismatch CameraAttachPolicy::mismatch(double listedElsewhereFor, std::optional<double> sinceRenewal) {
    if (listedElsewhereFor < settleTime) return Mismatch::settling;
    if (!sinceRenewal) return Mismatch::renew;
    return *sinceRenewal < renewedWait ? Mismatch::settling : Mismatch::confirmed;
}

std::shared_ptr<CameraAttachWatcher> CameraAttachWatcher::create(Queue& main, std::shared_ptr<UserDefaults> defaults) {
    return std::shared_ptr<CameraAttachWatcher>(new CameraAttachWatcher(main, std::move(defaults)));
}

CameraAttachWatcher::CameraAttachWatcher(Queue& main, std::shared_ptr<UserDefaults> defaults)
    : main_(main), defaults_(std::move(defaults)) {
    now = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    schedule = [this](double delay, std::function<void()> action) {
        probe_ = main_.after(delay, std::move(action));
    };
}

void CameraAttachWatcher::log(const std::string& line) const {
    if (owner_) owner_->log(line);
}

void CameraAttachWatcher::deviceListChanged() {
    log("camera device list changed");
    check("device list");
}

void CameraAttachWatcher::check(const std::string& reason) {
    if (owner_ && owner_->paused()) return;
    const auto generation = ++generation_;
    if (owner_ && owner_->inProcess()) {
        if (!attached_) {
            log("Tandril Camera attached (" + reason + ")");
            if (owner_) owner_->attached();
        }
        attached_ = true;
        missingSince_.reset();
        listedElsewhereSince_.reset();
        renewedAt_.reset();
        waitingLogged_ = false;
        return;
    }
    if (attached_) log("Tandril Camera left this process's device list");
    attached_ = false;

    const double reading = now();
    const double missingFor = missingSince_ ? reading - *missingSince_ : reading - now();
    if (!missingSince_) missingSince_ = now();

    const auto interval = CameraAttachPolicy::probeInterval(owner_ && owner_->extensionEnabled(), missingFor);
    if (!interval) return;

    std::optional<double> relaunchedAt;
    if (defaults_) relaunchedAt = defaults_->doubleValue(relaunchKey);
    const bool fresh = owner_ && owner_->freshProcess();
    const bool isBusy = owner_ && owner_->busy();
    std::optional<double> sinceLastRelaunch;
    if (relaunchedAt) sinceLastRelaunch = now() - *relaunchedAt;

    if (!fresh) {
        listedElsewhereSince_.reset();
        renewedAt_.reset();
    } else if (!listedElsewhereSince_) {
        listedElsewhereSince_ = reading;
    }

    // Only a confirmed mismatch goes on to the relaunch decision; the view is renewed whatever
    // that decision would be.
    bool confirmed = false;
    if (fresh) {
        std::optional<double> sinceRenewal;
        if (renewedAt_) sinceRenewal = reading - *renewedAt_;
        switch (CameraAttachPolicy::mismatch(reading - *listedElsewhereSince_, sinceRenewal)) {
        case CameraAttachPolicy::Mismatch::settling: break;
        case CameraAttachPolicy::Mismatch::renew:
            log("Tandril Camera is listed for a fresh process but not here: looking again through a new connection");
            renewedAt_ = reading;
            if (owner_) owner_->renewView();
            break;
        case CameraAttachPolicy::Mismatch::confirmed: confirmed = true; break;
        }
    }
    const auto step = confirmed ? CameraAttachPolicy::step(false, fresh, isBusy, sinceLastRelaunch)
                                : CameraAttachPolicy::Step::none;

    switch (step) {
    case CameraAttachPolicy::Step::relaunch:
        log("Tandril Camera is listed for a fresh process but not here: relaunching Tandril to attach");
        if (defaults_) defaults_->set(relaunchKey, now());
        if (owner_) owner_->relaunch();
        return;
    case CameraAttachPolicy::Step::waitForIdle:
        if (!waitingLogged_)
            log("Tandril Camera is listed for a fresh process but not here: relaunching when no session runs");
        waitingLogged_ = true;
        break;
    case CameraAttachPolicy::Step::none:
    case CameraAttachPolicy::Step::attached: break;
    }
    schedule(*interval, [weak = weak_from_this(), generation] {
        const auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        self->check("probe");
    });
}

}  // namespace tandril

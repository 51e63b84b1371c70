#include "app/camera/setup/CameraExtensionInstaller.h"

#include <cmath>
#include <charconv>

#include "app/camera/CameraSetupPolicy.h"
#include "app/camera/setup/CameraInstallationPolicy.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {

namespace {

const std::string arrow = " → bundled ";
// This desktop has no extension review: the app starts the camera program itself.
const std::string couldNotEnable = "Couldn\u2019t enable Tandril Camera: ";

std::string yesNo(bool value) { return value ? "true" : "false"; }

std::string quietText(const std::optional<bool>& quiet) { return quiet ? yesNo(*quiet) : "n/a"; }

long long versionNumber(const std::string& text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

// Requests that fail before anything changed, and the reasons they give.
enum FailureCode { replacementDeclined = 1, entryNotWritten = 2, runningNotEnded = 3, notStarted = 4 };

}  // namespace

std::string CameraExtensionInstaller::extensionID() { return CameraInstallationPolicy::extensionID(); }

const std::string& CameraExtensionInstaller::restartFallbackMessage() {
    // The update waits for this computer's next start (it is kept by boot), which the desktop's own
    // system menu offers.
    static const std::string text = "Choose Restart… from your desktop’s system menu to finish updating Tandril Camera.";
    return text;
}

std::shared_ptr<CameraExtensionInstaller> CameraExtensionInstaller::create(Queue& main,
                                                                           std::shared_ptr<UserDefaults> defaults,
                                                                           std::shared_ptr<CameraExtensionHost> host) {
    return std::shared_ptr<CameraExtensionInstaller>(
        new CameraExtensionInstaller(main, std::move(defaults), std::move(host)));
}

CameraExtensionInstaller::CameraExtensionInstaller(Queue& main, std::shared_ptr<UserDefaults> defaults,
                                                   std::shared_ptr<CameraExtensionHost> host)
    : main_(main), defaults_(std::move(defaults)), host_(std::move(host)) {
    submitter = [this](std::shared_ptr<Request> request) {
        main_.async([weak = weak_from_this(), request] {
            if (const auto self = weak.lock()) self->perform(request);
        });
    };
    runFix = [this]() -> std::pair<std::int32_t, std::string> {
        // Runs on the repair queue; the installer outlives it (its destructor waits for it).
        const auto pid = owner_ ? owner_->runningProcess() : std::nullopt;
        if (pid && !host_->stop(*pid)) return {-1, "the running camera program did not end"};
        const std::string error = host_->startDetached();
        if (!error.empty()) return {-1, error};
        return {0, {}};
    };
    bootTime = [] { return cameraHost::bootTime(); };
}

CameraExtensionInstaller::~CameraExtensionInstaller() = default;

double CameraExtensionInstaller::now() const { return main_.clock().now(); }

void CameraExtensionInstaller::status(const std::string& text) const {
    if (owner_) owner_->status(text);
}

void CameraExtensionInstaller::log(const std::string& line) const {
    if (owner_) owner_->log(line);
}

long long CameraExtensionInstaller::bundledVersion() const {
    return bundledVersionOverride ? *bundledVersionOverride : host_->bundledVersion();
}

// There is no one system folder for apps here: wherever the app tree lies counts as installed.
bool CameraExtensionInstaller::installedApp() const { return installedAppOverride.value_or(true); }

bool CameraExtensionInstaller::stuckThisBoot() const {
    const long long stored = defaults_ ? defaults_->integer(stuckBootKey).value_or(0) : 0;
    return stored != 0 && stored == bootTime();
}

void CameraExtensionInstaller::enabledVersion(std::function<void(std::optional<long long>)> completion) {
    if (lookupEnabledVersion) {
        lookupEnabledVersion(std::move(completion));
        return;
    }
    // The entry's version counts only while the program's nodes are listed.
    const bool listed = owner_ && owner_->isPresent();
    completion(listed ? host_->entryVersion() : std::nullopt);
}

void CameraExtensionInstaller::updateInstalledIfNewer() {
    if (!installedApp() || activeRequest_) {
        if (owner_) owner_->settled();
        return;
    }
    quiescing_ = true;
    enabledVersion([weak = weak_from_this()](std::optional<long long> version) {
        if (const auto self = weak.lock()) self->continueUpdate(version, 0);
    });
}

void CameraExtensionInstaller::continueUpdate(std::optional<long long> enabled, long long waited) {
    enabledVersionKnown_ = enabled;
    const std::optional<int> viewerCount = owner_ ? owner_->viewers() : std::nullopt;
    const long long bundled = bundledVersion();
    const bool streaming = owner_ && owner_->hostStreaming();
    const std::string enabledText = enabled ? std::to_string(*enabled) : "none";
    switch (CameraSetupPolicy::update(enabled, bundled, viewerCount, streaming)) {
    case CameraSetupPolicy::UpdateStep::none: settle(); return;
    case CameraSetupPolicy::UpdateStep::wait:
        if (waited == 0)
            log("extension " + enabledText + arrow + std::to_string(bundled) +
                ": waiting until no camera app uses Tandril Camera");
        settle();
        updateCheck_ = main_.after(retryDelay, [weak = weak_from_this(), enabled, waited, this] {
            if (const auto self = weak.lock())
                self->continueUpdate(enabled, waited + static_cast<long long>(std::ceil(retryDelay)));
        });
        return;
    case CameraSetupPolicy::UpdateStep::replace: {
        log("extension " + enabledText + arrow + std::to_string(bundled) + ": nothing holds it (viewers " +
            (viewerCount ? std::to_string(*viewerCount) : std::string("unlisted")) + "), replacing");
        if (!quiescing_) {
            quiescing_ = true;
            if (owner_) owner_->quiesce();
        }
        const bool streamingNow = owner_ && owner_->hostStreaming();
        lastReplaceQuiet_ = viewerCount.value_or(0) == 0 && !streamingNow;
        autoUpdating_ = true;
        submit(std::make_shared<Request>(Request{true}));
        return;
    }
    }
}

void CameraExtensionInstaller::settle() {
    if (!quiescing_) return;
    quiescing_ = false;
    if (owner_) owner_->settled();
}

void CameraExtensionInstaller::requestActivation() {
    if (activeRequest_ || made_) {
        status("Camera setup is already waiting for Tandril Camera to start.");
        return;
    }
    autoUpdating_ = false;
    installFailure_.reset();
    const auto refuse = [this](const std::string& why) {
        installFailure_ = why;
        status(why);
    };
    if (!installedApp()) return refuse("Camera setup needs the installed Tandril app.");
    if (!host_->bundled()) return refuse("The Tandril camera extension is missing from this app build.");
    if (!host_->trusted())
        return refuse("This copy of Tandril can\u2019t install its camera: its camera program must belong to you or "
                      "the system, and no one else may change it.");
    enabledVersion([weak = weak_from_this()](std::optional<long long> version) {
        const auto self = weak.lock();
        if (!self) return;
        self->enabledVersionKnown_ = version;
        const bool present = self->owner_ && self->owner_->isPresent();
        switch (CameraSetupPolicy::install(present, self->stuckThisBoot(), version, self->bundledVersion())) {
        case CameraSetupPolicy::InstallAction::none: self->ready(); return;
        case CameraSetupPolicy::InstallAction::restart:
            self->log("Install: extension " + std::to_string(version.value_or(0)) +
                      " is in place but Tandril Camera is missing; restart needed");
            self->needsRestart();
            return;
        case CameraSetupPolicy::InstallAction::submit: self->confirmAndSubmit(); return;
        }
    });
}

void CameraExtensionInstaller::confirmAndSubmit() {
    const Alert alert{"Enable Tandril Camera?", "Tandril will start its own camera program now and at each login, so camera apps can list Tandril Camera. Android capture still needs a separate, visible Start camera action.", "Continue", "Cancel"};
    if (!(confirm && confirm(alert))) return;
    submit(std::make_shared<Request>(Request{false}));
}

void CameraExtensionInstaller::submit(std::shared_ptr<Request> request) {
    activeRequest_ = request;
    status("Waiting for Tandril Camera to start…");
    submitter(std::move(request));
}

bool CameraExtensionInstaller::replaceRunning(const std::string& running, const std::string& bundled) {
    if (autoUpdating_) {
        const bool replace = versionNumber(running) < versionNumber(bundled);
        log("extension " + running + arrow + bundled + ": " + (replace ? "replacing" : "keeping"));
        return replace;
    }
    const Alert alert{"Update Tandril Camera?", "Replace camera extension version " + running + " with " + bundled + "?",
                      "Update", "Cancel"};
    return confirm && confirm(alert);
}

void CameraExtensionInstaller::perform(const std::shared_ptr<Request>& request) {
    if (request != activeRequest_) return;
    const std::optional<int> running = owner_ ? owner_->runningProcess() : std::nullopt;
    const long long bundled = bundledVersion();
    if (running) {
        const auto runningVersion = host_->entryVersion();
        if (!replaceRunning(runningVersion ? std::to_string(*runningVersion) : std::string("unknown"),
                            std::to_string(bundled))) {
            failActivation(request, replacementDeclined, "the running camera program was kept");
            return;
        }
    }
    Made made{host_->entryText(), std::nullopt, !running && !request->automatic};
    if (const std::string error = host_->writeEntry(bundled); !error.empty()) {
        failActivation(request, entryNotWritten, error);
        return;
    }
    // A failure from here on leaves the entry as it was before.
    const auto restore = [&] {
        if (const std::string error = host_->restoreEntry(made.previousEntry); !error.empty()) log(error);
    };
    if (running && !host_->stop(*running)) {
        restore();
        failActivation(request, runningNotEnded, "the running camera program did not end");
        return;
    }
    if (const std::string error = host_->startDetached(); !error.empty()) {
        restore();
        failActivation(request, notStarted, error);
        return;
    }
    made.started = host_->startedProcess();
    made_ = std::move(made);
    finishActivation(request, true);
}

void CameraExtensionInstaller::finishActivation(const std::shared_ptr<Request>& request, bool completed) {
    if (!request || request != activeRequest_) return;
    activeRequest_.reset();
    const bool wasAutomatic = std::exchange(autoUpdating_, false);
    log(std::string("extension ") + (wasAutomatic ? "update" : "activation") + " " +
        (completed ? "completed" : "needs a restart"));
    if (completed) {
        enabledVersionKnown_ = bundledVersion();
        status("Starting Tandril Camera…");
        confirmPresence(now());
    } else {
        made_.reset();
        needsReboot();
    }
    settle();
    keep();
}

void CameraExtensionInstaller::failActivation(const std::shared_ptr<Request>& request, int code,
                                              const std::string& description) {
    if (!request || request != activeRequest_) return;
    activeRequest_.reset();
    const bool wasAutomatic = std::exchange(autoUpdating_, false);
    settle();
    if (wasAutomatic)
        log("extension update ended: " + std::to_string(code) + " " + description);
    else
        status(*(installFailure_ = couldNotEnable + description));
    keep();
}

void CameraExtensionInstaller::confirmPresence(double since) {
    if (!owner_) {
        made_.reset();
        return;
    }
    const bool present = owner_->isPresent();
    const double elapsed = now() - since;
    const auto decided = CameraSetupPolicy::afterActivation(present, elapsed);
    if (decided == CameraSetupPolicy::State::ready) {
        made_.reset();
        log("Tandril Camera present " + std::to_string(static_cast<long long>(elapsed)) +
            " s after the activation (quiet replace: " + quietText(lastReplaceQuiet_) + ")");
        ready();
    } else if (decided == CameraSetupPolicy::State::needsRestart && made_ && made_->fresh) {
        // A first install whose camera never came: nothing of it stays behind, and the row offers
        // the install again. A restart would not help a program that runs but is not listed.
        const std::string waited = std::to_string(static_cast<long long>(CameraSetupPolicy::presenceDeadline));
        log("Tandril Camera missing " + waited + " s after the activation: the install is undone");
        undo();
        status(*(installFailure_ = couldNotEnable + "Tandril Camera did not appear within " + waited + " s"));
    } else if (decided == CameraSetupPolicy::State::needsRestart) {
        made_.reset();
        log("Tandril Camera missing " +
            std::to_string(static_cast<long long>(CameraSetupPolicy::presenceDeadline)) +
            " s after the activation (quiet replace: " + quietText(lastReplaceQuiet_) +
            "): this computer needs a restart to start it");
        needsRestart();
    } else {
        presenceCheck_ = main_.after(2, [weak = weak_from_this(), since] {
            if (const auto self = weak.lock()) self->confirmPresence(since);
        });
    }
}

void CameraExtensionInstaller::undo() {
    if (!made_) return;
    const Made made = std::move(*made_);
    made_.reset();
    // Only a camera program of ours is ended; one already gone needs nothing.
    if (made.started) host_->stop(*made.started);
    if (const std::string error = host_->restoreEntry(made.previousEntry); !error.empty()) log(error);
}

void CameraExtensionInstaller::needsRestart() {
    if (defaults_) defaults_->set(stuckBootKey, static_cast<std::int64_t>(bootTime()));
    recover({CameraRecovery::Event::Kind::stuck});
}

void CameraExtensionInstaller::needsReboot() {
    if (defaults_) defaults_->set(stuckBootKey, static_cast<std::int64_t>(bootTime()));
    recover({CameraRecovery::Event::Kind::rebootRequired});
}

void CameraExtensionInstaller::ready() {
    installFailure_.reset();
    if (defaults_) defaults_->remove(stuckBootKey);
    status("Tandril Camera is ready.");
    recover({CameraRecovery::Event::Kind::ready});
}

void CameraExtensionInstaller::recover(CameraRecovery::Event event) {
    recovery_.apply(event);
    if (const auto message = recovery_.message()) status(*message);
    if (owner_) owner_->recovery(recovery_.phase());
}

void CameraExtensionInstaller::restoreStuckUpdate() {
    const long long stored = defaults_ ? defaults_->integer(stuckBootKey).value_or(0) : 0;
    if (stored == 0) return;
    const bool present = owner_ ? owner_->isPresent() : true;
    if (CameraSetupPolicy::state(present, stuckThisBoot()) == CameraSetupPolicy::State::needsRestart) {
        needsRestart();
        log("camera update still waiting for a restart");
    } else if (defaults_) {
        defaults_->remove(stuckBootKey);
    }
}

void CameraExtensionInstaller::restartMac() {
    // No session offers a restart dialog to ask for: the user is told how to restart instead.
    log("Restart\u2026: no restart dialog to ask for on this desktop");
    status(restartFallbackMessage());
}

void CameraExtensionInstaller::cameraAttached() {
    if (recovery_.phase() != CameraRecovery::Phase::none) ready();
}

bool CameraExtensionInstaller::installed() const { return !made_ && host_->installed(); }

void CameraExtensionInstaller::keepRunning() {
    if (keeper_) return;
    const auto wanted = [this] {
        // An activation or the repair ends and starts the program itself.
        return host_->installed() && !activeRequest_ && recovery_.phase() != CameraRecovery::Phase::fixing;
    };
    const auto up = [this] { return owner_ && owner_->isPresent(); };
    keeper_ = std::make_unique<process::ProgramKeeper>(
        main_, "camera program", process::ProgramKeeper::Owner{wanted, up, [this] { return startKept(); }},
        [this](const std::string& line) { log(line); });
    keep();
}

std::optional<int> CameraExtensionInstaller::keptProcess() {
    return keeper_ ? keeper_->runningProcess() : std::nullopt;
}

void CameraExtensionInstaller::keep() {
    if (!keeper_) return;
    if (const std::string error = keeper_->ensure(); !error.empty()) log(error);
}

process::ProgramKeeper::Start CameraExtensionInstaller::startKept() {
    // One already running (from the login's autostart, an activation, or an earlier run of the
    // app) is watched rather than joined by a second.
    if (const auto pid = host_->runningProgram())
        if (auto program = process::keptProcess(*pid)) return {std::move(program), true, {}};
    if (std::string error = host_->startDetached(); !error.empty()) return {nullptr, false, std::move(error)};
    const auto pid = host_->startedProcess();
    auto program = pid ? process::keptProcess(*pid) : nullptr;
    if (!program) return {nullptr, false, "the camera program ended as soon as it started"};
    return {std::move(program), false, {}};
}

void CameraExtensionInstaller::fixCamera() {
    if (recovery_.phase() != CameraRecovery::Phase::stuck) return;
    recover({CameraRecovery::Event::Kind::fixPressed});
    log("Fix Camera: restarting the camera program");
    if (!fixQueue_) fixQueue_ = std::make_unique<SerialQueue>("camera fix");
    fixQueue_->async([this, weak = weak_from_this()] {
        const auto [status, detail] = runFix();
        const auto result = CameraRecovery::classify(status, detail);
        main_.async([weak, result, detail = detail] {
            if (const auto self = weak.lock()) self->fixFinished(result, detail);
        });
    });
}

void CameraExtensionInstaller::fixFinished(CameraRecovery::FixResult result, const std::string& detail) {
    std::string line = "Fix Camera: " + std::string(CameraRecovery::name(result));
    if (result == CameraRecovery::FixResult::failed) line += " (" + detail.substr(0, 160) + ")";
    log(line);
    // The repair no longer holds the program: the keeper watches the one it started, or starts one.
    const auto kept = [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->keep();
    };
    main_.async(kept);
    switch (result) {
    case CameraRecovery::FixResult::ran:
        recover({CameraRecovery::Event::Kind::fixRan});
        waitForList(now());
        return;
    case CameraRecovery::FixResult::cancelled: recover({CameraRecovery::Event::Kind::fixCancelled}); return;
    case CameraRecovery::FixResult::failed: recover({CameraRecovery::Event::Kind::fixFailed}); return;
    }
}

void CameraExtensionInstaller::waitForList(double since) {
    if (recovery_.phase() != CameraRecovery::Phase::waitingForList) return;
    const bool present = owner_ && owner_->isPresent();
    const double elapsed = now() - since;
    if (present) {
        const bool here = owner_ ? owner_->inThisApp() : true;
        log("Fix Camera: Tandril Camera listed " + std::to_string(static_cast<long long>(elapsed)) +
            " s after the fix (in this app: " + yesNo(here) + ")");
        if (here)
            ready();
        else
            recover(CameraRecovery::Event::listedFresh(false));
        return;
    }
    if (elapsed < CameraRecovery::listDeadline) {
        listWait_ = main_.after(recoveryPollInterval, [weak = weak_from_this(), since] {
            if (const auto self = weak.lock()) self->waitForList(since);
        });
        return;
    }
    log("Fix Camera: Tandril Camera still not listed " +
        std::to_string(static_cast<long long>(CameraRecovery::listDeadline)) + " s after the fix");
    recover({CameraRecovery::Event::Kind::listWaitExpired});
}

}  // namespace tandril

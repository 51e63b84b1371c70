#include "app/permissions/MacSetup.h"

#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/notify/NotificationCenter.h"

namespace tandril {

namespace {

constexpr const char* busySentence = " is busy with another session. Stop it from the system tray, then try again.";
constexpr const char* goneSentence = " isn’t connected. Plug it back in, then try again.";
constexpr const char* noDeviceSentence = "Your Android isn’t connected. Plug it back in, then try again.";

std::optional<PermissionID> permissionOf(MacSetup::Step step) {
    using S = MacSetup::Step;
    switch (step) {
        case S::screenRecording: return PermissionID::macScreenRecording;
        case S::accessibility: return PermissionID::macAccessibility;
        case S::camera: return PermissionID::macCameraExtension;
        case S::localNetwork: return PermissionID::macLocalNetwork;
        case S::notifications: return PermissionID::macNotifications;
        case S::pair: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string OnboardingDevice::connectedLabel() const {
    return usbID ? "Connected by USB" : "Connected over Wi‑Fi";
}

std::string OnboardingDevice::kindName() const { return kind == AndroidDeviceKind::tablet ? "Tablet" : "Phone"; }

const std::vector<MacSetup::Step>& MacSetup::allSteps() {
    static const std::vector<Step> steps{Step::screenRecording, Step::accessibility, Step::camera,
                                         Step::localNetwork,    Step::notifications, Step::pair};
    return steps;
}

std::string_view MacSetup::rawValue(Step step) {
    switch (step) {
        case Step::screenRecording: return "screenRecording";
        case Step::accessibility: return "accessibility";
        case Step::camera: return "camera";
        case Step::localNetwork: return "localNetwork";
        case Step::notifications: return "notifications";
        case Step::pair: return "pair";
    }
    return {};
}

std::string MacSetup::Item::doneLabel() const {
    switch (step) {
        case Step::camera: return "Installed";
        case Step::localNetwork: return "Asked";
        case Step::pair: return "Paired";
        default: return "Allowed";
    }
}

std::string MacSetup::Item::unlocks() const {
    switch (step) {
        case Step::screenRecording: return "External Display";
        case Step::accessibility: return "Touch and Duzu";
        case Step::camera: return "Camera";
        case Step::localNetwork: return "Wi‑Fi";
        case Step::notifications: return "Notifications";
        case Step::pair: return "Wi‑Fi";
    }
    return {};
}

const std::vector<MacSetup::Step>& MacSetup::neededSteps() {
    static const std::vector<Step> steps{Step::localNetwork};
    return steps;
}

std::vector<MacSetup::RosterDevice> MacSetup::rosterOf(const std::vector<PhysicalDevice>& physical) {
    std::vector<RosterDevice> roster;
    roster.reserve(physical.size());
    for (const auto& device : physical)
        roster.push_back({device.name, device.kind, device.localID, device.accountID, device.presentUSBIDs,
                          device.networkIDs(), device.settingsID()});
    return roster;
}

std::vector<MacSetup::Row> MacSetup::rowsOf(const DeviceDirectory& devices) {
    std::vector<Row> rows;
    for (const auto& id : devices.ids())
        if (const auto row = devices.row(id)) rows.push_back({id, row->available, row->enabled, row->connected});
    return rows;
}

std::string MacSetup::noNotificationService() {
    return "No notification service answers on this desktop. Start your desktop\u2019s own (GNOME Shell shows "
           "notifications itself) or a notification daemon, then choose Continue again.";
}

std::shared_ptr<MacSetup> MacSetup::create(Services services) {
    auto setup = std::make_shared<MacSetup>(std::move(services));
    setup->refresh();
    return setup;
}

MacSetup::MacSetup(Services services) : services_(std::move(services)) {}

void MacSetup::announce() { changed.emit(); }

void MacSetup::refresh() {
    requireMainQueue(services_.main);
    if (const auto center = services_.notifications) {
        std::weak_ptr<MacSetup> weak = weak_from_this();
        Queue* main = &services_.main;
        // The answer may come on any thread; it is applied on the main queue.
        center->getSettings([weak, main](notify::Settings settings) {
            const bool allowed = settings.authorizationStatus == notify::AuthorizationStatus::authorized ||
                                 settings.authorizationStatus == notify::AuthorizationStatus::provisional;
            main->async([weak, allowed] {
                auto self = weak.lock();
                if (!self) return;
                self->notificationsAllowed_ = allowed;
                if (allowed) self->notificationsHelp_.reset();
                const bool first = !self->notificationsKnown.get();
                self->notificationsKnown = true;  // assigned on every completed read
                self->rebuild();
                // The views hear of the first read; later reads that change nothing stay quiet.
                if (first) self->announce();
            });
        });
    }
    rebuild();
}

std::vector<MacSetup::Item> MacSetup::buildItems() const {
    const auto fact = [](const std::function<bool()>& read) { return read && read(); };
    const CameraAction camera = services_.camera.action();
    const bool localNetwork = fact(services_.localNetworkAllowed) ||
                              services_.defaults.boolValue(localNetworkKey).value_or(false);
    const bool paired = !services_.devices.ids().empty();
    return {
        {Step::screenRecording, "Screen Recording", "Shows this Mac’s screen on your Android.",
         "rectangle.dashed.badge.record", services_.screen.screenCapture(false), false, "Continue", false},
        {Step::accessibility, "Accessibility", "Lets touches on your Android move the pointer and click.",
         "cursorarrow.click", services_.screen.inputControl(), false, "Continue", false},
        {Step::camera, "Camera Extension", camera.why.value_or("Use your Android as a camera in any video-call app."),
         "web.camera", fact(services_.cameraExtension), false, camera.title.value_or("Install…"), camera.busy},
        {Step::localNetwork, "Local Network", "Finds your Android on the same Wi‑Fi.", "network", localNetwork, true,
         "Continue", false},
        {Step::notifications, "Notifications", notificationsHelp_.value_or("Show your Android’s notifications on this Mac."),
         "bell.badge", notificationsAllowed_, false, "Continue", false},
        {Step::pair, "Pair Your Android", "Pair once to use Wi‑Fi.", "qrcode.viewfinder", paired, true, "Show Code",
         false},
    };
}

void MacSetup::assignStates() {
    PermissionStates next;
    for (const auto step : allSteps()) {
        const auto permission = permissionOf(step);
        if (!permission) continue;
        if (*permission == PermissionID::macNotifications && !notificationsKnown.get()) {
            next[*permission] = PermissionState::unknown;
            continue;
        }
        bool done = false;
        for (const auto& item : items.get())
            if (item.step == step) {
                done = item.done;
                break;
            }
        next[*permission] = done ? PermissionState::allowed : PermissionState::needed;
    }
    states.setIfChanged(std::move(next));
}

void MacSetup::rebuild() {
    // Reading the model may ask this checklist again; one rebuild at a time.
    if (rebuilding_) return;
    rebuilding_ = true;
    bool any = items.setIfChanged(buildItems());
    const auto before = states.get();
    assignStates();
    any = any || before != states.get();
    any = trial.setIfChanged(trialState()) || any;
    if (auto found = currentDevice()) {
        any = device.setIfChanged(std::move(found)) || any;
    } else if (device.get() && device.get()->present) {
        auto gone = *device.get();
        gone.present = false;
        device = std::optional<OnboardingDevice>(std::move(gone));
        any = true;
    }
    // The followed device's report and reachability live in the model; the views hear of them
    // when they change.
    auto report = std::make_pair(androidStates(), androidReachable());
    if (report != lastReport_) {
        lastReport_ = std::move(report);
        any = true;
    }
    rebuilding_ = false;
    if (any) announce();
}

std::optional<OnboardingDevice> MacSetup::currentDevice() const {
    const auto roster = rosterOf(services_.devices.physical());
    for (const auto& physical : roster) {
        if (physical.presentUSBIDs.empty()) continue;
        const auto& usbID = physical.presentUSBIDs.front();
        auto networkID = physical.localID;
        if (!networkID) networkID = services_.cables.owner(usbID);
        return OnboardingDevice{physical.name, physical.kind, usbID, networkID, true};
    }
    const auto rows = rowsOf(services_.devices);
    for (const auto& physical : roster) {
        for (const auto& row : rows) {
            if (!row.available || !physical.networkIDs.count(row.id)) continue;
            return OnboardingDevice{physical.name, physical.kind, std::nullopt,
                                    physical.localID ? physical.localID : physical.accountID, true};
        }
    }
    return std::nullopt;
}

void MacSetup::start() {
    requireMainQueue(services_.main);
    refresh();
    services_.reports.refresh();
    std::weak_ptr<MacSetup> weak = weak_from_this();
    timer_ = services_.main.every(refreshInterval, [weak] {
        if (auto self = weak.lock()) self->refresh();
    });
}

void MacSetup::stop() {
    requireMainQueue(services_.main);
    timer_.cancel();
    endBrowse();
    browseDeadlines_.clear();
}

std::optional<MacSetup::Item> MacSetup::next() const {
    for (const auto& item : items.get())
        if (item.required && !item.done) return item;
    for (const auto& item : items.get())
        if (!item.done) return item;
    return std::nullopt;
}

std::vector<MacSetup::Item> MacSetup::needed() const {
    std::vector<Item> result;
    for (const auto step : neededSteps())
        for (const auto& item : items.get())
            if (item.step == step) {
                result.push_back(item);
                break;
            }
    return result;
}

PermissionStates MacSetup::androidStates() const {
    const auto& followed = device.get();
    if (!followed) return {};
    PermissionStates android;
    for (const auto& [id, state] : services_.reports.permissionStates(followed->networkID, followed->usbID))
        if (side(id) == PermissionSide::android) android[id] = state;
    return android;
}

std::vector<PermissionID> MacSetup::androidNeeded() const {
    const auto states = androidStates();
    std::vector<PermissionID> result;
    for (const auto id : androidPermissions()) {
        const auto found = states.find(id);
        if (info(id).essential && found != states.end() && found->second == PermissionState::needed)
            result.push_back(id);
    }
    return result;
}

int MacSetup::androidEssentialCount() {
    int count = 0;
    for (const auto id : androidPermissions()) count += info(id).essential ? 1 : 0;
    return count;
}

void MacSetup::showOnAndroid(PermissionID permission) {
    const auto& followed = device.get();
    if (!followed) return;
    services_.reports.openOnAndroid(permission, followed->networkID, followed->usbID);
}

bool MacSetup::cablePlugged() const {
    const auto& followed = device.get();
    return followed && followed->usbID && followed->present;
}

std::shared_ptr<LocalPairingController> MacSetup::pairing() const {
    return services_.local.pairing();
}

void MacSetup::setShowPermissions(std::function<void()> show) { services_.showPermissions = std::move(show); }

void MacSetup::showPermissions() {
    if (services_.showPermissions) services_.showPermissions();
}

bool MacSetup::setupDone() const { return services_.defaults.boolValue(doneKey).value_or(false); }
// A finished setup that the disk refused to record would open again at the next launch: said.
void MacSetup::setSetupDone() { (void)SettingSaves::stored(services_.defaults.set(doneKey, true), "setup finished"); }

void MacSetup::perform(PermissionID permission) {
    for (const auto step : allSteps())
        if (permissionOf(step) == permission) return perform(step);
}

void MacSetup::perform(Step step) {
    requireMainQueue(services_.main);
    if (!asked->count(step)) {
        asked.modify([step](std::set<Step>& steps) { steps.insert(step); });
        announce();
    }
    switch (step) {
        case Step::screenRecording:
            // Asking is all there is: this desktop has no Screen Recording switch in its settings
            // to send the person to.
            services_.screen.screenCapture(true);
            break;
        case Step::accessibility:
            if (services_.promptAccessibility) services_.promptAccessibility();
            break;
        case Step::camera:
            services_.camera.enable();
            break;
        case Step::localNetwork: askLocalNetwork(); break;
        case Step::notifications:
            if (const auto center = services_.notifications) {
                std::weak_ptr<MacSetup> weak = weak_from_this();
                Queue* main = &services_.main;
                center->requestAuthorization(true, false, [weak, main, center](bool granted, std::optional<notify::Error> error) {
                    const bool refused = !granted || error.has_value();
                    main->async([weak, refused, center] {
                        auto self = weak.lock();
                        if (!self) return;
                        // The desktop's own notification settings where it has a page for them;
                        // else the row says what to do.
                        if (refused && !center->openSystemSettings()) self->notificationsHelp_ = noNotificationService();
                        self->refresh();
                    });
                });
            }
            break;
        case Step::pair: break;
    }
    refresh();
}

void MacSetup::endBrowse() { browser_.reset(); }

void MacSetup::askLocalNetwork() {
    endBrowse();
    if (services_.browseLocalNetwork) browser_ = services_.browseLocalNetwork();
    services_.defaults.set(localNetworkKey, true);
    std::weak_ptr<MacSetup> weak = weak_from_this();
    browseDeadlines_.push_back(services_.main.after(browseSeconds, [weak] {
        if (auto self = weak.lock()) self->endBrowse();
    }));
}

OnboardingTrial MacSetup::trialState() const {
    if (!trialStart_) return trial.get();
    const double since = services_.main.clock().now() - trialStart_->at;
    if (trialStart_->usb) {
        const auto status = services_.cables.status(trialStart_->id);
        return OnboardingTrial::resolve(true, since, status.enabled || status.stopping, status.connected, status.error, trial.get());
    }
    bool enabled = false, connected = false;
    for (const auto& row : rowsOf(services_.devices))
        if (row.id == trialStart_->id) {
            enabled = row.enabled;
            connected = row.connected;
            break;
        }
    return OnboardingTrial::resolve(true, since, enabled, connected, std::nullopt, trial.get());
}

bool MacSetup::start(BridgeMode mode) {
    requireMainQueue(services_.main);
    const auto followed = device.get();
    const auto fail = [this](std::string sentence) {
        trialStart_.reset();
        if (trial.setIfChanged(OnboardingTrial::failed(std::move(sentence)))) announce();
        return false;
    };
    if (!followed || !followed->present) {
        if (!followed) return fail(noDeviceSentence);
        std::string sentence = followed->name;
        sentence += goneSentence;
        return fail(std::move(sentence));
    }
    if (followed->usbID && services_.cables.mediaCanStart(*followed->usbID)) {
        (void)services_.modes.selectUSB(*followed->usbID, mode);
        services_.modes.enableUSB(*followed->usbID, false, nullptr);
        trialStart_ = TrialStart{true, *followed->usbID, services_.main.clock().now()};
        rebuild();
        return true;
    }
    if (followed->networkID) {
        for (const auto& row : rowsOf(services_.devices)) {
            if (row.id != *followed->networkID || !row.available) continue;
            (void)services_.modes.select(*followed->networkID, mode);
            services_.modes.enable(*followed->networkID, false, nullptr);
            trialStart_ = TrialStart{false, *followed->networkID, services_.main.clock().now()};
            rebuild();
            return true;
        }
    }
    std::string sentence = followed->name;
    sentence += busySentence;
    return fail(std::move(sentence));
}

void MacSetup::clearTrial() {
    trialStart_.reset();
    if (trial.setIfChanged(OnboardingTrial::idle())) announce();
}

OnboardingPrompts MacSetup::prompts(bool mirror) const {
    const auto& followed = device.get();
    if (!followed) return OnboardingPrompts{false, mirror};
    return OnboardingPrompts::first(mirror, followed->usbID.has_value() && followed->present);
}

bool MacSetup::androidReachable() const {
    const auto& followed = device.get();
    if (!followed) return false;
    return services_.reports.canOpenOnDevice(followed->networkID, followed->usbID);
}

}  // namespace tandril

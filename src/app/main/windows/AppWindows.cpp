#include "app/main/windows/AppWindows.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/arrangement/ArrangementPane.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/main/launch/LoginItemController.h"
#include "app/main/windows/ModelPageFacts.h"
#include "app/model/BridgeModel.h"
#include "app/devices/Devices.h"
#include "app/account-route/AccountRoute.h"
#include "app/orchestration/session-starts/SessionStarts.h"
#include "app/local-link/LocalRoute.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/cable/CableArea.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/feedback/FeedbackForm.h"
#include "app/compatibility-panel/AppCompatibilityPanel.h"
#include "app/notification-settings/NotificationSettingsSource.h"
#include "app/notification-settings/NotificationSettingsViews.h"
#include "app/settings/PermissionsPane.h"
#include "app/views/BridgeModelMenuSource.h"
#include "app/settings/DeviceSettingsPane.h"
#include "app/permissions/Permission.h"
#include "app/reports/DiagnosticReportCenter.h"
#include "app/reports/MachineFacts.h"
#include "app/settings/SoftwareUpdatePane.h"
#include "app/updates/SoftwareUpdater.h"
#include "app/updates/UpdateCenter.h"
#include "platform/http/HttpTransport.h"
#include "platform/log/Log.h"
#include "platform/notify/DBusNotificationCenter.h"
#include "app/style/HouseDialogs.h"
#include "app/style/PellionStyle.h"
#include "platform/url-opener/FileRevealer.h"
#include "platform/display/DesktopSession.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/display/X11DisplaySystem.h"

namespace tandril {

namespace {

// What the settings pages' device list, statuses and permission counts are read from: the device
// rows, the phones' permission reports and the cables (a cable-only phone is listed too).
void watchDevices(BridgeModel& model, const std::function<void()>& changed, std::vector<Connection>& connections) {
    const auto poke = [changed](const auto&) { changed(); };
    connections.push_back(model.devices().rows().observe(poke));
    connections.push_back(model.devicePermissions().state().devicePermissions.observe(poke));
    auto& cable = model.cableArea().state();
    connections.push_back(cable.devices.observe(poke));
    connections.push_back(cable.holdUntil.observe(poke));
    // The camera extension's row follows the camera's setup and repair.
    connections.push_back(model.cameraChanges().observe(poke));
}

}  // namespace

AppWindows::AppWindows(std::shared_ptr<BridgeModel> model)
    : model_(model), facts_(std::make_shared<ModelPageFacts>(model)), keep_(std::move(model)), alerts_(std::make_unique<QObject>()) {
    // The files row's pairing step and the model's own requests open the same window.
    keep_->deviceFiles().entryState().showPairing = [this] { showPairing(); };
    // The Files entry's recovery alert waits until the step that raised it has returned (a menu's
    // click, a settings page's button), then runs modally.
    recoveryWatch_ = keep_->deviceFiles().entryState().recovery.observe([this](const auto& alert) {
        if (alert) QTimer::singleShot(0, alerts_.get(), [this] { showFilesRecovery(); });
    });
    keep_->peerCompatibility().state().showPanel = [this](const std::string& peerID, AppCompatibility::Feature feature) {
        AppCompatibilityWindow::show(modelSource(*keep_), peerID, feature);
    };
}

DevicePageSource AppWindows::deviceSource() {
    DevicePageSource source;
    source.connection = facts_;
    source.permissions = facts_;
    source.files = facts_;
    source.display = facts_;
    source.showPairing = [this] { showPairing(); };
    const std::weak_ptr<BridgeModel> weak = model_;
    source.localPairing = [weak]() -> LocalPairingController* {
        auto model = weak.lock();
        return model ? model->localRoute().state().pairing.get().get() : nullptr;
    };
    source.watch = [weak](std::function<void()> changed) {
        std::vector<Connection> connections;
        if (auto model = weak.lock()) {
            watchDevices(*model, changed, connections);
            // The cable's own line on the device's page.
            connections.push_back(model->cableArea().state().states.observe([changed](const auto&) { changed(); }));
            connections.push_back(model->devicePermissions().macSetup().states.observe([changed](const auto&) { changed(); }));
            connections.push_back(model->displayModes().editors().observe([changed](const auto&) { changed(); }));
            connections.push_back(model->localRoute().state().pairing.observe([changed](const auto&) { changed(); }));
        }
        return connections;
    };
    return source;
}

PermissionsPageSource AppWindows::permissionsSource() {
    PermissionsPageSource source;
    const std::weak_ptr<BridgeModel> weak = model_;
    source.mac = facts_;
    source.devices = facts_;
    source.showPairing = [this] { showPairing(); };
    source.openDevice = [](const std::string& id) { SettingsWindows::navigator().page = SettingsPage::device(id); };
    source.watch = [weak](std::function<void()> changed) {
        std::vector<Connection> connections;
        if (auto model = weak.lock()) {
            connections.push_back(model->devicePermissions().macSetup().states.observe([changed](const auto&) { changed(); }));
            watchDevices(*model, changed, connections);
        }
        return connections;
    };
    return source;
}

AppWindows::~AppWindows() {
    recoveryWatch_.reset();
    alerts_.reset();
    keep_->deviceFiles().entryState().showPairing = nullptr;
    keep_->peerCompatibility().state().showPanel = nullptr;
    if (auto* window = SettingsWindows::window()) window->close();
    if (auto* window = PairingWindows::pairingWindow()) window->close();
    if (updates_) updates_->openSettings = [] {};
    feedback_.reset();
    if (reports_) AppDiagnostics::setObserver(nullptr);
}

std::shared_ptr<NotificationSettingsSource> AppWindows::notificationSource() {
    // The presenter lives with the model, which these windows keep.
    return presenterSource(std::shared_ptr<NativeNotifications>(keep_, &keep_->notifications()));
}

PairingSource AppWindows::pairingSource() const {
    PairingSource source;
    source.pairing = &keep_->localRoute().state().pairing;
    source.pairingError = &keep_->localRoute().state().pairingError;
    return source;
}

SettingsContext AppWindows::settingsContext() {
    SettingsContext context;
    const std::weak_ptr<BridgeModel> weak = model_;
    context.devices = [weak] {
        std::vector<SettingsDevice> devices;
        if (auto model = weak.lock()) {
            for (const auto& device : model->permissionDevices()) devices.push_back({device.id, device.name, device.kind});
        }
        return devices;
    };
    context.deviceStatus = [weak](const SettingsDevice& shown) {
        if (auto model = weak.lock()) {
            for (const auto& device : model->permissionDevices())
                if (device.id == shown.id) return QString::fromStdString(model->permissionDeviceStatus(device));
        }
        return QString();
    };
    context.outstandingPermissions = [weak] {
        auto model = weak.lock();
        return model ? static_cast<long long>(model->outstandingPermissions()) : 0LL;
    };
    context.updateBadge = [this] { return updates_ ? static_cast<long long>(updates_->state->badgeCount()) : 0LL; };
    context.showPairing = [this] { showPairing(); };
    context.makePage = [this](const SettingsPage& page, bool allow) -> SettingsScroll* {
        if (page == SettingsPage::general()) return new GeneralPane(generalSource());
        if (page == SettingsPage::softwareUpdate() && updates_) return new SoftwareUpdatePane(*updates_, allow);
        if (const auto* id = page.deviceID()) {
            auto model = keep_;
            for (const auto& device : model->permissionDevices())
                if (device.id == *id) {
                    auto source = deviceSource();
                    // The device's compatibility with this build and its notifications, for its network row.
                    source.makeCompatibility = [model, allow](const std::string& peerID) -> QWidget* {
                        return new AppCompatibilitySettings(modelSource(*model), peerID, allow);
                    };
                    source.makeNotifications = [this](const std::string& peerID) -> QWidget* {
                        return new NotificationDeviceControls(notificationSource(), peerID);
                    };
                    return new DeviceSettingsPane(device, std::move(source), SettingsWindows::navigator().highlight.get(), allow,
                                                  [] { SettingsWindows::navigator().page = SettingsPage::permissions(); });
                }
            return nullptr;
        }
        if (page == SettingsPage::permissions())
            return new PermissionsPane(permissionsSource(), SettingsWindows::focus(), SettingsWindows::navigator().highlight.get(),
                                       allow);
        if (page == SettingsPage::arrangement()) {
            if (!displaysOpened_) {
                displaysOpened_ = true;
                displays_ = display::X11DisplaySystem::open();  // none without an X server: an empty canvas
            }
            ArrangementPane::Services services;
            services.standard = defaults_;
            services.store = DisplayArrangement::openStore();
            services.system = displays_;
            // GNOME on Wayland places every display itself, the device's too.
            if (display::currentDesktopSession() == display::DesktopSession::wayland)
            {
                services.compositorDisplays = [](std::function<void(std::vector<DisplayArrangement::Rect>)> done) {
                    display::MutterVirtualMonitor::placedRemoteMonitors(std::move(done));
                };
                services.compositorNames = [](std::function<void(ArrangementPane::Services::NamedScreens)> done) {
                    display::MutterVirtualMonitor::placedMonitors([done = std::move(done)](auto placed) {
                        ArrangementPane::Services::NamedScreens named;
                        for (const auto& p : placed) named.emplace_back(p.rect, p.name);
                        done(std::move(named));
                    });
                };
            }
            return new ArrangementPane(std::move(services));
        }
        return nullptr;
    };
    context.refreshPermissions = [weak] {
        if (auto model = weak.lock()) model->devicePermissions().refresh();
    };
    // This computer's permission states are read again every second while the window is open.
    context.startSetup = [weak] {
        if (auto model = weak.lock()) model->devicePermissions().macSetup().start();
    };
    context.stopSetup = [weak] {
        if (auto model = weak.lock()) model->devicePermissions().macSetup().stop();
    };
    // Devices come and go, permissions are allowed and updates arrive while the window is open.
    context.watch = [this, weak](std::function<void()> changed) {
        std::vector<Connection> connections;
        if (auto model = weak.lock()) {
            watchDevices(*model, changed, connections);
            connections.push_back(model->devicePermissions().macSetup().states.observe([changed](const auto&) { changed(); }));
        }
        if (updates_) connections.push_back(updates_->state.observe([changed](const auto&) { changed(); }));
        return connections;
    };
    return context;
}

namespace {

// The build's settings of an app tree: <tree>/Contents/Info.json.
nlohmann::json infoOf(const std::filesystem::path& tree) {
    std::ifstream in(tree / "Contents" / "Info.json");
    if (!in) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

std::filesystem::path appTree() { return AppWindows::runningTree(); }

// The build's settings beside the running program.
nlohmann::json bundleInfo() { return infoOf(appTree()); }

}  // namespace

std::filesystem::path AppWindows::runningTree() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = 0;
    return std::filesystem::path(path).parent_path().parent_path().parent_path();
}

void AppWindows::startUpdates(Queue& main, std::shared_ptr<UserDefaults> defaults,
                              std::shared_ptr<notify::DBusNotificationCenter> notifications,
                              const std::filesystem::path& tree) {
    const auto info = infoOf(tree);
    UpdateCenter::Services services{main, notifications, {}, {}, {}, {}};
    services.record = [](const std::string& category, const std::string& message) {
        AppDiagnostics::record(category, message);
    };
    services.makeUpdater = [&main, info, defaults, tree](UpdaterUserDriver& driver, UpdaterDelegate& delegate) {
        auto configuration = SoftwareUpdater::Configuration::fromInfo(info, tree);
        SoftwareUpdater::Services engine{main, http::makeCurlTransport({.caBundle = configuration.feedAuthorities}),
                                         defaults, [] { QCoreApplication::quit(); }};
        return std::unique_ptr<UpdaterFramework>(
            std::make_unique<SoftwareUpdater>(std::move(configuration), engine, driver, delegate));
    };
    services.currentDelegate = [notifications] { return notifications->delegate(); };
    services.registeredCategories = [notifications] { return notifications->categories(); };
    // A ready update waits for what the model names, and is decided again as its sessions change.
    UpdateCenter::Sessions sessions;
    sessions.blocker = [weak = model_]() -> std::optional<std::string> {
        const auto model = weak.lock();
        return model ? model->updateBlocker() : std::nullopt;
    };
    sessions.watch = [weak = model_](std::function<void()> changed) {
        const auto model = weak.lock();
        return model ? model->watchSessions(std::move(changed)) : Connection();
    };
    updates_ = UpdateCenter::make(std::move(defaults), info, std::move(services), std::move(sessions));
    updates_->openSettings = [this] { SettingsWindows::show(settingsContext(), 4); };
    updatesWatch_ = updates_->state.observe([this](const UpdateState&) { updatesChanged_(); });
    updates_->start();
}

namespace {

FeedbackFacts feedbackFacts() {
    return {FeedbackFacts::machineLine(MachineFacts::gather()), GeneralPane::version(bundleInfo())};
}

}  // namespace

void AppWindows::startReports(Queue& main) {
    const auto tree = appTree();
    DiagnosticReportCenter::Services services{main, http::makeCurlTransport(), {}, {}, tree,
                                              tree / "Contents" / "MacOS" / "Tandril", {}, {}, {}};
    services.record = [](const std::string& category, const std::string& message) {
        AppDiagnostics::record(category, message);
    };
    services.setObserver = [](DiagnosticReportCenter::Record observer) { AppDiagnostics::setObserver(std::move(observer)); };
    reports_ = DiagnosticReportCenter::make(bundleInfo(), std::move(services));
    // The phones' names never leave in a report.
    const std::weak_ptr<BridgeModel> weak = model_;
    reports_->start([weak] {
        std::vector<std::string> names;
        if (auto model = weak.lock())
            for (const auto& device : model->physicalDevices()) names.push_back(device.name);
        return names;
    });
}

void AppWindows::showFeedback() {
    if (!reports_) return;
    if (!feedback_) feedback_ = std::make_unique<FeedbackWindow>(reports_, feedbackFacts());
    feedback_->present();
}

GeneralPageSource AppWindows::generalSource() {
    GeneralPageSource source;
    auto& account = keep_->accountRoute().state();
    source.account = facts_;
    if (login_) source.login = std::make_shared<LoginItemRow>(*login_);
    source.showPairing = [this] { showPairing(); };
    source.showSetup = showSetup_;
    // Remote Mac's switch is the only writer of the setting, so the page need not watch it.
    std::weak_ptr<BridgeModel> weak = keep_;
    source.remoteEnabled = [weak] {
        auto model = weak.lock();
        return model && model->accountRoute().state().remoteEnabled.get();
    };
    source.setRemoteEnabled = [weak](bool on) {
        if (auto model = weak.lock()) model->sessionStarts().setRemoteEnabled(on);
    };
    source.remoteMessage = [weak] {
        auto model = weak.lock();
        return model ? model->accountRoute().state().remoteMessage.get() : std::string();
    };
    source.revealLog = [](std::function<void(bool)> done) {
        FileRevealer::reveal(AppDiagnostics::file(), [done = std::move(done)](FileRevealer::Outcome outcome) {
            done(outcome != FileRevealer::Outcome::failed);
        });
    };
    source.logPath = AppDiagnostics::file().string();
    source.wallpaper = &PellionStyle::wallpaper();
    if (reports_) source.makeReportRow = [reports = reports_]() -> QWidget* { return new FeedbackRow(reports, feedbackFacts()); };
    source.bundleInfo = [] { return bundleInfo(); };
    auto* login = login_;
    source.watch = [&account, login](std::function<void()> changed) {
        std::vector<Connection> connections;
        connections.push_back(account.accountName.observe([changed](const auto&) { changed(); }));
        connections.push_back(account.busy.observe([changed](const auto&) { changed(); }));
        connections.push_back(account.remoteMessage.observe([changed](const auto&) { changed(); }));
        if (login) {
            connections.push_back(login->status.observe([changed](const auto&) { changed(); }));
            connections.push_back(login->failed.observe([changed](const auto&) { changed(); }));
        }
        return connections;
    };
    return source;
}

MenuWindows AppWindows::menuWindows() {
    MenuWindows windows;
    windows.actions.showPairing = [this] { showPairing(); };
    windows.actions.showFeedback = [this] { showFeedback(); };
    windows.actions.showSettings = [this](const std::optional<std::string>& deviceID) { showSettings(deviceID); };
    windows.actions.showPermission = [this](const std::string& permission, const std::optional<std::string>& deviceID) {
        showPermission(permission, deviceID);
    };
    // The update service starts after the menu is made: the badge asks it when it is there.
    windows.updateNeedsAttention = [this] { return updates_ && updates_->state->needsAttention(); };
    windows.updatesChanged = &updatesChanged_;
    windows.notificationSettings = [this](const std::optional<std::string>& deviceID) {
        if (deviceID) {
            showSettings(deviceID);
        } else {
            // With no device, the notification setup page in a window of its own.
            NotificationSetupWindow::show(notificationSource());
        }
    };
    return windows;
}

void AppWindows::showPairing() { PairingWindows::showPairing(pairingSource()); }

void AppWindows::showFilesRecovery() {
    // One alert at a time: a later one raised while it shows is answered with it.
    if (recoveryShowing_) return;
    const auto alert = keep_->deviceFiles().entryState().recovery.get();
    if (!alert || alert->buttons.empty()) return;
    const auto text = [](const std::string& plain) { return QString::fromStdString(plain); };
    HouseQuestion question{text(alert->message), text(alert->informative), text(alert->buttons[0]),
                           alert->buttons.size() > 1 ? text(alert->buttons[1]) : QString()};
    recoveryShowing_ = true;
    const std::size_t answer = answerInHouseAlert(question);
    recoveryShowing_ = false;
    // "Show Pairing QR" opens the pairing window with a fresh invitation; "OK" does nothing more.
    keep_->deviceFiles().answerRecovery(answer);
}

void AppWindows::showSettings(const std::optional<std::string>& deviceID) {
    SettingsWindows::show(settingsContext(), 0, std::nullopt, deviceID);
}

void AppWindows::showNotificationSettings(const std::optional<std::string>& deviceID) {
    SettingsWindows::show(settingsContext(), 1, std::nullopt, deviceID);
}

void AppWindows::showPermission(const std::string& permission, const std::optional<std::string>& deviceID) {
    // The device menu names a permission by its case name; a raw value is taken too.
    auto id = BridgeModelMenuSource::permissionNamed(permission);
    if (!id) id = permissionFromRaw(permission);
    if (id) {
        SettingsWindows::showPermission(*id, deviceID, settingsContext());
    } else {
        SettingsWindows::show(settingsContext(), 2, std::nullopt, deviceID);
    }
}

}  // namespace tandril

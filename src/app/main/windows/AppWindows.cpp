#include "app/main/windows/AppWindows.h"

#include <QCoreApplication>
#include <QWidget>

#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/arrangement/ArrangementPane.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/main/launch/LoginItemController.h"
#include "app/model/BridgeModel.h"
#include "app/feedback/FeedbackForm.h"
#include "app/permissions/Permission.h"
#include "app/reports/DiagnosticReportCenter.h"
#include "app/reports/MachineFacts.h"
#include "app/settings/SoftwareUpdatePane.h"
#include "app/updates/SoftwareUpdater.h"
#include "app/updates/UpdateCenter.h"
#include "platform/http/HttpTransport.h"
#include "platform/log/Log.h"
#include "platform/notify/DBusNotificationCenter.h"
#include "app/style/PellionStyle.h"
#include "platform/url-opener/FileRevealer.h"
#include "platform/display/X11DisplaySystem.h"

namespace tandril {

AppWindows::AppWindows(std::shared_ptr<BridgeModel> model) : model_(model), keep_(std::move(model)) {
    // The files row's pairing step and the model's own requests open the same window.
    keep_->filesEntryState().showPairing = [this] { showPairing(); };
}

AppWindows::~AppWindows() {
    keep_->filesEntryState().showPairing = nullptr;
    if (auto* window = SettingsWindows::window()) window->close();
    if (auto* window = PairingWindows::pairingWindow()) window->close();
    if (updates_) updates_->openSettings = [] {};
    feedback_.reset();
    if (reports_) AppDiagnostics::setObserver(nullptr);
}

PairingSource AppWindows::pairingSource() const {
    PairingSource source;
    source.pairing = &keep_->local().pairing;
    source.pairingError = &keep_->local().pairingError;
    return source;
}

SettingsContext AppWindows::settingsContext() {
    SettingsContext context;
    const std::weak_ptr<BridgeModel> weak = model_;
    context.devices = [weak] {
        std::vector<SettingsDevice> devices;
        if (auto model = weak.lock()) {
            for (const auto& device : model->physicalDevices()) devices.push_back({device.id, device.name, device.kind});
        }
        return devices;
    };
    context.deviceStatus = [](const SettingsDevice&) { return QString(); };
    // The permission model's outstanding count is not part of this build: none outstanding.
    context.outstandingPermissions = [] { return 0LL; };
    context.updateBadge = [this] { return updates_ ? static_cast<long long>(updates_->state->badgeCount()) : 0LL; };
    context.showPairing = [this] { showPairing(); };
    context.makePage = [this](const SettingsPage& page, bool allow) -> SettingsScroll* {
        if (page == SettingsPage::general()) return new GeneralPane(generalSource());
        if (page == SettingsPage::softwareUpdate() && updates_) return new SoftwareUpdatePane(*updates_, allow);
        if (page == SettingsPage::arrangement()) {
            if (!displaysOpened_) {
                displaysOpened_ = true;
                displays_ = display::X11DisplaySystem::open();  // none without an X server: an empty canvas
            }
            ArrangementPane::Services services;
            services.standard = defaults_;
            services.store = DisplayArrangement::openStore();
            services.system = displays_;
            return new ArrangementPane(std::move(services));
        }
        return nullptr;
    };
    context.refreshPermissions = [] {};
    context.startSetup = [] {};
    context.stopSetup = [] {};
    return context;
}

namespace {

// The build's settings beside the running program: <tree>/Contents/MacOS/<program> reads
// <tree>/Contents/Info.json.
nlohmann::json bundleInfo() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return nlohmann::json::object();
    path[length] = 0;
    std::ifstream in(std::filesystem::path(path).parent_path().parent_path() / "Info.json");
    if (!in) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

// The app tree the running program lies in: <tree>/Contents/MacOS/<program>.
std::filesystem::path appTree() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = 0;
    return std::filesystem::path(path).parent_path().parent_path().parent_path();
}

}  // namespace

void AppWindows::startUpdates(Queue& main, std::shared_ptr<UserDefaults> defaults,
                              std::shared_ptr<notify::DBusNotificationCenter> notifications) {
    const auto info = bundleInfo();
    UpdateCenter::Services services{main, notifications, {}, {}, {}, {}};
    services.record = [](const std::string& category, const std::string& message) {
        AppDiagnostics::record(category, message);
    };
    services.makeUpdater = [&main, info, defaults](UpdaterUserDriver& driver, UpdaterDelegate& delegate) {
        SoftwareUpdater::Services engine{main, http::makeCurlTransport(), defaults, [] { QCoreApplication::quit(); }};
        return std::unique_ptr<UpdaterFramework>(std::make_unique<SoftwareUpdater>(
            SoftwareUpdater::Configuration::fromInfo(info, appTree()), engine, driver, delegate));
    };
    services.currentDelegate = [notifications] { return notifications->delegate(); };
    services.registeredCategories = [notifications] { return notifications->categories(); };
    updates_ = UpdateCenter::make(std::move(defaults), info, std::move(services));
    updates_->openSettings = [this] { SettingsWindows::show(settingsContext(), 4); };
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
    auto& status = keep_->status();
    source.accountName = [&status] { return status.accountName.get(); };
    source.busy = [&status] { return status.busy.get(); };
    source.configured = [&status] { return status.configured; };
    const std::weak_ptr<BridgeModel> weak = model_;
    source.signIn = [weak] {
        if (auto model = weak.lock()) model->signIn();
    };
    source.cancelSignIn = [weak] {
        if (auto model = weak.lock()) model->cancelSignIn();
    };
    source.signOut = [weak] {
        if (auto model = weak.lock()) model->signOut();
    };
    if (auto* login = login_) {
        source.loginRow = [login] {
            const auto row = login->row();
            return GeneralLoginRow{row.detail, row.trailing == LoginItemPolicy::Row::Trailing::openLoginItems, row.on,
                                   LoginItemPolicy::openLoginItemsTitle};
        };
        source.setLogin = [login](bool on) { login->set(on); };
        source.refreshLogin = [login] { login->refresh(); };
        source.openLoginItems = [login] { login->openLoginItems(); };
    }
    source.showPairing = [this] { showPairing(); };
    source.revealLog = [] { FileRevealer::reveal(AppDiagnostics::file()); };
    source.wallpaper = &PellionStyle::wallpaper();
    if (reports_) source.makeReportRow = [reports = reports_]() -> QWidget* { return new FeedbackRow(reports, feedbackFacts()); };
    source.bundleInfo = [] { return bundleInfo(); };
    auto* login = login_;
    source.watch = [&status, login](std::function<void()> changed) {
        std::vector<Connection> connections;
        connections.push_back(status.accountName.observe([changed](const auto&) { changed(); }));
        connections.push_back(status.busy.observe([changed](const auto&) { changed(); }));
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
    windows.notificationSettings = [this](const std::optional<std::string>& deviceID) {
        if (deviceID) {
            showSettings(deviceID);
        } else {
            // The notification setup page of its own is not part of this build.
            static const Logger logger("app", "settings");
            logger.info("the notification setup is not part of this build");
        }
    };
    return windows;
}

void AppWindows::showPairing() { PairingWindows::showPairing(pairingSource()); }

void AppWindows::showSettings(const std::optional<std::string>& deviceID) {
    SettingsWindows::show(settingsContext(), 0, std::nullopt, deviceID);
}

void AppWindows::showPermission(const std::string& permission, const std::optional<std::string>& deviceID) {
    if (const auto id = permissionFromRaw(permission)) {
        SettingsWindows::showPermission(*id, deviceID, settingsContext());
    } else {
        SettingsWindows::show(settingsContext(), 2, std::nullopt, deviceID);
    }
}

}  // namespace tandril

// Opening the settings window until its first paint has completed: on its General page, and on a
// device's page whose notification app list holds 512 phone apps (each with its icon), with that
// page's notification controls open; then opening the app list itself until it is painted. Beside
// them, the same 512 apps (name and whether allowed) in a plain Qt table of 920 × 740, its model
// built and painted in the same run (an empty window is printed too). Offscreen; best of several
// rounds, alternated. The last line reads the device page against the plain table.
#include "app/notification-settings/NotificationSettingsSource.h"
#include "app/notification-settings/NotificationSettingsViews.h"
#include "app/notification-settings/NotificationTexts.h"
#include "app/settings/DeviceSettingsPane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/SettingsWindow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "support/widgets/FirstPaint.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int rounds = 9;
constexpr int phoneApps = 512;
const std::string phone = "phone-1";

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

// One device whose phone reported 512 apps, each with a 48-pixel PNG icon.
class ManyApps final : public NotificationSettingsSource {
public:
    ManyApps() {
        Device& device = devices_[phone];
        device.id = phone;
        device.name = "Pixel";
        device.status = "On";
        device.connected = device.supported = true;
        device.preferences.enabled = true;
        for (int i = 0; i < phoneApps; ++i) {
            const std::string package = "com.example.app" + std::to_string(i);
            std::string label = "App ";
            label += std::to_string(i);
            device.installed.push_back({package, label});
            QImage icon(48, 48, QImage::Format_ARGB32);
            icon.fill(QColor::fromHsv(i * 7 % 360, 160, 220));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            icon.save(&buffer, "PNG");
            device.appIcons[package] = Bytes(bytes.begin(), bytes.end());
            if (i % 3 == 0) device.preferences.allowedApps.insert(package);
        }
    }
    const std::map<std::string, Device>& devices() const override { return devices_; }
    const std::string& permission() const override { return permission_; }
    bool authorized() const override { return true; }
    bool requesting(const std::string&) const override { return false; }
    std::vector<Connection> observe(std::function<void()>) override { return {}; }
    void setEnabled(const std::string&, bool) override {}
    void setPreviews(const std::string&, bool) override {}
    void setOnlyChosen(const std::string&, bool) override {}
    void setConversations(const std::string&, bool) override {}
    void setAllowed(const std::string&, const std::string&, bool) override {}
    void setBlocked(const std::string&, const std::string&, bool) override {}
    void requestApps(const std::string&) override {}
    void openSettings() override {}

private:
    std::map<std::string, Device> devices_;
    std::string permission_ = "Notifications are allowed.";
};

SettingsScroll* generalPage() {
    GeneralPageSource source;
    source.accountName = [] { return std::optional<std::string>("someone@example.org"); };
    source.busy = [] { return false; };
    source.configured = [] { return true; };
    source.loginRow = [] { return GeneralLoginRow{"Starts when you log in.", false, true, "Open Login Items"}; };
    source.bundleInfo = [] { return nlohmann::json{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}}; };
    return new GeneralPane(source);
}

// The device page as the app builds it for a device paired over Wi-Fi and the cable, its
// notification controls open.
SettingsScroll* devicePage(const std::shared_ptr<ManyApps>& apps) {
    const PermissionDevice device{phone, "Pixel", phone, std::string("usb-1"), AndroidDeviceKind::phone};
    DevicePageSource source;
    source.peer = [] { return std::optional<DevicePagePeer>(DevicePagePeer{phone, "Pixel", true, true, false, std::nullopt}); };
    source.states = [] { return PermissionStates{{PermissionID::androidAllFiles, PermissionState::needed}}; };
    source.reachable = [] { return true; };
    source.usb = [] { return std::pair<std::string, std::optional<std::string>>{"Mirroring over USB.", std::nullopt}; };
    source.status = [] { return std::string("Connected by USB"); };
    source.filesDetail = [] { return std::string("Browse over the cable."); };
    source.filesTitle = [] { return std::string("Open Files"); };
    source.makeNotifications = [apps](const std::string& id) -> QWidget* {
        return new NotificationDeviceControls(apps, id, true);
    };
    return new DeviceSettingsPane(device, std::move(source), std::nullopt);
}

SettingsContext context(const std::shared_ptr<ManyApps>& apps) {
    SettingsContext c;
    c.devices = [] {
        std::vector<SettingsDevice> devices{{phone, "Pixel"}};
        for (int i = 1; i < 8; ++i) devices.push_back({"device-" + std::to_string(i), "Phone " + std::to_string(i)});
        return devices;
    };
    c.deviceStatus = [](const SettingsDevice&) { return QStringLiteral("Connected"); };
    c.outstandingPermissions = [] { return 2LL; };
    c.updateBadge = [] { return 1LL; };
    c.showPairing = [] {};
    c.makePage = [apps](const SettingsPage& page, bool) -> SettingsScroll* {
        if (page == SettingsPage::general()) return generalPage();
        if (page == SettingsPage::device(phone)) return devicePage(apps);
        return nullptr;
    };
    c.refreshPermissions = [] {};
    c.startSetup = [] {};
    c.stopSetup = [] {};
    return c;
}

void closeWindow() {
    SettingsWindows::window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

struct Opened {
    double window = 0;   // open to first paint
    double appList = 0;  // the device page's app list opened to paint; 0 on General
};

Opened openWindow(const std::shared_ptr<ManyApps>& apps, std::optional<std::string> device) {
    Opened took;
    auto start = Steady::now();
    SettingsWindows::show(context(apps), 0, std::nullopt, device);
    auto* window = SettingsWindows::window();
    window->repaint();  // paints now, whole
    took.window = seconds(start);
    if (device) {
        lumo::LumoDesktopButton* list = nullptr;
        for (auto* button : window->findChildren<lumo::LumoDesktopButton*>())
            if (button->accessibleName() == QString::fromUtf8(notification_texts::appList)) list = button;
        if (!list) {
            std::fprintf(stderr, "the device page shows no app list button\n");
            std::exit(1);
        }
        start = Steady::now();
        list->click();
        QApplication::processEvents();  // the controls rebuild on the next turn
        window->repaint();
        took.appList = seconds(start);
        if (window->findChildren<NotificationAppList*>().empty()) {
            std::fprintf(stderr, "the app list did not open\n");
            std::exit(1);
        }
    }
    closeWindow();
    return took;
}

}  // namespace

int main() {
    test::ensureOffscreenApp();
    const auto apps = std::make_shared<ManyApps>();
    openWindow(apps, std::nullopt);  // fonts, glyphs and the glass load once
    openWindow(apps, phone);
    std::vector<QStringList> rows;
    {
        const auto& device = apps->devices().at(phone);
        for (const auto& app : device.installed)
            rows.push_back({QString::fromStdString(app.label),
                            device.preferences.allowedApps.count(app.package) ? QStringLiteral("Allowed") : QStringLiteral("Off")});
    }
    test::plainViewFirstPaint({920, 740}, rows);
    double general = 1e9, device = 1e9, appList = 1e9, limit = 1e9, empty = 1e9;
    for (int i = 0; i < rounds; ++i) {
        general = std::min(general, openWindow(apps, std::nullopt).window);
        const auto opened = openWindow(apps, phone);
        device = std::min(device, opened.window);
        appList = std::min(appList, opened.appList);
        limit = std::min(limit, test::plainViewFirstPaint({920, 740}, rows));
        empty = std::min(empty, test::emptyWindowFirstPaint({920, 740}));
    }
    std::printf("settings window on General (8 devices in the sidebar): open to first paint %.2f ms\n", general * 1e3);
    std::printf("settings window on a device page (%d phone apps, notification controls open): open to first paint %.2f ms\n",
                phoneApps, device * 1e3);
    std::printf("its app list of %d apps opened to paint %.2f ms\n", phoneApps, appList * 1e3);
    std::printf("the same %d apps in a plain Qt table %.2f ms; an empty 920x740 window %.2f ms\n", phoneApps, limit * 1e3,
                empty * 1e3);
    std::printf("settings-window: ours=%.6f limit=%.6f ratio=%.3f\n", device, limit, limit / device);
    std::fflush(stdout);
    return 0;
}

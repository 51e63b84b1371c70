// Opening the settings window until its first paint has completed: on its General page, and on a
// device's page whose notification app list holds 512 phone apps (each with its icon), with that
// page's notification controls open; then a click on its app list button, through the event loop as
// the app runs it, until the first paint that shows the list is flushed (and, printed beside, until
// every app's icon is in). Beside them, the same 512 apps (name and whether allowed) in a plain Qt
// table of 920 × 740, its model built and painted in the same run (an empty window is printed too).
// Offscreen; best of several rounds, alternated. The last line reads what a person waits for, the
// click to the list's first paint, against the plain table.
#include "app/notification-settings/NotificationSettingsSource.h"
#include "app/notification-settings/NotificationSettingsViews.h"
#include "app/notification-settings/NotificationTexts.h"
#include "app/settings/DeviceSettingsPane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/SettingsWindow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "support/widgets/FirstPaint.h"
#include "support/widgets/GeneralPageStandIn.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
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

// A phone paired over Wi-Fi and on the cable, one permission still to allow.
struct CabledPhone final : DevicePageConnection, PermissionDeviceFacts, DevicePageFiles {
    std::optional<DevicePagePeer> peer(const PermissionDevice&) const override {
        return DevicePagePeer{phone, "Pixel", true, true, false, std::nullopt};
    }
    std::pair<std::string, std::optional<std::string>> cable(const PermissionDevice&) const override {
        return {"Mirroring over USB.", std::nullopt};
    }
    void toggleConnection(const std::string&) override {}
    void forget(const std::string&) override {}
    std::vector<PermissionDevice> devices() const override { return {}; }
    int outstanding(const PermissionDevice&) const override { return 1; }
    std::string status(const PermissionDevice&) const override { return "Connected by USB"; }
    bool canOpen(const PermissionDevice&) const override { return true; }
    PermissionStates states(const PermissionDevice&) const override {
        return {{PermissionID::androidAllFiles, PermissionState::needed}};
    }
    void openOnAndroid(PermissionID, const PermissionDevice&) override {}
    std::string detail(const PermissionDevice&) const override { return "Browse over the cable."; }
    std::string title(const PermissionDevice&) const override { return "Open Files"; }
    bool needsUpdate(const PermissionDevice&) const override { return false; }
    void perform(const PermissionDevice&) override {}
    void showHelp(const PermissionDevice&) override {}
};

SettingsScroll* generalPage() {
    return new GeneralPane(test::signedInGeneralPage());
}

// The device page as the app builds it for a device paired over Wi-Fi and the cable, its
// notification controls open.
SettingsScroll* devicePage(const std::shared_ptr<ManyApps>& apps) {
    const PermissionDevice device{phone, "Pixel", phone, std::string("usb-1"), AndroidDeviceKind::phone};
    DevicePageSource source;
    const auto facts = std::make_shared<CabledPhone>();
    source.connection = facts;
    source.permissions = facts;
    source.files = facts;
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
    double window = 0;         // open to first paint
    double appList = 0;        // the device page's app list clicked open to its first paint; 0 on General
    double appListFilled = 0;  // ... to its last icon shown
};

// The app lists in `window` (the list is no QObject of its own, so findChildren cannot tell it).
std::vector<NotificationAppList*> appLists(QWidget* window) {
    std::vector<NotificationAppList*> lists;
    for (auto* widget : window->findChildren<QWidget*>())
        if (auto* list = dynamic_cast<NotificationAppList*>(widget)) lists.push_back(list);
    return lists;
}

// Notes when the window's first paint that shows an app list has been flushed: the filter paints
// the window itself, as Qt would, and looks whether the list was in it.
class FirstListPaint final : public QObject {
public:
    explicit FirstListPaint(QWidget* window) : window_(window) { window_->installEventFilter(this); }
    ~FirstListPaint() override { window_->removeEventFilter(this); }
    bool painted = false;
    Steady::time_point at;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || painted || event->type() != QEvent::UpdateRequest) return false;
        window_->removeEventFilter(this);
        static_cast<QObject*>(window_)->event(event);
        window_->installEventFilter(this);
        const auto lists = appLists(window_);
        if (!lists.empty() && lists.front()->isVisible()) {
            painted = true;
            at = Steady::now();
        }
        return true;
    }

private:
    QWidget* window_;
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
        // A person's click on the button, then the event loop as the app runs it, until the paint
        // that first shows the list has been flushed; then until the last icon is in.
        FirstListPaint watch(window);
        const QPointF at(list->width() / 2.0, list->height() / 2.0);
        const QPointF global = list->mapToGlobal(at);
        start = Steady::now();
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list, &release);
        const auto deadline = start + std::chrono::seconds(10);
        while (!watch.painted && Steady::now() < deadline) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (!watch.painted) {
            std::fprintf(stderr, "the app list was not painted\n");
            std::exit(1);
        }
        took.appList = std::chrono::duration<double>(watch.at - start).count();
        auto filled = [&] {
            const auto lists = appLists(window);
            return !lists.empty() && std::all_of(lists.begin(), lists.end(), [](auto* l) { return l->complete(); });
        };
        while (!filled() && Steady::now() < deadline) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        took.appListFilled = seconds(start);
        if (!filled()) {
            std::fprintf(stderr, "the app list did not fill\n");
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
    double general = 1e9, device = 1e9, appList = 1e9, filled = 1e9, limit = 1e9, empty = 1e9;
    for (int i = 0; i < rounds; ++i) {
        general = std::min(general, openWindow(apps, std::nullopt).window);
        const auto opened = openWindow(apps, phone);
        device = std::min(device, opened.window);
        appList = std::min(appList, opened.appList);
        filled = std::min(filled, opened.appListFilled);
        limit = std::min(limit, test::plainViewFirstPaint({920, 740}, rows));
        empty = std::min(empty, test::emptyWindowFirstPaint({920, 740}));
    }
    std::printf("settings window on General (8 devices in the sidebar): open to first paint %.2f ms\n", general * 1e3);
    std::printf("settings window on a device page (%d phone apps, notification controls open): open to first paint %.2f ms\n",
                phoneApps, device * 1e3);
    std::printf("its app list of %d apps, from the click that opens it: first paint %.2f ms, every icon in %.2f ms\n",
                phoneApps, appList * 1e3, filled * 1e3);
    std::printf("the same %d apps in a plain Qt table %.2f ms; an empty 920x740 window %.2f ms\n", phoneApps, limit * 1e3,
                empty * 1e3);
    std::printf("settings-window: ours=%.6f limit=%.6f ratio=%.3f\n", appList, limit, limit / appList);
    std::fflush(stdout);
    return 0;
}

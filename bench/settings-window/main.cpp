// Opening the settings window on its General page until its first paint has completed, beside
// showing and painting an empty 920 × 740 window. Offscreen; best of several rounds, alternated.
#include "app/settings/GeneralPane.h"
#include "app/settings/SettingsWindow.h"
#include "support/widgets/FirstPaint.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int rounds = 9;

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

SettingsContext context() {
    SettingsContext c;
    c.devices = [] {
        std::vector<SettingsDevice> devices;
        for (int i = 0; i < 8; ++i) devices.push_back({"device-" + std::to_string(i), "Phone " + std::to_string(i)});
        return devices;
    };
    c.deviceStatus = [](const SettingsDevice&) { return QStringLiteral("Connected"); };
    c.outstandingPermissions = [] { return 2LL; };
    c.updateBadge = [] { return 1LL; };
    c.showPairing = [] {};
    c.makePage = [](const SettingsPage& page, bool) -> SettingsScroll* {
        if (page != SettingsPage::general()) return nullptr;
        GeneralPageSource source;
        source.accountName = [] { return std::optional<std::string>("someone@example.org"); };
        source.busy = [] { return false; };
        source.configured = [] { return true; };
        source.loginRow = [] { return GeneralLoginRow{"Starts when you log in.", false, true, "Open Login Items"}; };
        source.bundleInfo = [] { return nlohmann::json{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}}; };
        return new GeneralPane(source);
    };
    c.refreshPermissions = [] {};
    c.startSetup = [] {};
    c.stopSetup = [] {};
    return c;
}

double openWindow() {
    const auto start = Steady::now();
    SettingsWindows::show(context());
    auto* window = SettingsWindows::window();
    window->repaint();  // paints now, whole
    const double took = seconds(start);
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return took;
}

}  // namespace

int main() {
    test::ensureOffscreenApp();
    openWindow();  // fonts, glyphs and the glass load once
    double ours = 1e9, limit = 1e9;
    for (int i = 0; i < rounds; ++i) {
        ours = std::min(ours, openWindow());
        limit = std::min(limit, test::emptyWindowFirstPaint({920, 740}));
    }
    std::printf("settings window on General (8 devices in the sidebar): open to first paint %.2f ms; empty 920x740 window %.2f ms\n",
                ours * 1e3, limit * 1e3);
    std::printf("settings-window: ours=%.6f limit=%.6f ratio=%.3f\n", ours, limit, limit / ours);
    std::fflush(stdout);
    return 0;
}

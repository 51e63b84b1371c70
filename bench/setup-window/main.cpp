// Opening the setup window at the Allow stage, with a device on the cable reporting all fourteen
// permissions (the essential ones needed), until its first paint has completed, beside the same
// fourteen rows (title, what it unlocks, state) in a plain Qt table of 1000 × 600, its model built
// and painted in the same run (an empty window is printed too). Offscreen; best of several rounds,
// alternated.
#include "app/onboarding/OnboardingWindow.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/areas/FakeDevicePermissionReports.h"
#include "support/areas/FakeScreenAccess.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeCameraRepair.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeLocalRouteFacts.h"
#include "support/areas/FakeModeOperations.h"
#include "support/widgets/FirstPaint.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int rounds = 9;

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

std::shared_ptr<MacSetup> checklist(MainQueue& main, UserDefaults& defaults) {
    // One phone on the cable with its row; the directory, the camera, the cables, the local route
    // and the mode operations stay as long as the program.
    static test::FakeDeviceDirectory devices;
    PhysicalDevice phone;
    phone.id = "L1";
    phone.name = "Pixel";
    phone.localID = "L1";
    phone.usbIDs = phone.presentUSBIDs = {"u1"};
    devices.physicalDevices = {phone};
    devices.rows["L1"].available = true;
    static test::FakeCameraRepair camera;
    static test::FakeCableFacts cables;
    static test::FakeLocalRouteFacts local;
    static test::FakeModeOperations modes;
    // This computer grants screen capture and input; each device lacks its essential permissions
    // and can be asked to open them.
    static test::FakeScreenAccess screen;
    static test::FakeDevicePermissionReports reports;
    for (const auto id : allPermissions())
        reports.own[id] = info(id).essential ? PermissionState::needed : PermissionState::allowed;
    reports.byDevice["L1"] = {};
    MacSetup::Services services{main, defaults, devices, camera, cables, local, modes, screen, reports};
    return MacSetup::create(std::move(services));
}

// Timed until the window reports its first paint; what it does on later turns (the pages beside
// the current one) is not waited for.
double openWindow(MacSetup& setup) {
    bool painted = false;
    double took = 0;
    const auto start = Steady::now();
    OnboardingWindow window(setup, OnboardingStage::allow, false, [] {});
    window.onFirstPaint = [&] {
        painted = true;
        took = seconds(start);
    };
    window.show();
    window.repaint();
    while (!painted) QApplication::processEvents();
    window.hide();
    QApplication::processEvents();
    return took;
}

// The same steps for an empty window: shown, painted, and one more turn of the event loop (the
// setup window reports its first paint on the turn after it).
double openEmptyWindow() {
    const auto start = Steady::now();
    QWidget window;
    window.setFixedSize(OnboardingWindow::windowWidth, OnboardingWindow::windowHeight);
    window.show();
    window.repaint();
    QApplication::processEvents();
    return seconds(start);
}

}  // namespace

int main() {
    test::ensureOffscreenApp();
    MainQueue main;
    UserDefaults defaults("bench", std::make_shared<MemoryDefaultsStore>());
    auto setup = checklist(main, defaults);
    openWindow(*setup);  // fonts and styles load once
    std::vector<QStringList> rows;
    for (const auto id : allPermissions()) {
        const auto& i = info(id);
        rows.push_back({QString::fromUtf8(i.title.data(), static_cast<int>(i.title.size())),
                        QString::fromUtf8(i.unlocks.data(), static_cast<int>(i.unlocks.size())),
                        i.essential ? QStringLiteral("Needed") : QStringLiteral("Allowed")});
    }
    const QSize size(OnboardingWindow::windowWidth, OnboardingWindow::windowHeight);
    test::plainViewFirstPaint(size, rows);
    double ours = 1e9, limit = 1e9, empty = 1e9;
    for (int i = 0; i < rounds; ++i) {
        ours = std::min(ours, openWindow(*setup));
        limit = std::min(limit, test::plainViewFirstPaint(size, rows));
        empty = std::min(empty, openEmptyWindow());
    }
    std::printf("setup window at Allow, a device reporting %zu permissions, 1000x600: open to first paint %.2f ms; "
                "the same rows in a plain Qt table %.2f ms; empty window %.2f ms\n",
                allPermissions().size(), ours * 1e3, limit * 1e3, empty * 1e3);
    std::printf("setup-window: ours=%.6f limit=%.6f ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}

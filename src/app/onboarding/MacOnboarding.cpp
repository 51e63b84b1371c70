#include "app/onboarding/MacOnboarding.h"

#include <QApplication>
#include <QPointer>

#include "app/model/BridgeModel.h"
#include "app/local-link/LocalRoute.h"
#include "app/devices/Devices.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/onboarding/OnboardingWindow.h"
#include "app/settings/PairingWindow.h"
#include "app/style/GlassWindows.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {
QPointer<OnboardingWindow>& openWindow() {
    static QPointer<OnboardingWindow> window;
    return window;
}
}  // namespace

bool MacOnboarding::knowsNoDevice(BridgeModel& model) {
    const bool hasPriorDevices = !model.devices().rows().get().empty() || !model.physicalDevices().empty();
    return MacFirstOpen::shouldShowPairing(hasPriorDevices);
}

void MacOnboarding::showIfNeeded(BridgeModel& model) {
    if (!knowsNoDevice(model)) return;
    PairingWindows::showPairing(PairingSource{&model.localRoute().state().pairing, &model.localRoute().state().pairingError}, true);
}

OnboardingWindow* MacOnboarding::window() { return openWindow().data(); }

void MacOnboarding::show(BridgeModel& model, std::optional<OnboardingStage> stage) {
    if (auto* open = openWindow().data()) {
        bringForward(*open);
        return;
    }
    bool hasDevice = false;
    for (const auto& device : model.physicalDevices())
        if (!device.networkIDs().empty() || !device.presentUSBIDs.empty()) hasDevice = true;
    open(model.devicePermissions().macSetup(), hasDevice, stage);
}

void MacOnboarding::open(MacSetup& setup, bool hasDevice, std::optional<OnboardingStage> stage) {
    if (auto* shown = openWindow().data()) {
        bringForward(*shown);
        return;
    }
    const int requiredRemaining = OnboardingText::macNeededRemaining(setup.needed());
    const auto opening = stage.value_or(OnboardingStages::resume(setup.setupDone(), hasDevice, requiredRemaining));

    MacSetup* setupPtr = &setup;
    auto* window = new OnboardingWindow(
        setup, opening, false,
        [setupPtr] {
            setupPtr->setSetupDone();
            MacOnboarding::close();
        },
        [setupPtr] {
            // Every close marks setup as done, however it happened.
            setupPtr->setSetupDone();
            setupPtr->stop();
            if (auto* closing = openWindow().data()) closing->deleteLater();
            openWindow() = nullptr;
        });
    openWindow() = window;
    centreOnPointerScreen(*window);
    bringForward(*window);
}

void MacOnboarding::discard() {
    delete openWindow().data();
    openWindow() = nullptr;
}

void MacOnboarding::close() {
    if (auto* open = openWindow().data()) open->close();
}

}  // namespace tandril

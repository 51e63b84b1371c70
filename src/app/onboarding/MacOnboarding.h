#pragma once
// What the app opens at launch, and the one setup window. Main thread only.

#include <optional>

#include "app/permissions/OnboardingFlow.h"

namespace tandril {

class BridgeModel;
class MacSetup;
class OnboardingWindow;

struct MacOnboarding {
    // At the end of a launch that is not a launch at login: with no device rows and no physical
    // devices the pairing window opens with a fresh invitation; otherwise nothing opens.
    static void showIfNeeded(BridgeModel& model);
    // The launch rule alone: whether the model knows no device at all.
    static bool knowsNoDevice(BridgeModel& model);
    // Opens the setup window (or fronts the open one, which keeps its stage). Without a stage it
    // opens where setup resumes; the settings' "Set Up Tandril" row calls this.
    static void show(BridgeModel& model, std::optional<OnboardingStage> stage = std::nullopt);
    // The same over a checklist alone: `hasDevice` is whether the roster knows a device with a
    // network identity or an attached cable.
    static void open(MacSetup& setup, bool hasDevice, std::optional<OnboardingStage> stage = std::nullopt);
    // Closes the open setup window; every close marks setup as done.
    static void close();
    static OnboardingWindow* window();
    // At quit: the open window goes without counting as a close by the user.
    static void discard();
};

}  // namespace tandril

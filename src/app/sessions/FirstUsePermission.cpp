#include "app/sessions/FirstUsePermission.h"

namespace tandril {

FirstUsePermission::Platform FirstUsePermission::systemPlatform() {
    Platform platform;
    platform.screenCaptureAllowed = [] { return true; };
    platform.requestScreenCapture = [] { return true; };
    platform.inputTrusted = [] { return true; };
    platform.promptInput = [] { return true; };
    platform.openScreenCaptureSettings = [] {};
    return platform;
}

FirstUsePermission::FirstUsePermission(std::shared_ptr<UserDefaults> defaults, Platform platform, Queue& queue)
    : defaults_(std::move(defaults)), platform_(std::move(platform)), queue_(queue) {}

bool FirstUsePermission::screenRecording() {
    if (platform_.screenCaptureAllowed && platform_.screenCaptureAllowed()) return true;
    if (defaults_->boolValue(screenRecordingAskedKey).value_or(false)) {
        // The desktop's own prompt was used up: send the user to the settings instead.
        auto open = platform_.openScreenCaptureSettings;
        if (open) queue_.async([open] { open(); });
        return false;
    }
    // Written before the prompt, so a crash or a refusal during it never leads to a second one.
    defaults_->set(screenRecordingAskedKey, true);
    return platform_.requestScreenCapture && platform_.requestScreenCapture();
}

bool FirstUsePermission::optionalAccessibility() {
    if (platform_.inputTrusted && platform_.inputTrusted()) return true;
    if (defaults_->boolValue(accessibilityAskedKey).value_or(false)) return false;
    defaults_->set(accessibilityAskedKey, true);
    return accessibility();
}

bool FirstUsePermission::accessibility() { return platform_.promptInput && platform_.promptInput(); }

}  // namespace tandril

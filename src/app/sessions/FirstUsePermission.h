#pragma once
#include <functional>
#include <memory>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

class UserDefaults;

// The small gate a session launch passes before it starts a helper that captures the screen or
// drives the pointer: it asks the desktop for each permission at most once per user (remembered
// with two keys of the app's defaults), and afterwards opens the desktop's settings for screen
// capture instead of prompting again. It only answers; callers refuse the start.
class FirstUsePermission {
public:
    static constexpr const char* screenRecordingAskedKey = "permission.screen-recording.asked";
    static constexpr const char* accessibilityAskedKey = "permission.accessibility.asked";

    // The desktop's permission facilities.
    struct Platform {
        // Whether the app may capture the screen now, without prompting.
        std::function<bool()> screenCaptureAllowed;
        // Shows the desktop's prompt (the first time) and answers whether capture is allowed now.
        std::function<bool()> requestScreenCapture;
        // Whether the app may drive the pointer and keyboard now, without prompting.
        std::function<bool()> inputTrusted;
        // Shows the desktop's prompt when the app is not trusted and answers the current trust.
        std::function<bool()> promptInput;
        // Opens the desktop's screen-capture privacy settings.
        std::function<void()> openScreenCaptureSettings;
    };
    // This system's desktop: an X11 session lets every client read the screen and synthesise
    // input (XTest), so both are allowed and nothing is ever prompted or opened.
    static Platform systemPlatform();

    // `queue` (the main queue) opens the settings after screenRecording() has returned.
    FirstUsePermission(std::shared_ptr<UserDefaults> defaults, Platform platform, Queue& queue);

    // True when the app may capture the screen now; prompts the first time, afterwards opens the
    // settings and answers false.
    bool screenRecording();
    // True when the app is trusted for input; prompts once per user at most.
    bool optionalAccessibility();
    // True when the app is trusted for input; prompts whenever it is not.
    bool accessibility();

private:
    std::shared_ptr<UserDefaults> defaults_;
    Platform platform_;
    Queue& queue_;
};

}  // namespace tandril

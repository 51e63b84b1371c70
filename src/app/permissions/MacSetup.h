#pragma once
#include <functional>
#include <memory>

#include "app/permissions/Permission.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

// This computer's own five permission states, as the device permissions of the central model
// merge them under every device's report. Each fact is read through a function the app supplies:
// on this desktop screen capture and input are not granted per app, and there is no local network
// permission, so the app answers those with what the desktop allows; the camera extension is
// there when the virtual camera is. The notification authorisation is read asynchronously and is
// unknown until the first read completes. Main queue only.
class MacSetup : public std::enable_shared_from_this<MacSetup> {
public:
    struct Facts {
        std::function<bool()> screenRecording;
        std::function<bool()> accessibility;
        std::function<bool()> cameraExtension;
        std::function<bool()> localNetwork;
        // Reads whether this app may post notifications; the answer may come on any thread.
        std::function<void(std::function<void(bool allowed)>)> readNotifications;
    };

    static std::shared_ptr<MacSetup> create(Facts facts, Queue& main);
    MacSetup(Facts facts, Queue& main);

    // Exactly the five permissions of this computer; a change is published once.
    Published<PermissionStates> states;
    // Re-reads every fact: the synchronous ones at once, the notification authorisation when it
    // arrives (on a later turn of the main queue).
    void refresh();

private:
    void rebuild();

    Facts facts_;
    Queue& main_;
    bool notificationsKnown_ = false;
    bool notificationsAllowed_ = false;
};

}  // namespace tandril

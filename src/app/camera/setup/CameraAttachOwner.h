#pragma once
#include <string>

namespace tandril {

// What the attach watch reads and asks of the one who keeps it: whether this process lists the
// camera, whether a fresh process does, whether the camera program is enabled, whether something
// a relaunch would interrupt runs, whether the watch is paused (the installer quiesces), the camera
// attached, the relaunch, this process's view of the device list opened anew, and the log. The
// camera area answers it. Main queue only.
class CameraAttachOwner {
public:
    virtual ~CameraAttachOwner() = default;

    virtual bool inProcess() = 0;
    virtual bool freshProcess() = 0;
    virtual bool extensionEnabled() = 0;
    virtual bool busy() = 0;
    virtual bool paused() = 0;
    virtual void attached() = 0;
    virtual void relaunch() = 0;
    // A device-list change follows when the new view has the camera.
    virtual void renewView() = 0;
    virtual void log(const std::string& line) = 0;
};

}  // namespace tandril

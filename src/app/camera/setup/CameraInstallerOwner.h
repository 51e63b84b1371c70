#pragma once
#include <optional>
#include <string>

#include "app/camera/setup/CameraRecovery.h"

namespace tandril {

// What the camera installer reads of the camera it sets up and tells the one who keeps it: whether
// the camera is listed (for a fresh process while the installer quiesces the camera), whether this
// process lists it, its viewers, whether this app streams into it, the process publishing it; and
// the status line, the log, the repair phase, the settling and the quiescing. The camera area
// answers it. Main queue only, except `runningProcess`, which the repair asks from its own queue.
class CameraInstallerOwner {
public:
    virtual ~CameraInstallerOwner() = default;

    virtual bool isPresent() = 0;
    virtual bool inThisApp() = 0;
    virtual std::optional<int> viewers() = 0;
    virtual bool hostStreaming() = 0;
    // The process publishing the camera's nodes now (its PipeWire client's pid), if any.
    virtual std::optional<int> runningProcess() = 0;

    virtual void status(const std::string& text) = 0;
    virtual void log(const std::string& line) = 0;
    virtual void recovery(CameraRecovery::Phase phase) = 0;
    // The installer is done with the camera for now: what uses it may start.
    virtual void settled() = 0;
    // The installer is about to replace the camera program: what uses it stops.
    virtual void quiesce() = 0;
};

}  // namespace tandril

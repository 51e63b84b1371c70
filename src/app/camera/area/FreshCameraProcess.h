#pragma once
#include <optional>

namespace tandril {

// What a freshly started process of the app would see of the virtual camera (a camera this process
// cannot list yet), and the relaunch that makes this process one: whether the camera is listed,
// how many viewers it has (none when the probe failed), and starting the app anew once this process
// ends. Each question costs a child process. Main queue only.
class FreshCameraProcess {
public:
    virtual ~FreshCameraProcess() = default;

    virtual bool present() = 0;
    virtual std::optional<int> viewers() = 0;
    // Whether the relaunch started; the app then quits.
    virtual bool relaunch() = 0;
};

}  // namespace tandril

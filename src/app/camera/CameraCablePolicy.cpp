#include "CameraCablePolicy.h"

namespace tandril {

bool UsbCameraAvailability::canStart(std::optional<int> candidateCount, bool accountCameraOwned, bool usbCameraOwned,
                                     bool displayCableOwned, bool filesCableOwned) {
    return candidateCount == 1 && !accountCameraOwned && !usbCameraOwned && !displayCableOwned && !filesCableOwned;
}

namespace CameraCablePolicy {

// A lane on the cable is preferred to Wi-Fi; without either the camera has no route.
ModeStart modeStart(bool cameraHoldsThisCable, bool cameraLane, bool wifiCameraRoute) {
    if (!cameraHoldsThisCable) return ModeStart::start;
    if (cameraLane) return ModeStart::restartCameraInSession;
    return wifiCameraRoute ? ModeStart::moveCameraToWiFi : ModeStart::refuseNeedsWiFi;
}

CameraStart cameraStart(bool modeHoldsCable, bool sessionLane, bool wifiCameraRoute) {
    if (!modeHoldsCable) return CameraStart::cable;
    if (sessionLane) return CameraStart::lane;
    return wifiCameraRoute ? CameraStart::wifi : CameraStart::needsWiFi;
}

ModeEnd modeEnd(bool cameraFollows, bool nextSessionStarting) {
    if (!cameraFollows) return ModeEnd::nothing;
    return nextSessionStarting ? ModeEnd::nextSession : ModeEnd::handBackToCable;
}

}  // namespace CameraCablePolicy

}  // namespace tandril

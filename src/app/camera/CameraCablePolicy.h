#pragma once
#include <optional>

namespace tandril {

// Whether a camera session of its own may take the selected cable now: exactly one present cabled
// device matches the selection, and no other camera, mode session or file transfer holds it.
namespace UsbCameraAvailability {
bool canStart(std::optional<int> candidateCount, bool accountCameraOwned, bool usbCameraOwned, bool displayCableOwned,
              bool filesCableOwned);
}

// Who gets the cable when a camera or a mode session starts, and where a camera that rode a mode
// session's lane goes when that session ends.
namespace CameraCablePolicy {

enum class ModeStart { start, restartCameraInSession, moveCameraToWiFi, refuseNeedsWiFi };
enum class CameraStart { cable, lane, wifi, needsWiFi };
enum class ModeEnd { nothing, nextSession, handBackToCable };

ModeStart modeStart(bool cameraHoldsThisCable, bool cameraLane = false, bool wifiCameraRoute = false);
CameraStart cameraStart(bool modeHoldsCable, bool sessionLane = false, bool wifiCameraRoute = false);
ModeEnd modeEnd(bool cameraFollows, bool nextSessionStarting);

}  // namespace CameraCablePolicy

}  // namespace tandril

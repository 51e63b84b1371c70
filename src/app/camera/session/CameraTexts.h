#pragma once
#include <string>

namespace tandril {

// The sentences that send a person to a camera app name the camera device they will find there:
// the phone's own device while the phone is listed, the placeholder otherwise.
inline constexpr const char* placeholderCameraName = "Tandril Camera";

inline std::string cameraOffText(const std::string& camera) {
    return "Camera is off. It turns on when a camera app picks " + camera + ".";
}
inline std::string cameraFramesText(const std::string& camera) {
    return "Camera frames submitted. Choose " + camera + " in your camera app.";
}
inline std::string usbCameraFramesText(const std::string& camera) {
    return "USB camera frames submitted. Choose " + camera + " in your camera app.";
}

}  // namespace tandril

#pragma once

// The sentences a Remote Mac session ends with, as the device shows them.
namespace tandril::extend::remote_text {

inline constexpr const char* displayChanged = "The Mac display changed. Connect again to refresh its geometry.";
inline constexpr const char* notOnWorker = "Remote Mac setup must run on the connection worker.";
inline constexpr const char* alreadyConfigured = "Remote Mac capture is already configured. Connect again.";
inline constexpr const char* timedOut = "Remote Mac capture timed out before its first desktop frame.";
inline constexpr const char* noDisplay = "No active physical Mac display is available.";
inline constexpr const char* noDimensions = "The Mac display dimensions are unavailable.";
inline constexpr const char* encoderRefused = "The Mac cannot encode the requested Remote Mac resolution. Select a lower resolution.";
inline constexpr const char* notMonitored = "The Mac display cannot be monitored safely.";
inline constexpr const char* inactive = "The Mac session is inactive or its display is asleep.";
inline constexpr const char* locked = "The Mac is locked. Unlock it before connecting again.";
inline constexpr const char* captureUnavailable = "Screen recording permission or desktop capture is unavailable.";
inline constexpr const char* changedBeforeCapture = "The Mac display changed before capture started.";
inline constexpr const char* captureNotStarted = "The Mac desktop capture could not start.";
inline constexpr const char* changedDuringCapture = "The Mac display changed. Connect again.";
inline constexpr const char* captureInactive = "The Mac desktop capture is no longer active.";
inline constexpr const char* resolutionMismatch = "The desktop capture resolution no longer matches the Android decoder.";
inline constexpr const char* captureStopped = "The Mac desktop capture stopped. Connect again after unlocking the Mac.";

}  // namespace tandril::extend::remote_text

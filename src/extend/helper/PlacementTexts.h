#pragma once

// The texts of the display's placement: refusals the device is shown, status lines and log lines
// (printf formats).
namespace tandril::extend::placement_text {

inline constexpr const char* noSafeSpot = "No safe adjacent tablet position is available in the current monitor arrangement.";
inline constexpr const char* screenAsleep = "Your Mac's screen is asleep. Wake it, then try again.";
// Names the desktop, which keeps the display's place here.
inline constexpr const char* originNotRestored = "The desktop could not restore the tablet's remembered position. Check Displays arrangement after the session ends.";
inline constexpr const char* originNotHeld = "The desktop could not keep the tablet at its remembered position. Check Displays arrangement after the session ends.";
inline constexpr const char* noSwitchSpot = "No safe adjacent position is available for the new screen size.";
inline constexpr const char* switchRefused = "The desktop could not switch to the new screen size.";
inline constexpr const char* androidOnly = "QVEXTEND main-display-android-only reason=%s";
inline constexpr const char* mainRestored = "QVEXTEND main-display-restored reason=%s screen=%s result=%d";
inline constexpr const char* followedChain = "Extend followed device chain to (%.0f,%.0f) error=%d";
inline constexpr const char* remembered = "Extend remembered tablet edge=%s anchor=%s";
inline constexpr const char* notRemembered = "Extend could not remember tablet edge=%s anchor=%s: %s";
inline constexpr const char* movedFollower = "Extend moved following display to (%.0f,%.0f)";
inline constexpr const char* placement = "Extend placement %s origin=(%.0f,%.0f)";

}  // namespace tandril::extend::placement_text

#pragma once
#include <cstdint>
#include <string_view>

#include "display-state/DisplayStateWords.h"

// The extend helper's status lines (standard output), its display state lines (standard error;
// the app joins both on one pipe) and its environment, as the app reads and sets them.
namespace tandril::extend::status {

inline constexpr std::string_view tag = "QVEXTEND";
inline constexpr std::string_view alive = "alive";
inline constexpr double aliveInterval = 2.0;
inline constexpr double aliveLeeway = 0.2;

// External Display runs: printed once the helper can retire its display on request, before its
// listener starts; the token follows.
inline constexpr std::string_view lifecycleReady = "lifecycle-ready version=1 token=";
// After the display was removed: the token, then display= with the display's number as an
// unsigned 32-bit decimal, then removed=1; the helper then exits with status 0.
inline constexpr std::string_view lifecycleStopped = "lifecycle-stopped version=1 token=";
inline constexpr std::string_view lifecycleDisplay = " display=";
inline constexpr std::string_view lifecycleRemoved = " removed=1";
// Followed by the listener's port in decimal.
inline constexpr std::string_view listening = "listening port=";
// The device's goodbye: the ending, then optionally " cause=" and a cause key of 1 to 48 bytes
// (a lowercase ASCII letter, then lowercase letters, digits and hyphens); no "cleanup=complete".
inline constexpr std::string_view peerEnded = "peer-ended reason=";
inline constexpr std::string_view peerEndedCause = " cause=";
inline constexpr std::size_t maximumCauseKey = 48;
inline constexpr std::string_view peerLost = "peer-lost reason=timeout";

// The owned lifecycle token: the canonical upper-case text of a UUID.
inline constexpr std::string_view lifecycleTokenVariable = "CORVANE_DISPLAY_LIFECYCLE_TOKEN";
inline constexpr std::string_view missingTokenMessage = "External Display requires an owned lifecycle token";
inline constexpr int missingTokenExitStatus = 2;
// The absolute path of the publication evidence file.
inline constexpr std::string_view publicationEvidenceVariable = "CORVANE_DISPLAY_PUBLICATION_EVIDENCE";

// Every virtual display the helper publishes carries this vendor number.
inline constexpr std::uint32_t virtualDisplayVendor = 0x3456;

// The physical-display phases this helper logs.
inline constexpr const auto& phases = displaystate::helperPhases;

}  // namespace tandril::extend::status

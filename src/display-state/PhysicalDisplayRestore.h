#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/display/DisplaySystem.h"

// Putting the physical displays back to a baseline snapshot after External Display: mirroring and
// modes, then HDR, each verified against the baseline. Status lines go to `writer` (standard error
// by default, one line per call without its newline).
namespace tandril::displaystate {

using StatusWriter = std::function<void(std::string_view line)>;

// The candidate is the target mode: equal sizes and a refresh rate less than 1 Hz apart.
bool physicalDisplayModeMatches(const nlohmann::json& target, const nlohmann::json& candidate);

// True when `current` shows the baseline restored (its profile's name and raw digest may differ).
bool physicalRestoreVerified(const nlohmann::json& baseline, const nlohmann::json& current, bool priorFailure);

// The actions taken ("unmirrored", "mode"), space-separated, or none; `unverified` says whether the
// result could not be confirmed.
std::optional<std::string> restorePhysicalMirrorAndMode(display::DisplaySystem& system, const nlohmann::json& baseline,
                                                        bool& unverified, const StatusWriter& writer = nullptr);
// The actions taken ("hdr=on", "hdr=off"), or none.
std::optional<std::string> restorePhysicalHDR(display::DisplaySystem& system, const nlohmann::json& baseline,
                                              bool& unverified, const StatusWriter& writer = nullptr);

}  // namespace tandril::displaystate

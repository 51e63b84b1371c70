#pragma once
#include <nlohmann/json.hpp>

namespace tandril::displaystate {

// Compares two snapshots display by display: {"status": "unchanged" | "partially-observed" |
// "changed", "displays": {...}}, or the not-comparable constant when either is not a complete,
// available enumeration.
nlohmann::json comparePhysicalDisplaySnapshots(const nlohmann::json& before, const nlohmann::json& after);

// True when every one of the nine properties of every display is available, with a complete
// enumeration: only then can a restore return to it.
bool physicalDisplayBaselineIsUsable(const nlohmann::json& snapshot);

}  // namespace tandril::displaystate

#pragma once
// What the compatibility panel and the device page's compatibility section say: a feature's
// heading and explanation for the model's facts, whether the install steps show, the steps, the
// build text of a manifest, a side's status and the name of an endpoint. Pure functions.
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/AppCompatibilityPolicy.h"
#include "app/peer-compatibility/PeerCompatibilityState.h"

namespace tandril::compatibility_panel {

using Check = PeerCompatibilityState::Check;
using Resolution = AppCompatibilityPolicy::Resolution;

// What the panel knows when it draws.
struct PanelFacts {
    std::string title;   // the feature's title
    std::string peer;    // the device's name
    std::string target;  // the side to update, or the device when there is no update
    std::optional<Check> check;
    bool requestedCheck = false;
    bool ready = false;
    Resolution resolution;
};

struct PanelWords {
    std::string heading;
    std::string explanation;
    bool operator==(const PanelWords&) const = default;
};

PanelWords panelWords(const PanelFacts& facts);
// The install steps box shows for an update, or for a feature that is not ready unless the
// user must reconnect, grant a permission or wait for a paused feature.
bool showsInstallSteps(const PanelFacts& facts);
std::vector<std::string> installSteps(const std::string& target);

// A phone's endpoint by the name people call the model; the desktop's as it was sent.
std::string deviceName(const AppCompatibility::Endpoint& endpoint);
// "Build 2.4 (318)", or "Build Unknown (318)" without an app version.
std::string build(const AppCompatibility::Manifest& manifest);

// One side's status for a feature in the settings section.
std::string endpointStatus(AppCompatibilityPolicy::Target side, AppCompatibility::Feature feature,
                           const Resolution& resolution, const std::optional<AppCompatibility::Manifest>& manifest);

}  // namespace tandril::compatibility_panel

#pragma once
// What the compatibility panel and section read of the central model and call on it. The app
// passes `modelSource(model)`; tests may give a source of their own.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/AppCompatibilityPolicy.h"
#include "app/peer-compatibility/PeerCompatibilityState.h"
#include "platform/observable/Signal.h"

namespace tandril {

class BridgeModel;

class CompatibilitySource {
public:
    using Feature = AppCompatibility::Feature;
    using Check = PeerCompatibilityState::Check;
    virtual ~CompatibilitySource() = default;

    // The device row's name; none when the model has no row for the id.
    virtual std::optional<std::string> peerName(const std::string& peerID) const = 0;
    virtual AppCompatibilityPolicy::Resolution resolution(Feature feature, const std::string& peerID) const = 0;
    virtual bool featureReady(Feature feature, const std::string& peerID) const = 0;
    virtual std::optional<Check> check(const std::string& peerID) const = 0;
    virtual std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> pendingUpdate(const std::string& peerID) const = 0;
    virtual std::optional<std::string> workingText(const std::string& peerID, Feature excluding) const = 0;
    virtual std::optional<AppCompatibility::Manifest> peerManifest(const std::string& peerID) const = 0;
    virtual AppCompatibility::Manifest macManifest() const = 0;
    // Heard after the devices, the checks or the manifests change.
    virtual std::vector<Connection> observe(std::function<void()> changed) = 0;

    virtual void checkAgain(const std::string& peerID) = 0;
    virtual void showHelp(Feature feature, const std::string& peerID) = 0;
};

// The central model as a source; the model outlives every panel and page.
std::shared_ptr<CompatibilitySource> modelSource(BridgeModel& model);

}  // namespace tandril

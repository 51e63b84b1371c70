#include "app/compatibility-panel/CompatibilitySource.h"

#include "app/model/BridgeModel.h"
#include "app/devices/Devices.h"
#include "app/peer-compatibility/PeerCompatibility.h"

namespace tandril {

namespace {

class ModelSource final : public CompatibilitySource {
public:
    explicit ModelSource(BridgeModel& model) : model_(model) {}

    std::optional<std::string> peerName(const std::string& peerID) const override {
        for (const auto& row : model_.devices().rows().get())
            if (row.id == peerID) return row.displayName();
        return std::nullopt;
    }
    AppCompatibilityPolicy::Resolution resolution(Feature feature, const std::string& peerID) const override {
        return model_.peerCompatibility().compatibilityResolution(feature, peerID);
    }
    bool featureReady(Feature feature, const std::string& peerID) const override {
        return model_.peerCompatibility().compatibilityFeatureReady(feature, peerID);
    }
    std::optional<Check> check(const std::string& peerID) const override {
        const auto& checks = model_.peerCompatibility().state().checks.get();
        const auto found = checks.find(peerID);
        if (found == checks.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> pendingUpdate(const std::string& peerID) const override {
        return model_.peerCompatibility().compatibilityUpdate(peerID);
    }
    std::optional<std::string> workingText(const std::string& peerID, Feature excluding) const override {
        return model_.peerCompatibility().compatibilityWorkingText(peerID, excluding);
    }
    std::optional<AppCompatibility::Manifest> peerManifest(const std::string& peerID) const override {
        const auto& manifests = model_.peerCompatibility().state().peerCompatibility.get();
        const auto found = manifests.find(peerID);
        if (found == manifests.end()) return std::nullopt;
        return found->second;
    }
    AppCompatibility::Manifest macManifest() const override { return model_.peerCompatibility().appCompatibility(); }
    std::vector<Connection> observe(std::function<void()> changed) override {
        std::vector<Connection> out;
        out.push_back(model_.devices().rows().observe([changed](const auto&) { changed(); }));
        out.push_back(model_.peerCompatibility().state().checks.observe([changed](const auto&) { changed(); }));
        out.push_back(model_.peerCompatibility().state().peerCompatibility.observe([changed](const auto&) { changed(); }));
        return out;
    }
    void checkAgain(const std::string& peerID) override { model_.peerCompatibility().checkAppCompatibility(peerID); }
    void showHelp(Feature feature, const std::string& peerID) override { model_.peerCompatibility().showCompatibilityHelp(feature, peerID, false); }

private:
    BridgeModel& model_;
};

}  // namespace

std::shared_ptr<CompatibilitySource> modelSource(BridgeModel& model) { return std::make_shared<ModelSource>(model); }

}  // namespace tandril

#include "app/compatibility/CableFlowFeatures.h"

#include <algorithm>
#include <cctype>

#include "app/roster/AndroidModelCatalog.h"
#include "app/sessions/ModeIntents.h"
#include "platform/common/Ascii.h"
#include "platform/defaults/UserDefaults.h"
#include "session-causes/SessionCause.h"

namespace tandril {

namespace CableFlowFeatures {

namespace {

// ^(samsung\s+)?galaxy\b, case-insensitive.
bool galaxyName(std::string_view name) {
    std::string text = asciiLowercased(name);
    std::string_view rest = text;
    if (rest.starts_with("samsung")) {
        std::size_t spaces = 7;
        while (spaces < rest.size() && std::isspace(static_cast<unsigned char>(rest[spaces]))) ++spaces;
        if (spaces > 7) rest.remove_prefix(spaces);
    }
    if (!rest.starts_with("galaxy")) return false;
    if (rest.size() == 6) return true;
    unsigned char next = static_cast<unsigned char>(rest[6]);
    return !(std::isalnum(next) || next == '_');
}

}  // namespace

ModelCatalog ModelCatalog::standard() {
    auto convert = [](AndroidDeviceKind kind) {
        switch (kind) {
            case AndroidDeviceKind::foldable: return Kind::foldable;
            case AndroidDeviceKind::tablet: return Kind::tablet;
            case AndroidDeviceKind::phone: break;
        }
        return Kind::phone;
    };
    ModelCatalog catalog;
    catalog.codeIn = [](std::string_view name) { return AndroidModelCatalog::code(name); };
    catalog.kindNamed = [convert](std::string_view name) { return convert(AndroidModelCatalog::kindNamed(name)); };
    catalog.kindOf = [convert](std::string_view code) { return convert(AndroidModelCatalog::kind(code)); };
    return catalog;
}

std::string_view rawValue(Source source) {
    switch (source) {
        case Source::owner: return "owner";
        case Source::remembered: return "remembered";
        case Source::none: return "none";
    }
    return "none";
}

std::string key(std::string_view usbID) { return "cable-flow-features." + std::string(usbID); }

std::optional<std::string> owner(const std::optional<std::string>& proven, const std::vector<std::string>& evidence) {
    if (proven) return proven;
    std::set<std::string> distinct(evidence.begin(), evidence.end());
    if (distinct.size() == 1) return *distinct.begin();
    return std::nullopt;
}

bool modelMayMatch(const std::optional<std::string>& cableModel, std::string_view name, const ModelCatalog& catalog) {
    if (!cableModel) return true;
    if (catalog.codeIn) {
        if (auto code = catalog.codeIn(name)) return *code == *cableModel;
    }
    if (!catalog.kindNamed || !catalog.kindOf) return true;
    auto kind = catalog.kindNamed(name);
    if (kind == ModelCatalog::Kind::phone) {
        if (galaxyName(name)) return catalog.kindOf(*cableModel) == ModelCatalog::Kind::phone;
        return true;
    }
    return catalog.kindOf(*cableModel) == kind;
}

std::vector<std::string> evidenceOwners(const std::optional<std::string>& cableModel,
                                        const std::vector<Candidate>& candidates, const ModelCatalog& catalog) {
    std::vector<std::string> owners;
    for (const auto& candidate : candidates)
        if (candidate.onUSB && !candidate.ownsOtherCable && modelMayMatch(cableModel, candidate.name, catalog))
            owners.push_back(candidate.fingerprint);
    return owners;
}

Resolved resolve(const std::optional<std::string>& owner, bool manifestKnown, const std::set<std::string>& ownerSupports,
                 const std::optional<std::set<std::string>>& remembered) {
    if (owner && manifestKnown) return {ownerSupports, Source::owner};
    if (remembered && !remembered->empty()) return {*remembered, Source::remembered};
    return {{}, Source::none};
}

std::optional<std::set<std::string>> remembered(std::string_view usbID, const UserDefaults& defaults) {
    auto value = defaults.object(key(usbID));
    if (!value || !value->is_array()) return std::nullopt;
    std::set<std::string> features;
    for (const auto& item : *value) {
        if (!item.is_string()) return std::nullopt;
        features.insert(item.get<std::string>());
    }
    return features;
}

void remember(const std::set<std::string>& features, std::string_view usbID, bool confirmed, UserDefaults& defaults) {
    if (!confirmed && features.empty()) return;
    defaults.setObject(key(usbID), nlohmann::json(std::vector<std::string>(features.begin(), features.end())));
}

std::optional<std::set<std::string>> migrated(const std::optional<std::set<std::string>>& stored,
                                              const std::set<std::string>& derived, bool manifestKnown) {
    if (manifestKnown) return derived;
    if ((!stored || stored->empty()) && !derived.empty()) return derived;
    return std::nullopt;
}

void forget(const std::vector<std::string>& usbIDs, UserDefaults& defaults) {
    for (const auto& id : usbIDs) defaults.remove(key(id));
}

}  // namespace CableFlowFeatures

namespace CableFeatureUpgrade {

bool shouldRestart(bool isFlow, const std::set<std::string>& running, const std::set<std::string>& now,
                   const std::optional<std::set<std::string>>& tried, bool stopping, bool pointerOnMac) {
    if (!isFlow || !pointerOnMac || stopping) return false;
    if (running == now || !std::includes(now.begin(), now.end(), running.begin(), running.end())) return false;
    return !tried || *tried != now;
}

bool settled(double age) { return age >= settleSeconds - 0.05; }

double recheckDelay(double age) { return std::max(0.3, settleSeconds - age); }

void keepIntent(ModeIntents& intents, const std::string& device, int mode, double now) {
    (void)intents.ended(device, mode, SessionCause::peerEnded, true, now);
    intents.attempted(device);
}

}  // namespace CableFeatureUpgrade

std::optional<std::set<std::string>> CableUpgradeLedger::triedSet(const std::string& usbID) const {
    auto found = tried.find(usbID);
    if (found == tried.end()) return std::nullopt;
    return found->second;
}

void CableUpgradeLedger::begin(const std::string& usbID, const std::set<std::string>& features) {
    tried[usbID] = features;
    upgrading.insert(usbID);
}

bool CableUpgradeLedger::ended(const std::string& usbID) {
    if (upgrading.erase(usbID) > 0) return true;
    tried.erase(usbID);
    return false;
}

}  // namespace tandril

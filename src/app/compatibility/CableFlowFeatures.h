#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/compatibility/AppCompatibility.h"

namespace tandril {

class ModeIntents;
class UserDefaults;

// Which Duzu features and cable lanes a session over the USB cable may use: the cable's owner
// (the paired device whose manifest speaks for it), the features derived from that manifest or
// remembered per USB id in the defaults. Pure except where the defaults are named.
namespace CableFlowFeatures {

// Stands for: the cable camera lane may be used.
constexpr std::string_view cameraLane = "camera-lane";

enum class Source { owner, remembered, none };
std::string_view rawValue(Source source);

struct Candidate {
    std::string fingerprint;
    std::string name;
    bool onUSB = false;
    bool ownsOtherCable = false;
    bool operator==(const Candidate&) const = default;
};

// The device-name rules the model match needs (the Android model catalog).
struct ModelCatalog {
    enum class Kind { phone, foldable, tablet };
    // The maker's model code inside a device name, upper-cased, if it holds one.
    std::function<std::optional<std::string>(std::string_view name)> codeIn;
    std::function<Kind(std::string_view name)> kindNamed;
    std::function<Kind(std::string_view code)> kindOf;
    // The Android model catalog's rules.
    static ModelCatalog standard();
};

// "cable-flow-features." followed by the USB id.
std::string key(std::string_view usbID);
// A proven owner wins; otherwise exactly one distinct evidence fingerprint.
std::optional<std::string> owner(const std::optional<std::string>& proven, const std::vector<std::string>& evidence);
bool modelMayMatch(const std::optional<std::string>& cableModel, std::string_view name, const ModelCatalog& catalog);
// The candidates on USB, owning no other cable, whose names may match the cable's model.
std::vector<std::string> evidenceOwners(const std::optional<std::string>& cableModel,
                                        const std::vector<Candidate>& candidates, const ModelCatalog& catalog);

struct Resolved {
    std::set<std::string> features;
    Source source = Source::none;
    bool operator==(const Resolved&) const = default;
};
Resolved resolve(const std::optional<std::string>& owner, bool manifestKnown, const std::set<std::string>& ownerSupports,
                 const std::optional<std::set<std::string>>& remembered);

std::optional<std::set<std::string>> remembered(std::string_view usbID, const UserDefaults& defaults);
// Stores the set sorted; an empty set only when confirmed.
void remember(const std::set<std::string>& features, std::string_view usbID, bool confirmed, UserDefaults& defaults);
std::optional<std::set<std::string>> migrated(const std::optional<std::set<std::string>>& stored,
                                              const std::set<std::string>& derived, bool manifestKnown);
void forget(const std::vector<std::string>& usbIDs, UserDefaults& defaults);

}  // namespace CableFlowFeatures

// When a cable Duzu session that runs with fewer features is restarted with the full set.
namespace CableFeatureUpgrade {

constexpr double settleSeconds = 3.0;

bool shouldRestart(bool isFlow, const std::set<std::string>& running, const std::set<std::string>& now,
                   const std::optional<std::set<std::string>>& tried, bool stopping, bool pointerOnMac);
// At least 2.95 seconds old.
bool settled(double age);
// max(0.3, 3 - age)
double recheckDelay(double age);
// Keeps the device's resume intent after an upgrade stop: the mode ended as "peer-ended" with the
// intent still held, and a resume attempt is marked.
void keepIntent(ModeIntents& intents, const std::string& device, int mode, double now);

}  // namespace CableFeatureUpgrade

// Which feature set an upgrade restart was last begun with, per cable, and which cables are
// being restarted.
struct CableUpgradeLedger {
    std::map<std::string, std::set<std::string>> tried;
    std::set<std::string> upgrading;

    bool isUpgrading(const std::string& usbID) const { return upgrading.contains(usbID); }
    std::optional<std::set<std::string>> triedSet(const std::string& usbID) const;
    void begin(const std::string& usbID, const std::set<std::string>& features);
    void cancel(const std::string& usbID) { upgrading.erase(usbID); }
    // True for the end of an upgrade (the tried set stays); any other end forgets the tried set.
    bool ended(const std::string& usbID);
};

// Whether the pointer is on the Mac rather than on a device.
struct PointerSide {
    bool onMac = true;
    // The Mac was clicked: true when the pointer just came back.
    bool macClicked() {
        bool cameBack = !onMac;
        onMac = true;
        return cameBack;
    }
    // The Duzu helper took the pointer.
    void claimed() { onMac = false; }
};

}  // namespace tandril

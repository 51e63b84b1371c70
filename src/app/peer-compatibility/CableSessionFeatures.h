#pragma once
#include <optional>
#include <set>
#include <string>

#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/CableFlowFeatures.h"
#include "app/sessions/BridgeMode.h"

namespace tandril {

// The phone's features as a mode session on a cable uses them: the features the cable's owner
// offers (and where they were learnt), the features a session puts to use and their end with it,
// the watch of Duzu's pointer side, and a feature upgrade that ended with the session and the
// restart it asks for. A cable is its id. Main queue only.
class CableSessionFeatures {
public:
    struct Features {
        std::optional<std::string> owner;
        std::set<std::string> features;
        CableFlowFeatures::Source source = CableFlowFeatures::Source::none;
        bool has(AppCompatibility::Feature feature) const {
            return features.contains(std::string(AppCompatibility::rawValue(feature)));
        }
    };

    virtual ~CableSessionFeatures() = default;

    virtual Features features(const std::string& id) const = 0;
    // The session on the cable uses `features`; the session's end forgets them and what it
    // authenticated.
    virtual void inUse(const std::string& id, const std::set<std::string>& features) = 0;
    virtual void forgotten(const std::string& id) = 0;
    virtual void watchPointer() = 0;
    // Whether an upgrade of the cable's features ended with this session, and the restart of the
    // device's mode it asks for (the intent kept, an attempt begun).
    virtual bool upgradeEnded(const std::string& id) = 0;
    virtual void upgradeRestarting(const std::string& device, BridgeMode mode) = 0;
};

}  // namespace tandril

#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/sessions/CableLossPolicy.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

class UserDefaults;

// A device's modes paused on the desktop. A pause holds for the device, whichever of its routes it
// was set on: a cable route and a Wi-Fi route of the same phone (by its cable association or its
// account) are the same device. Pauses are kept in the defaults; a change is logged with the route's
// kind and who asked. Main queue only.
class ModePause final : public ModePauses {
public:
    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        std::shared_ptr<UserDefaults> defaults;
        // Cable id -> the phone's local id it was associated with; the cable code keeps it.
        const std::map<std::string, std::string>& cableAssociations;
        // The phone's local id -> its account id.
        std::function<const std::map<std::string, std::string>&()> accounts = []() -> const auto& {
            static const std::map<std::string, std::string> none;
            return none;
        };
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    explicit ModePause(Services services);
    ModePause(const ModePause&) = delete;
    ModePause& operator=(const ModePause&) = delete;

    bool paused(const std::string& route) const override;
    // Pauses or unpauses the route's device; `source` names who asked.
    void set(bool paused, const std::string& route, const std::string& source) override;
    // Whether two routes lead to the same device.
    bool sameDevice(const std::string& a, const std::string& b) const override;
    // The settings were cleared: pauses read again from the defaults.
    void reload();

private:
    Services services_;
    std::unique_ptr<FlowPausePolicy> policy_;
};

}  // namespace tandril

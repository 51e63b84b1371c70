#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "app/sessions/SessionOutcome.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

// What happens when a cable session ends without the Mac asking for it.
namespace CableLossPolicy {

inline constexpr double presenceWait = 2.0;
const std::set<SessionCause>& continuesOverWifi();
const std::set<SessionCause>& cableRefusals();

struct End {
    SessionCause cause;
    bool operator==(const End&) const = default;
};
struct Probe {
    std::string route;
    bool operator==(const Probe&) const = default;
};
struct AsIs {
    bool operator==(const AsIs&) const = default;
};
using Plan = std::variant<End, Probe, AsIs>;

bool awaitsPresence(const SessionEnd& end, bool requestedStop, bool listed);
SessionEnd classify(const SessionEnd& end, bool requestedStop, bool present);
Plan plan(SessionCause cause, bool requestedStop, bool pendingSwitch, int mode, const std::optional<std::string>& wifi,
          bool available, bool handedOver = false);

}  // namespace CableLossPolicy

// When each device's Wi-Fi control link last proved to answer, per control channel.
class LinkProof {
public:
    static constexpr double window = 5.0;
    void proved(const std::string& device, const std::string& link, double at);
    bool fresh(const std::string& device, const std::string& link, double at) const;

private:
    std::map<std::string, std::pair<std::string, double>> proven_;
};

// The paused device modes, kept in the defaults under one identity per physical device.
class FlowPausePolicy {
public:
    using Map = std::map<std::string, std::string>;
    static constexpr const char* storageKey = "device-mode-paused.v1";

    explicit FlowPausePolicy(std::shared_ptr<UserDefaults> defaults = UserDefaults::standard());

    static std::string identity(const std::string& route, const Map& usbToLocal, const Map& localToAccount);
    bool isPaused(const std::string& route, const Map& usbToLocal, const Map& localToAccount) const;
    void setPaused(bool on, const std::string& route, const Map& usbToLocal, const Map& localToAccount);
    const std::set<std::string>& paused() const { return paused_; }

private:
    static std::set<std::string> aliases(const std::string& route, const Map& usbToLocal, const Map& localToAccount);

    std::shared_ptr<UserDefaults> defaults_;
    std::set<std::string> paused_;
};

// Whether a cabled device's request listener should run.
namespace USBListenerDemand {
bool wanted(bool present, bool accessory, bool mediaAllowed, bool quitting, bool cameraActive, bool filesBusy,
            bool stopping);
}

}  // namespace tandril

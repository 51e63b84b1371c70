#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BridgeMode.h"

namespace tandril {

class ModeSession;

// What an area may read of the running mode sessions and their reservations without seeing the
// tables that keep them: the session on a route, the reservation it runs under, every running
// session's mode, the keys of the cable or the Wi-Fi table, the device a route leads to and whether
// a device holds a reservation. A route is a device's identity fingerprint (Wi-Fi) or "usb:" and
// the cable's id. Read only; main queue only.
class SessionLedger {
public:
    virtual ~SessionLedger() = default;

    // The session running on the route; null when none runs there.
    virtual std::shared_ptr<ModeSession> session(const std::string& route) const = 0;
    // The reservation token the route's running session holds; none when none runs there.
    virtual std::optional<std::string> token(const std::string& route) const = 0;
    // Every running session's mode, by route.
    virtual std::map<std::string, BridgeMode> running() const = 0;
    // The keys of one table, in its order: cable ids (`cable`) or Wi-Fi routes.
    virtual std::vector<std::string> keys(bool cable) const = 0;
    // The device a route leads to (its session device key): a cable's proven owner, a phone's
    // account, or the route itself.
    virtual std::string device(const std::string& route) const = 0;
    // Whether a reservation of the device (its session device key) is held.
    virtual bool reserved(const std::string& device) const = 0;
};

}  // namespace tandril

#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/OneSessionPolicy.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// What the switcher asks of the area that runs the sessions: who owns a route now and the other
// routes to the same device, stopping, starting and showing a wait on a route, whether a route may
// start now, whether a Wi-Fi route's control link still answers, a mode carried on over Wi-Fi, the
// switcher's log lines and a mode's name in them. Main queue only.
class ModeSwitcherDelegate {
public:
    using Owner = ModeSwitcherOwner;
    using Reply = std::function<void(SessionCause)>;  // empty: nobody to answer

    virtual ~ModeSwitcherDelegate() = default;

    // The session running on the route, if any, and the routes that lead to the same device.
    virtual std::optional<Owner> owner(const std::string& route) const = 0;
    virtual std::vector<std::string> siblings(const std::string& route) const = 0;
    // The route's session is asked to stop for a switch to `mode`.
    virtual void stop(const std::string& route, int mode) = 0;
    // A switch to `mode` could not start once the old session ended.
    virtual void notStarted(const std::string& route, int mode) = 0;
    // The route shows that `mode` waits for its session to stop.
    virtual void waiting(const std::string& route, int mode) = 0;
    // Starts `mode` on the route; false when nothing got under way.
    virtual bool start(const std::string& route, int mode, bool android, Reply reply) = 0;
    // Whether a mode may start on the route now.
    virtual bool available(const std::string& route) const = 0;
    virtual void record(const std::string& line) = 0;
    virtual std::string modeName(int mode) const = 0;
    // Whether the Wi-Fi route's control link still answers, answered through `completion`.
    virtual void probe(const std::string& wifiRoute, std::function<void(bool)> completion) = 0;
    // The cable route's mode went on over the Wi-Fi route.
    virtual void continued(const std::string& cableRoute, const std::string& wifiRoute, int mode) = 0;
};

}  // namespace tandril

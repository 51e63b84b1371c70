#pragma once
#include <memory>
#include <string>

#include "app/sessions/DeviceSession.h"

namespace tandril {

// What the mode switch and the session starts ask of Duzu's sound over Wi-Fi without seeing its
// area: the sound started beside a Duzu session that connected on a route (over the route's link:
// what it sends on, and the link itself, whose end keeps the sound from reopening), the route's
// sound stopped, and the route's notice of why the sound stays on the phone cleared (a cable
// route's too: both kinds of route keep their notice in the one map). Main queue only.
class NetworkFlowSound {
public:
    struct Link {
        SessionChannel channel;
        std::weak_ptr<const void> held;
    };

    virtual ~NetworkFlowSound() = default;

    // Starts the sound of the Duzu session `flow` on `route` if it has none yet.
    virtual void start(const std::string& route, const Link& link, const std::string& flow) = 0;
    virtual void stopSound(const std::string& route) = 0;
    virtual void clearNotice(const std::string& route) = 0;
};

}  // namespace tandril

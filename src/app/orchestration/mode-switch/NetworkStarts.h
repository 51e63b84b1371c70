#pragma once
#include <functional>
#include <string>

#include "app/sessions/BridgeMode.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// The starts of a mode on a Wi-Fi route as the mode switch asks for them, past its safety gate:
// choosing the route's mode, starting it once the link is proven (a refusal answered through
// `reply`), and whether a start still waits for its link probe. The session starts area answers
// it. Main queue only.
class NetworkStarts {
public:
    using Reply = std::function<void(SessionCause)>;

    virtual ~NetworkStarts() = default;

    virtual void selectAdmitted(const std::string& route, BridgeMode mode) = 0;
    virtual void probeThenEnable(const std::string& route, bool androidRequested, const Reply& reply) = 0;
    virtual bool probing(const std::string& route) const = 0;
};

}  // namespace tandril

#pragma once
#include <optional>
#include <string>

namespace tandril {

// Whether a peer's manifest offers a Duzu feature (by its wire name, "flow-clipboard"...), as the
// session starts ask it without seeing the compatibility exchange. No feature is offered without
// a peer. Main queue only.
class PeerFeatures {
public:
    virtual ~PeerFeatures() = default;

    virtual bool supported(const std::string& feature, const std::optional<std::string>& peer) const = 0;
};

}  // namespace tandril

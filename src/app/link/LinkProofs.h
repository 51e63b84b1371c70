#pragma once
#include <memory>
#include <string>

namespace tandril {

class ControlChannel;

// What is known of a device's link without seeing who keeps it: whether the device's channel (by
// id) answered lately, a proof just made on it, a probe that found the device's link dead, and
// whether the phone on a channel reads typed session outcomes. A device is its identity
// fingerprint. Main queue only.
class LinkProofs {
public:
    virtual ~LinkProofs() = default;

    virtual bool fresh(const std::string& fingerprint, const std::string& channelID) const = 0;
    virtual void proved(const std::string& fingerprint, const std::string& channelID) = 0;
    virtual void dead(const std::string& fingerprint) = 0;
    // None reads outcomes without a channel.
    virtual bool readsOutcomes(const std::shared_ptr<ControlChannel>& channel) const = 0;
};

}  // namespace tandril

#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/crypto/Uuid.h"

namespace tandril {

class ControlChannel;

// Where an area finds a device's control channel without seeing who keeps them: the current
// network channel of each connected device (by identity fingerprint), the cable a channel's link
// runs over, and sending on it. Main
// queue only.
class ChannelDirectory {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;

    virtual ~ChannelDirectory() = default;

    // The device's current channel, over Wi-Fi or a cable's base link; none while it has none.
    virtual ChannelPtr current(const std::string& fingerprint) const = 0;
    // Whether the device has a current channel (it is linked), whether or not a mode runs.
    virtual bool linked(const std::string& fingerprint) const { return current(fingerprint) != nullptr; }
    // The device's current channel when it is a Wi-Fi one; none while the device has none or only
    // a cable's base link.
    virtual ChannelPtr wifi(const std::string& fingerprint) const = 0;
    // The cable device whose base link the channel (by id) runs over; none for a Wi-Fi channel.
    virtual std::optional<std::string> cableOf(const std::string& channelID) const = 0;
    // Whether the device's current channel is a cable's base link, or a Wi-Fi one.
    virtual bool cableLinked(const std::string& fingerprint) const = 0;
    virtual bool wifiLinked(const std::string& fingerprint) const { return wifi(fingerprint) != nullptr; }
    // The fingerprints that have a current channel.
    virtual std::set<std::string> connected() const = 0;
    // The epoch a channel (by id) was admitted under; none for a channel not admitted.
    virtual std::optional<Uuid> epochOf(const std::string& channelID) const = 0;
    // The channels (by id) that announced identity links, and keeping one that did.
    virtual std::set<std::string> identityLinkCapable() const = 0;
    virtual void announceIdentityLinks(const std::string& channelID) = 0;
    // Sends on the device's current channel; false (and nothing sent) when it has none or the
    // channel has stopped writing.
    virtual bool send(const std::string& fingerprint, const nlohmann::json& message) = 0;
};

}  // namespace tandril

#pragma once
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

class ControlChannel;
class ControlServer;

// Where a control server that an area runs hands its channels: the local route's epoch and whether
// an epoch is still the current one, wiring a server's callbacks for an epoch, dropping every
// connection that came in under an epoch, a cable's channel taken as the phone's link, and what a
// channel that carries the phone's link brings. Main queue only.
class ChannelIntake {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;

    virtual ~ChannelIntake() = default;

    virtual Uuid epoch() const = 0;
    virtual bool current(const Uuid& epoch) const = 0;
    virtual void wire(ControlServer& server, const Uuid& epoch) = 0;
    // Every current connection admitted under `epoch` is dropped (a route's server went down).
    virtual void dropEpoch(const Uuid& epoch) = 0;
    // The channel, from the cabled device `cableID`, becomes its phone's link.
    virtual void cableLinkConnected(const ChannelPtr& channel, const std::string& cableID, const Uuid& epoch) = 0;
    virtual void receive(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch) = 0;
    virtual void receiveNotification(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) = 0;
    virtual void disconnected(const ChannelPtr& channel, const Uuid& epoch) = 0;
};

}  // namespace tandril

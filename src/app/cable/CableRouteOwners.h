#pragma once
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

class ControlChannel;
class ControlServer;

// Who takes what a cable session's secure control route brings: the phone's link (a route that
// also carries it is wired for it, and the phone's proof that it owns the cable), and what the
// route's channel carries: compatibility, permissions, chat, notifications, clipboard and the
// cable's files browser, with the channel's end. The cable area declares it; the app answers it.
// Main queue only.
class CableRouteOwners {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;
    using Send = std::function<void(const nlohmann::json&)>;
    virtual ~CableRouteOwners() = default;

    virtual void wireFullLink(ControlServer& server, const std::string& id, const std::string& generation) = 0;
    virtual void rememberProof(const std::string& id, const std::string& fingerprint) = 0;

    virtual void compatibilityConnected(const std::string& fingerprint, const std::string& channelID) = 0;
    virtual void compatibilityDisconnected(const std::string& fingerprint, const std::string& channelID) = 0;
    virtual void receiveCompatibility(const ChannelPtr& channel, const nlohmann::json& value) = 0;
    virtual void receivePermissions(const nlohmann::json& value, const ChannelPtr& channel) = 0;
    virtual void receiveChatCompat(const nlohmann::json& value) = 0;
    virtual void notificationsConnect(const std::string& fingerprint, const Uuid& channel, std::function<bool()> current,
                                      Send send) = 0;
    virtual void notificationsReceive(const Bytes& data, const std::string& fingerprint, const Uuid& channel) = 0;
    virtual void clipboardReceive(const ChannelPtr& channel, const Uuid& uuid, const nlohmann::json& value, Send send,
                                  std::function<bool()> room) = 0;
    // The route's channel ended: the notifications and the clipboard let it go.
    virtual void controlChannelEnded(const std::string& fingerprint, const std::string& channelID) = 0;
    // The cable's files browser: the phone admitted for Files, a response, the route gone.
    virtual void filesAdmitted(const std::string& id, const ChannelPtr& channel) = 0;
    virtual void filesResponse(const std::string& id, const nlohmann::json& value, const ChannelPtr& channel) = 0;
    virtual void filesDisconnected(const std::string& id) = 0;
};

}  // namespace tandril

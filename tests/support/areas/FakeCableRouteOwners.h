#pragma once
// Who takes what a cable session's control route brings, as a test hears it: each hand-over a line
// in the test's log, in order (the channel's fingerprint or the cable's id with it); what the
// clipboard and the notifications are given to send with is kept, the latest of each. Header only.
#include <functional>
#include <string>
#include <vector>

#include "app/cable/CableRouteOwners.h"

namespace tandril::test {

struct FakeCableRouteOwners final : CableRouteOwners {
    std::vector<std::string> heard;
    // What the last connected notifications and the last clipboard message were given.
    std::function<bool()> notificationsCurrent;
    Send notificationsSend;
    Send clipboardSend;
    std::function<bool()> clipboardRoom;

    void wireFullLink(ControlServer&, const std::string& id, const std::string&) override { hear("link " + id); }
    void rememberProof(const std::string& id, const std::string& fingerprint) override {
        hear("proof " + id + " " + fingerprint);
    }
    void compatibilityConnected(const std::string& fingerprint, const std::string&) override {
        hear("compatibility connected " + fingerprint);
    }
    void compatibilityDisconnected(const std::string& fingerprint, const std::string&) override {
        hear("compatibility disconnected " + fingerprint);
    }
    void receiveCompatibility(const ChannelPtr&, const nlohmann::json&) override { hear("compatibility"); }
    void receivePermissions(const nlohmann::json&, const ChannelPtr&) override { hear("permissions"); }
    void receiveChatCompat(const nlohmann::json&) override { hear("chat"); }
    void notificationsConnect(const std::string& fingerprint, const Uuid&, std::function<bool()> current, Send send) override {
        notificationsCurrent = std::move(current);
        notificationsSend = std::move(send);
        hear("notifications connected " + fingerprint);
    }
    void notificationsReceive(const Bytes&, const std::string& fingerprint, const Uuid&) override {
        hear("notification " + fingerprint);
    }
    void clipboardReceive(const ChannelPtr&, const Uuid&, const nlohmann::json&, Send send, std::function<bool()> room) override {
        clipboardSend = std::move(send);
        clipboardRoom = std::move(room);
        hear("clipboard");
    }
    void controlChannelEnded(const std::string& fingerprint, const std::string&) override {
        hear("ended " + fingerprint);
    }
    void filesAdmitted(const std::string& id, const ChannelPtr&) override { hear("files admitted " + id); }
    void filesResponse(const std::string& id, const nlohmann::json&, const ChannelPtr&) override {
        hear("files response " + id);
    }
    void filesDisconnected(const std::string& id) override { hear("files gone " + id); }

private:
    void hear(std::string line) { heard.push_back(std::move(line)); }
};

}  // namespace tandril::test

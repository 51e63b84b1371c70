#pragma once
// Who takes what a cable session's control route brings, as a test hears it: each hand-over a line
// in the test's log, in order (the channel's fingerprint or the cable's id with it); what the
// clipboard and the notifications are given to send with is dropped. Header only.
#include <string>
#include <vector>

#include "app/cable/CableRouteOwners.h"

namespace tandril::test {

struct FakeCableRouteOwners final : CableRouteOwners {
    std::vector<std::string> heard;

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
    void notificationsConnect(const std::string& fingerprint, const Uuid&, std::function<bool()>, Send) override {
        hear("notifications connected " + fingerprint);
    }
    void notificationsReceive(const Bytes&, const std::string& fingerprint, const Uuid&) override {
        hear("notification " + fingerprint);
    }
    void clipboardReceive(const ChannelPtr&, const Uuid&, const nlohmann::json&, Send, std::function<bool()>) override {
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

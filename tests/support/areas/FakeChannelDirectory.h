#pragma once
// The channel directory as a test sets it: a device has the channel the test gives it (none
// unless given; a Wi-Fi one unless the device is named linked over a cable); the devices the test
// names count as linked (or linked over Wi-Fi, or over a cable's base link), and those linked over
// Wi-Fi or a cable, those with a channel and those named connected count as connected, with the
// epochs and identity-link announcements the test sets or the area keeps. What is sent is kept in
// order, and reaches the test's hook too; a send succeeds to a linked device. Header only.
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/link/ChannelDirectory.h"

namespace tandril::test {

struct FakeChannelDirectory final : ChannelDirectory {
    std::set<std::string> linkedIDs;
    std::map<std::string, ChannelPtr> channels;
    std::set<std::string> wifiLinkedIDs;
    std::set<std::string> cableLinkedIDs;
    std::set<std::string> connectedIDs;
    std::map<std::string, Uuid> epochs;  // by channel id
    std::set<std::string> identityLinkChannels;
    std::vector<std::pair<std::string, nlohmann::json>> sent;
    std::function<void(const std::string&, const nlohmann::json&)> onSend;

    ChannelPtr current(const std::string& fingerprint) const override {
        const auto found = channels.find(fingerprint);
        return found == channels.end() ? nullptr : found->second;
    }
    bool linked(const std::string& fingerprint) const override { return linkedIDs.contains(fingerprint); }
    ChannelPtr wifi(const std::string& fingerprint) const override {
        return cableLinkedIDs.contains(fingerprint) ? nullptr : current(fingerprint);
    }
    std::optional<std::string> cableOf(const std::string&) const override { return std::nullopt; }
    bool cableLinked(const std::string& fingerprint) const override { return cableLinkedIDs.contains(fingerprint); }
    bool wifiLinked(const std::string& fingerprint) const override { return wifiLinkedIDs.contains(fingerprint); }
    std::set<std::string> connected() const override {
        auto all = connectedIDs;
        all.insert(wifiLinkedIDs.begin(), wifiLinkedIDs.end());
        all.insert(cableLinkedIDs.begin(), cableLinkedIDs.end());
        for (const auto& [fingerprint, channel] : channels)
            if (channel) all.insert(fingerprint);
        return all;
    }
    std::optional<Uuid> epochOf(const std::string& channelID) const override {
        const auto found = epochs.find(channelID);
        if (found == epochs.end()) return std::nullopt;
        return found->second;
    }
    std::set<std::string> identityLinkCapable() const override { return identityLinkChannels; }
    void announceIdentityLinks(const std::string& channelID) override { identityLinkChannels.insert(channelID); }
    bool send(const std::string& fingerprint, const nlohmann::json& message) override {
        sent.emplace_back(fingerprint, message);
        if (onSend) onSend(fingerprint, message);
        return linkedIDs.contains(fingerprint);
    }
};

}  // namespace tandril::test

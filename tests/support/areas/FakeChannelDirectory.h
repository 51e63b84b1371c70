#pragma once
// The channel directory as a test sets it: a device has the channel the test gives it (none
// unless given; a Wi-Fi one unless the device is named linked over a cable), and the devices the
// test names count as linked over Wi-Fi (or over a cable's base link), and so as connected. Header
// only.
#include <map>
#include <set>

#include "app/link/ChannelDirectory.h"

namespace tandril::test {

struct FakeChannelDirectory final : ChannelDirectory {
    std::map<std::string, ChannelPtr> channels;
    std::set<std::string> wifiLinkedIDs;
    std::set<std::string> cableLinkedIDs;

    ChannelPtr current(const std::string& fingerprint) const override {
        const auto found = channels.find(fingerprint);
        return found == channels.end() ? nullptr : found->second;
    }
    ChannelPtr wifi(const std::string& fingerprint) const override {
        return cableLinkedIDs.contains(fingerprint) ? nullptr : current(fingerprint);
    }
    std::optional<std::string> cableOf(const std::string&) const override { return std::nullopt; }
    bool cableLinked(const std::string& fingerprint) const override { return cableLinkedIDs.contains(fingerprint); }
    bool wifiLinked(const std::string& fingerprint) const override { return wifiLinkedIDs.contains(fingerprint); }
    std::set<std::string> connected() const override {
        auto linked = wifiLinkedIDs;
        linked.insert(cableLinkedIDs.begin(), cableLinkedIDs.end());
        for (const auto& [fingerprint, channel] : channels)
            if (channel) linked.insert(fingerprint);
        return linked;
    }
    bool send(const std::string&, const nlohmann::json&) override { return false; }
};

}  // namespace tandril::test

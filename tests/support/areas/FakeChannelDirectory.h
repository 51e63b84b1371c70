#pragma once
// The channel directory as a test sets it: no device has a channel object, and the devices the test
// names count as linked over Wi-Fi (or over a cable's base link), and so as connected. Header only.
#include <set>

#include "app/link/ChannelDirectory.h"

namespace tandril::test {

struct FakeChannelDirectory final : ChannelDirectory {
    std::set<std::string> wifiLinkedIDs;
    std::set<std::string> cableLinkedIDs;

    ChannelPtr current(const std::string&) const override { return nullptr; }
    ChannelPtr wifi(const std::string&) const override { return nullptr; }
    std::optional<std::string> cableOf(const std::string&) const override { return std::nullopt; }
    bool cableLinked(const std::string& fingerprint) const override { return cableLinkedIDs.contains(fingerprint); }
    bool wifiLinked(const std::string& fingerprint) const override { return wifiLinkedIDs.contains(fingerprint); }
    std::set<std::string> connected() const override {
        auto linked = wifiLinkedIDs;
        linked.insert(cableLinkedIDs.begin(), cableLinkedIDs.end());
        return linked;
    }
    bool send(const std::string&, const nlohmann::json&) override { return false; }
};

}  // namespace tandril::test

#pragma once
// A channel directory in which no device is connected, for the areas whose tests need no channel.
// Header only.
#include "app/link/ChannelDirectory.h"

namespace tandril::test {

struct NoChannels final : ChannelDirectory {
    ChannelPtr current(const std::string&) const override { return nullptr; }
    ChannelPtr wifi(const std::string&) const override { return nullptr; }
    std::optional<std::string> cableOf(const std::string&) const override { return std::nullopt; }
    bool cableLinked(const std::string&) const override { return false; }
    std::set<std::string> connected() const override { return {}; }
    std::optional<Uuid> epochOf(const std::string&) const override { return std::nullopt; }
    std::set<std::string> identityLinkCapable() const override { return {}; }
    void announceIdentityLinks(const std::string&) override {}
    bool send(const std::string&, const nlohmann::json&) override { return false; }
};

}  // namespace tandril::test

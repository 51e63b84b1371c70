#pragma once
// Where a test's control servers hand their channels: one epoch, current unless the test says
// otherwise; the epochs servers were wired for and dropped, and the channels taken as a phone's
// link with their cable, are kept in order. Header only.
#include <string>
#include <vector>

#include "app/link/ChannelIntake.h"

namespace tandril::test {

struct FakeChannelIntake final : ChannelIntake {
    Uuid currentEpoch;
    bool epochCurrent = true;
    std::vector<Uuid> wired;
    std::vector<Uuid> dropped;
    std::vector<ChannelPtr> linkChannels;
    std::vector<std::string> linkCables;

    Uuid epoch() const override { return currentEpoch; }
    bool current(const Uuid& asked) const override { return epochCurrent && asked == currentEpoch; }
    void wire(ControlServer&, const Uuid& asked) override { wired.push_back(asked); }
    void dropEpoch(const Uuid& asked) override { dropped.push_back(asked); }
    void cableLinkConnected(const ChannelPtr& channel, const std::string& cableID, const Uuid&) override {
        linkChannels.push_back(channel);
        linkCables.push_back(cableID);
    }
    void receive(const ChannelPtr&, const nlohmann::json&, const Uuid&) override {}
    void receiveNotification(const ChannelPtr&, const Bytes&, const Uuid&) override {}
    void disconnected(const ChannelPtr&, const Uuid&) override {}
};

}  // namespace tandril::test

#pragma once
// What is known of the devices' links as a test sets it: every link fresh or none (`allFresh`),
// each proof kept as its channel id and each dead link as its device, in order; the channels named
// read session outcomes. Header only.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/link/LinkProofs.h"
#include "control-link/ControlChannel.h"

namespace tandril::test {

struct FakeLinkProofs final : LinkProofs {
    bool allFresh = false;
    std::vector<std::string> proofs;  // channel ids
    std::vector<std::string> deaths;  // devices
    std::set<std::string> outcomeReaders;  // channel ids

    bool fresh(const std::string&, const std::string&) const override { return allFresh; }
    void proved(const std::string&, const std::string& channelID) override { proofs.push_back(channelID); }
    void dead(const std::string& fingerprint) override { deaths.push_back(fingerprint); }
    bool readsOutcomes(const std::shared_ptr<ControlChannel>& channel) const override {
        return channel && outcomeReaders.contains(channel->id());
    }
};

}  // namespace tandril::test

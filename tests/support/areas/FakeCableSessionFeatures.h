#pragma once
// The phone's features on a cable as a mode session's test sets them: the same features for every
// cable, no upgrade ended; the uses kept by cable, pointer watches counted, and each forgetting a
// line in the test's log, if given ("forgotten"). Header only.
#include <map>
#include <string>
#include <vector>

#include "app/peer-compatibility/CableSessionFeatures.h"

namespace tandril::test {

struct FakeCableSessionFeatures final : CableSessionFeatures {
    Features offered;
    std::map<std::string, std::set<std::string>> used;
    int pointerWatches = 0;
    std::vector<std::string>* log = nullptr;

    Features features(const std::string&) const override { return offered; }
    void inUse(const std::string& id, const std::set<std::string>& features) override { used[id] = features; }
    void forgotten(const std::string& id) override {
        used.erase(id);
        if (log) log->push_back("forgotten");
    }
    void watchPointer() override { ++pointerWatches; }
    bool upgradeEnded(const std::string&) override { return false; }
    void upgradeRestarting(const std::string&, BridgeMode) override {}
};

}  // namespace tandril::test

#pragma once
// Duzu's sound over Wi-Fi as a test hears it: each start kept ("<route> <flow>"), each stop kept
// and heard as a line ("sound <route>"), each route whose notice was cleared kept. Header only.
#include <functional>
#include <string>
#include <vector>

#include "app/orchestration/wifi-flow-sound/NetworkFlowSound.h"

namespace tandril::test {

struct FakeNetworkFlowSound final : NetworkFlowSound {
    std::function<void(const std::string& line)> heard;
    std::vector<std::string> started, stopped, cleared;

    void start(const std::string& route, const Link&, const std::string& flow) override {
        started.push_back(route + " " + flow);
    }
    void stopSound(const std::string& route) override {
        stopped.push_back(route);
        if (heard) heard("sound " + route);
    }
    void clearNotice(const std::string& route) override { cleared.push_back(route); }
};

}  // namespace tandril::test

#pragma once
// The Wi-Fi starts as a test hears them: each choice kept by route, each act a line ("select
// <route> <mode>", "enable <route> android|menu") heard by `heard`, a start also by `onEnable`; the
// routes named probing wait for their probe. Header only.
#include <functional>
#include <map>
#include <set>
#include <string>

#include "app/orchestration/mode-switch/NetworkStarts.h"

namespace tandril::test {

struct FakeNetworkStarts final : NetworkStarts {
    std::map<std::string, BridgeMode> selected;
    std::set<std::string> probingRoutes;
    std::function<void(const std::string& line)> heard;
    std::function<void(const std::string& route, bool androidRequested, const Reply& reply)> onEnable;

    void selectAdmitted(const std::string& route, BridgeMode mode) override {
        selected[route] = mode;
        if (heard) heard("select " + route + " " + title(mode));
    }
    void probeThenEnable(const std::string& route, bool androidRequested, const Reply& reply) override {
        if (heard) heard("enable " + route + (androidRequested ? " android" : " menu"));
        if (onEnable) onEnable(route, androidRequested, reply);
    }
    bool probing(const std::string& route) const override { return probingRoutes.contains(route); }
};

}  // namespace tandril::test

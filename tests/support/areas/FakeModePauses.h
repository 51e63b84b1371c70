#pragma once
// The mode pauses as a test sets them: the routes paused (or every route), each change heard by
// `heard` when set, and two routes one device when `same` says so (else only a route itself).
// Header only.
#include <functional>
#include <set>
#include <string>

#include "app/orchestration/mode-pause/ModePauses.h"

namespace tandril::test {

struct FakeModePauses final : ModePauses {
    std::set<std::string> pausedRoutes;
    bool everyRoute = false;
    std::function<void(bool paused, const std::string& route, const std::string& source)> heard;
    std::function<bool(const std::string& a, const std::string& b)> same;

    bool paused(const std::string& route) const override { return everyRoute || pausedRoutes.contains(route); }
    void set(bool paused, const std::string& route, const std::string& source) override {
        if (heard) heard(paused, route, source);
    }
    bool sameDevice(const std::string& a, const std::string& b) const override { return same ? same(a, b) : a == b; }
};

}  // namespace tandril::test

#pragma once
// Resume as a test sets it: no route in an attempt unless `attemptingAll` or the route is named;
// each end kept as "<route> <mode> <cause>". Header only.
#include <set>
#include <string>
#include <vector>

#include "app/orchestration/mode-switch/ResumeAttempts.h"

namespace tandril::test {

struct FakeResumeAttempts final : ResumeAttempts {
    bool attemptingAll = false;
    std::set<std::string> attemptingRoutes;
    std::vector<std::string> ends;

    bool attempting(const std::string& route) const override {
        return attemptingAll || attemptingRoutes.contains(route);
    }
    void ended(const std::string& route, int mode, SessionCause cause) override {
        ends.push_back(route + " " + std::to_string(mode) + " " + std::string(cause.rawValue()));
    }
};

}  // namespace tandril::test

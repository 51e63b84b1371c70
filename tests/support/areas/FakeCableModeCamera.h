#pragma once
// The camera as a mode session on a cable asks it, set by a test: it holds no cable, has no network
// route, is offered no lane and does not move unless set; a move keeps the start that waits for the
// cable; each act goes to the test's log, if given, as one line. Header only.
#include <string>
#include <vector>

#include "app/camera/area/CableModeCamera.h"

namespace tandril::test {

struct FakeCableModeCamera final : CableModeCamera {
    bool holdsCable = false, wifiRoute = false, lane = false, moves = false;
    std::function<void()> freed;  // the start waiting for the camera to free the cable
    std::vector<std::string>* log = nullptr;

    bool holds(const std::string&) const override { return holdsCable; }
    bool onWifi(const std::string&) const override { return wifiRoute; }
    bool laneCapable(const std::string&, BridgeMode) const override { return lane; }
    bool makeRoom(const std::string&, bool, std::function<void()> then) override {
        note("camera moves");
        if (moves) freed = std::move(then);
        return moves;
    }
    void laneEnded(const std::string&, bool next) override { note(next ? "camera waits" : "camera lane ended"); }
    void handBack(const std::string&) override { note("hand back camera"); }

private:
    void note(const std::string& line) {
        if (log) log->push_back(line);
    }
};

}  // namespace tandril::test

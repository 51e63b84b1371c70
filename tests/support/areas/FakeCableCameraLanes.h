#pragma once
// The phone camera as the cable's base link sees it in a test: the revision and availability the
// test sets, a hook for the lane a run's route is offered, and the lanes ended and the cameras that
// took a run of their own, in order. Header only.
#include <functional>
#include <vector>

#include "app/cable/CableCameraLanes.h"

namespace tandril::test {

struct FakeCableCameraLanes final : CableCameraLanes {
    std::int64_t cameraRevision = 0;
    bool available = false;
    bool exists = false;
    std::function<std::shared_ptr<CameraLaneHandle>(const std::string& id, USBMuxControlRoute& route)> onOpen;
    std::vector<std::string> ended;
    std::vector<std::string> waitingRuns;

    std::int64_t revision(const std::string&) const override { return cameraRevision; }
    bool virtualCameraAvailable() const override { return available; }
    std::shared_ptr<CameraLaneHandle> openLane(const std::string& id, USBMuxControlRoute& route) override {
        return onOpen ? onOpen(id, route) : nullptr;
    }
    void laneEnded(const std::string& id, const std::shared_ptr<CameraLaneHandle>&) override { ended.push_back(id); }
    bool cableCameraExists() const override { return exists; }
    void startWaiting(const std::string& id) override { waitingRuns.push_back(id); }
};

}  // namespace tandril::test

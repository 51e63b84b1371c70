#pragma once
#include <memory>

#include "app/camera/area/CameraRuns.h"
#include "app/camera/lane/UsbCameraLane.h"

namespace tandril {

// A cable run's camera lane as the camera area keeps it; the session on the lane takes `lane()`.
class UsbCameraLaneHandle final : public CameraLaneHandle {
public:
    explicit UsbCameraLaneHandle(std::shared_ptr<UsbCameraLane> lane) : lane_(std::move(lane)) {}
    bool isReady() const override { return lane_->isReady(); }
    void close() override { lane_->close(); }
    const std::shared_ptr<UsbCameraLane>& lane() const { return lane_; }

private:
    std::shared_ptr<UsbCameraLane> lane_;
};

}  // namespace tandril

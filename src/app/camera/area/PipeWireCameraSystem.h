#pragma once
#include <memory>
#include <mutex>

#include "app/camera/area/CameraRuns.h"

namespace tandril {

namespace pipewire {
class PipeWireConnection;
}

// The virtual camera as this process sees it on PipeWire: one connection of its own, made on first
// use and again after the server went away, read through the camera discovery. It offers no
// change callback: the area then relies on its periodic checks.
class PipeWireCameraSystem final : public CameraSystem {
public:
    PipeWireCameraSystem();
    ~PipeWireCameraSystem() override;

    bool isPresent() override;
    std::vector<std::uint32_t> deviceIDs() override;
    std::optional<std::uint32_t> findDevice(const std::optional<std::string>& key) override;
    std::optional<int> viewers(std::uint32_t device) override;
    bool publishRoster(const std::vector<CameraRosterEntry>& entries) override;
    std::optional<int> programProcess() override;
    bool watch(std::function<void()>) override { return false; }
    void unwatch() override {}

private:
    pipewire::PipeWireConnection* connection();
    std::unique_ptr<pipewire::PipeWireConnection> connection_;
};

}  // namespace tandril

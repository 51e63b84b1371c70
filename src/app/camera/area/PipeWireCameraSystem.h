#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/camera/area/CameraRuns.h"

namespace tandril {

namespace pipewire {
class PipeWireConnection;
}

// The virtual camera as this process sees it on PipeWire: one connection of its own, made on first
// use and again after the server went away, read through the camera discovery. Its watch follows
// the server's registry: a camera device, or a link from one to a consumer, that comes or goes
// calls the change callback on the connection's loop thread.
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
    bool watch(std::function<void()> changed) override;
    void unwatch() override;

private:
    struct Watch;
    pipewire::PipeWireConnection* connection();
    void listen();
    std::unique_ptr<pipewire::PipeWireConnection> connection_;
    // Shared with the connection's listener, which may still run once after it was removed.
    std::shared_ptr<Watch> watch_;
    std::optional<std::size_t> listener_;
};

}  // namespace tandril

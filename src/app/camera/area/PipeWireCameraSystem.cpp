#include "app/camera/area/PipeWireCameraSystem.h"

#include <variant>

#include "app/camera/receive/CameraDiscovery.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace tandril {

PipeWireCameraSystem::PipeWireCameraSystem() = default;
PipeWireCameraSystem::~PipeWireCameraSystem() = default;

pipewire::PipeWireConnection* PipeWireCameraSystem::connection() {
    if (connection_ && !connection_->connected()) connection_.reset();
    if (!connection_) connection_ = pipewire::PipeWireConnection::connect("Tandril camera");
    return connection_.get();
}

bool PipeWireCameraSystem::isPresent() {
    const auto* pw = connection();
    return pw && CameraDiscovery::isPresent(*pw);
}

std::vector<std::uint32_t> PipeWireCameraSystem::deviceIDs() {
    const auto* pw = connection();
    return pw ? CameraDiscovery::tandrilDeviceIDs(*pw) : std::vector<std::uint32_t>{};
}

std::optional<std::uint32_t> PipeWireCameraSystem::findDevice(const std::optional<std::string>& key) {
    const auto* pw = connection();
    if (!pw) return std::nullopt;
    const auto found = CameraDiscovery::findSink(*pw, key);
    if (const auto* endpoint = std::get_if<CameraSinkEndpoint>(&found)) return endpoint->device;
    return std::nullopt;
}

std::optional<int> PipeWireCameraSystem::viewers(std::uint32_t device) {
    const auto* pw = connection();
    return pw ? CameraDiscovery::viewers(*pw, device) : std::nullopt;
}

bool PipeWireCameraSystem::publishRoster(const std::vector<CameraRosterEntry>& entries) {
    auto* pw = connection();
    return pw && CameraDiscovery::publishRoster(*pw, entries);
}

std::optional<int> PipeWireCameraSystem::programProcess() {
    const auto* pw = connection();
    return pw ? CameraDiscovery::programProcess(*pw) : std::nullopt;
}

}  // namespace tandril

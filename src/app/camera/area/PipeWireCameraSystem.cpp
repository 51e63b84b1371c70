#include "app/camera/area/PipeWireCameraSystem.h"

#include <utility>
#include <variant>
#include <vector>

#include "app/camera/receive/CameraDiscovery.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace tandril {

// What the watch compares: each camera device with the number of links from it to consumers.
// The registry changes for every node and link of the graph; only a change here is reported.
struct PipeWireCameraSystem::Watch {
    std::mutex lock;
    std::function<void()> changed;
    std::optional<std::vector<std::pair<std::uint32_t, int>>> seen;
};

PipeWireCameraSystem::PipeWireCameraSystem() = default;

PipeWireCameraSystem::~PipeWireCameraSystem() { unwatch(); }

pipewire::PipeWireConnection* PipeWireCameraSystem::connection() {
    if (connection_ && !connection_->connected()) {
        listener_.reset();
        connection_.reset();
    }
    if (!connection_) {
        connection_ = pipewire::PipeWireConnection::connect("Tandril camera");
        if (connection_ && watch_) listen();
    }
    return connection_.get();
}

void PipeWireCameraSystem::listen() {
    std::weak_ptr<Watch> weak = watch_;
    const pipewire::PipeWireConnection* pw = connection_.get();
    listener_ = connection_->addListener([weak, pw] {
        // The loop thread: the connection lives while its loop runs.
        const auto watch = weak.lock();
        if (!watch) return;
        std::vector<std::pair<std::uint32_t, int>> now;
        for (const auto device : CameraDiscovery::tandrilDeviceIDs(*pw))
            now.emplace_back(device, CameraDiscovery::viewers(*pw, device).value_or(0));
        // Called under the lock, so that unwatch() returns only once no call is under way.
        std::lock_guard guard(watch->lock);
        if (watch->seen == now) return;
        watch->seen = std::move(now);
        if (watch->changed) watch->changed();
    });
}

bool PipeWireCameraSystem::watch(std::function<void()> changed) {
    unwatch();
    watch_ = std::make_shared<Watch>();
    watch_->changed = std::move(changed);
    if (!connection()) return false;
    if (!listener_) listen();
    return true;
}

void PipeWireCameraSystem::unwatch() {
    if (watch_) {
        std::lock_guard guard(watch_->lock);
        watch_->changed = nullptr;
    }
    watch_.reset();
    if (listener_ && connection_) connection_->removeListener(*listener_);
    listener_.reset();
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

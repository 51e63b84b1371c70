#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/camera/area/CameraRuns.h"
#include "platform/dispatch/Clock.h"

namespace tandril {

namespace pipewire {
class PipeWireConnection;
}

// The virtual camera as this process sees it on PipeWire: one connection of its own, read through
// the camera discovery. Connecting and tearing a connection down can block for long (a server that
// does not answer, a loop thread slow to join), so both run on a thread of the system's own, never
// on the caller's: a call that finds no connection asks for one and answers as if no server were
// there; a server that is missing is tried again after a pause that doubles up to `longestPause`.
// Its watch follows the server's registry: a camera device, or a link from one to a consumer, that
// comes or goes calls the change callback on the connection's loop thread, and a connection newly
// made calls it on the connecting thread.
class PipeWireCameraSystem final : public CameraSystem {
public:
    static constexpr Seconds firstPause = 1;
    static constexpr Seconds longestPause = 30;
    static constexpr const char* threadName = "pw-camera-link";

    PipeWireCameraSystem();
    // Waits for the connecting thread, which then lets the connection go.
    ~PipeWireCameraSystem() override;
    PipeWireCameraSystem(const PipeWireCameraSystem&) = delete;
    PipeWireCameraSystem& operator=(const PipeWireCameraSystem&) = delete;

    bool isPresent() override;
    std::vector<std::uint32_t> deviceIDs() override;
    std::optional<std::uint32_t> findDevice(const std::optional<std::string>& key) override;
    std::optional<int> viewers(std::uint32_t device) override;
    bool publishRoster(const std::vector<CameraRosterEntry>& entries) override;
    std::optional<int> programProcess() override;
    bool watch(std::function<void()> changed) override;
    void unwatch() override;
    // A new connection at once, whatever the pause a missing server had earned.
    void renew() override;

    // Connection attempts made so far (each on the connecting thread).
    int attempts() const;

private:
    struct Watch;
    struct Connector;
    // The connection as last made, or nothing (a connection then asked for); never blocks.
    pipewire::PipeWireConnection* connection();
    void listen(pipewire::PipeWireConnection& connection);
    std::unique_ptr<Connector> connector_;
    // Shared with the connection's listener, which may still run once after it was removed.
    std::shared_ptr<Watch> watch_;
    std::optional<std::size_t> listener_;
};

}  // namespace tandril

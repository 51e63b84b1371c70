#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "CameraProducerAuthorization.h"
#include "CameraSample.h"

namespace tandril {

// Where a device's accepted frames go: its source stream, which camera apps read.
class CameraSourceOutput {
public:
    virtual ~CameraSourceOutput() = default;
    virtual void send(const CameraSample& sample, std::uint64_t hostTimeNs) = 0;
};

// The only path from a device's one admitted producer to its source stream: checks every frame,
// refuses times that do not rise within one binding and counts the camera apps reading the device.
class CameraFrameRelay {
public:
    // Throws CameraError 12 when a producer is bound or the identity is no longer valid.
    std::uint64_t begin(std::shared_ptr<const CameraProducerIdentity> identity);
    void end(std::uint64_t epoch);
    // Throws CameraError 10, 11, 13 or 14; a failure changes nothing.
    std::uint64_t forward(const CameraSample& sample, std::uint64_t epoch, const Uuid& clientID);

    void startConsumer();
    void stopConsumer();
    int viewers() const;

    void setOutput(std::weak_ptr<CameraSourceOutput> output);
    // Called with the new count after every start and stop, outside the relay's lock.
    void setOnViewersChanged(std::function<void(int)> handler);

private:
    mutable std::mutex mutex_;
    std::uint64_t epoch_ = 0;
    std::shared_ptr<const CameraProducerIdentity> producer_;
    std::optional<std::uint64_t> lastPTS_;
    int consumers_ = 0;
    std::weak_ptr<CameraSourceOutput> output_;
    std::function<void(int)> onViewersChanged_;
};

}  // namespace tandril

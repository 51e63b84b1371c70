#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CameraFrameOutput.h"
#include "platform/pipewire/PipeWireConnection.h"

struct pw_buffer;

namespace tandril {

// A virtual camera device and its sink, as PipeWire node ids.
struct CameraSinkEndpoint {
    std::uint32_t device = 0;
    std::uint32_t stream = 0;
    bool operator==(const CameraSinkEndpoint&) const = default;
};

// The app's end of the path into the virtual camera: an output stream linked to one device's sink
// node, admitted by the camera program as that device's producer. Its two buffers are the queue:
// with none free a frame is skipped, and when none came back for 2 s the sink counts as stalled.
// One writer per media session, used by that session's receive thread only.
class CameraSinkWriter final : public CameraFrameOutput {
public:
    static constexpr double stalledSinkSeconds = 2.0;
    static constexpr double admissionSeconds = 10.0;

    // Throws CameraWireError: "not a CMIO sink stream", "sink does not belong to camera device",
    // "camera device identity unavailable", "wrong camera device", "CMIO sink queue unavailable",
    // "CMIO producer admission failed".
    CameraSinkWriter(std::shared_ptr<pipewire::PipeWireConnection> connection, CameraSinkEndpoint endpoint,
                     CameraSessionID session, std::optional<std::string> phoneKey);
    ~CameraSinkWriter() override;
    CameraSinkWriter(const CameraSinkWriter&) = delete;
    CameraSinkWriter& operator=(const CameraSinkWriter&) = delete;

    void submit(const CameraSample& sample, const CameraSessionID& session) override;
    // The frame made in the stream's free buffer itself, outside the loop's lock; false when none is
    // free, or when the server took the stream's buffers back while the frame was made.
    bool submitInPlace(const CameraSessionID& session,
                       const std::function<CameraSample(std::uint8_t*)>& render) override;
    void close() override;
    bool closeFailed() const override { return closeFailed_; }
    // Real-time, a step below the connection's data threads, where the system grants it.
    bool raiseFeedingThread() override { return connection_->raiseCallingThread(); }
    int droppedFrames() const { return droppedFrames_; }
    // Whether the server is taking the stream's buffers back and waits, on the loop thread, for
    // the frame being made in one of them; from any thread.
    bool awaitingFrameForServer() const;

    struct Stream;

private:
    // The camera program's answer for this stream's client: admitted, refused, or none yet.
    std::optional<bool> admission();
    // Stamps a filled buffer, queues it and starts the cycle that takes it; under the loop's lock.
    void queue(pw_buffer* buffer, std::size_t size, std::uint64_t time);

    std::shared_ptr<pipewire::PipeWireConnection> connection_;
    CameraSinkEndpoint endpoint_;
    CameraSessionID session_;
    std::unique_ptr<Stream> stream_;
    bool started_ = false;
    bool closeFailed_ = false;
    std::optional<double> fullSince_;
    int droppedFrames_ = 0;
};

}  // namespace tandril

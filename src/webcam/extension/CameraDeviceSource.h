#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/pipewire/PipeWireConnection.h"
#include "webcam/CameraFrameRelay.h"
#include "webcam/CameraLoopbackOutput.h"
#include "webcam/CameraProducerAuthorization.h"

struct pw_buffer;
struct pw_stream;
struct spa_pod;

namespace tandril {

// One virtual camera device on the PipeWire graph: its source node, which camera apps read, and
// its private sink node, which the one admitted producer feeds. Frames go sink → relay → source
// on the connection's data thread, within the producer's graph cycle: each is copied once, from the
// sink's buffer into the source's, and the source's cycle is started at once. Everything else runs
// on the connection's loop thread: construction and destruction hold its lock, `graphChanged` and
// the other stream callbacks are called from it. What the data thread needs of the admission is
// kept under a lock of its own; a feed that fails there is ended on the loop thread.
class CameraDeviceSource : public CameraSourceOutput, public std::enable_shared_from_this<CameraDeviceSource> {
public:
    CameraDeviceSource(pipewire::PipeWireConnection& connection, const Uuid& deviceID, const Uuid& sinkID,
                       std::string cameraName, CameraProducerAuthorization authorization);
    ~CameraDeviceSource() override;
    // Connects both streams; false when PipeWire refuses either.
    bool start();

    const Uuid& deviceID() const { return deviceID_; }
    std::uint32_t sourceNode() const;
    std::uint32_t sinkNode() const;
    CameraFrameRelay& relay() { return relay_; }

    // Re-reads links: who feeds the sink (admission) and who reads the source (viewers).
    void graphChanged();

    // The data thread, from the relay: queues the frame in hand on the source and starts its cycle.
    void send(const CameraSample& sample, std::uint64_t hostTimeNs) override;
    // A loopback video device that gets the same frames as the source stream; set before `start`.
    void setLoopback(std::unique_ptr<CameraLoopbackOutput> loopback) { loopback_ = std::move(loopback); }
    const CameraLoopbackOutput* loopback() const { return loopback_.get(); }

    struct Streams;

private:
    void admit(const pipewire::GraphObject& link);
    // The serial of the client whose node feeds `link`.
    std::optional<std::uint64_t> linkClient(const pipewire::GraphObject& link) const;
    void endFeed(const std::string& why);
    // From the data thread: ends the feed of binding `epoch` on the loop thread, if it is still on.
    void endFeedLater(std::uint64_t epoch, const std::string& why);
    void sinkProcess();
    void takeSinkBuffer(::pw_buffer* buffer);
    void sinkFormat(const ::spa_pod* param);

    pipewire::PipeWireConnection& connection_;
    Uuid deviceID_;
    Uuid sinkID_;
    std::string cameraName_;
    CameraProducerAuthorization authorization_;
    CameraFrameRelay relay_;
    std::unique_ptr<Streams> streams_;

    struct FeedLink {
        std::uint32_t id = 0;
        std::uint64_t serial = 0;
    };
    // The admitted feed: the link into the sink, its client's serial and the relay binding.
    std::optional<FeedLink> feedLink_;
    Uuid feedClient_;
    std::optional<std::uint64_t> feedClientSerial_;
    std::uint64_t feedEpoch_ = 0;
    // Serials of refused links into the sink, each forgotten once its link leaves the graph.
    std::vector<std::uint64_t> refusedLinks_;
    std::vector<std::uint32_t> viewerLinks_;

    // What the data thread reads of the admission and the sink's format, written on the loop thread.
    struct Feed {
        bool admitted = false;
        std::uint64_t epoch = 0;
        Uuid client;
        MediaTime duration;
    };
    std::mutex feedMutex_;
    Feed feed_;

    // The data thread's own.
    bool inSinkProcess_ = false;
    std::optional<std::int64_t> lastTime_;  // the time of the last frame passed on in this feed
    std::uint64_t seenEpoch_ = 0;
    bool noProducerLogged_ = false;
    std::uint64_t forwarded_ = 0;
    std::span<const std::uint8_t> inHand_;  // the sink buffer's frame while the relay passes it on

    std::unique_ptr<CameraLoopbackOutput> loopback_;
};

}  // namespace tandril

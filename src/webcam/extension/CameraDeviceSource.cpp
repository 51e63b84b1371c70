#include "CameraDeviceSource.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/param.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/common/Identifiers.h"
#include "platform/log/Log.h"
#include "platform/pipewire/PipeWireVideo.h"
#include "webcam/CameraContract.h"

namespace tandril {

namespace {

const Logger& deviceLog() {
    static const Logger log(identifiers::appIdentifier() + ".camera", "device");
    return log;
}

}  // namespace

struct CameraDeviceSource::Streams {
    pw_stream* source = nullptr;
    pw_stream* sink = nullptr;
    spa_hook sourceListener{};
    spa_hook sinkListener{};
};

CameraDeviceSource::CameraDeviceSource(pipewire::PipeWireConnection& connection, const Uuid& deviceID,
                                       const Uuid& sinkID, std::string cameraName,
                                       CameraProducerAuthorization authorization)
    : connection_(connection),
      deviceID_(deviceID),
      sinkID_(sinkID),
      cameraName_(std::move(cameraName)),
      authorization_(std::move(authorization)),
      streams_(std::make_unique<Streams>()) {}

CameraDeviceSource::~CameraDeviceSource() {
    if (feedLink_) relay_.end(feedEpoch_);
    for (pw_stream* stream : {streams_->source, streams_->sink}) {
        if (stream) pw_stream_destroy(stream);
    }
}

bool CameraDeviceSource::start() {
    const std::string device = deviceID_.upper();
    pw_properties* sourceProps = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS,
        "Video/Source", PW_KEY_NODE_NAME, device.c_str(), PW_KEY_NODE_DESCRIPTION, cameraName_.c_str(),
        PW_KEY_NODE_NICK, cameraName_.c_str(), "tandril.camera.device", device.c_str(), "tandril.camera.role", "source",
        nullptr);
    const std::string sinkDescription = cameraName_ + " (feed)";
    pw_properties* sinkProps = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_CLASS, "Video/Sink",
        PW_KEY_NODE_NAME, sinkID_.upper().c_str(), PW_KEY_NODE_DESCRIPTION, sinkDescription.c_str(),
        "tandril.camera.device", device.c_str(), "tandril.camera.role", "sink", nullptr);

    streams_->source = pw_stream_new(connection_.core(), device.c_str(), sourceProps);
    streams_->sink = pw_stream_new(connection_.core(), sinkID_.upper().c_str(), sinkProps);
    if (!streams_->source || !streams_->sink) return false;

    // The source's frames are queued by `send`, which starts its cycle itself: it needs no process.
    static const pw_stream_events sourceEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
            if (state != PW_STREAM_STATE_ERROR) return;
            auto* self = static_cast<CameraDeviceSource*>(data);
            deviceLog().error(self->deviceID_.upper() + ": source stream failed: " + (error ? error : "unknown"));
        };
        return events;
    }();
    static const pw_stream_events sinkEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
            if (id == SPA_PARAM_Format) static_cast<CameraDeviceSource*>(data)->sinkFormat(param);
        };
        events.process = [](void* data) { static_cast<CameraDeviceSource*>(data)->sinkProcess(); };
        return events;
    }();
    pw_stream_add_listener(streams_->source, &streams_->sourceListener, &sourceEvents, this);
    pw_stream_add_listener(streams_->sink, &streams_->sinkListener, &sinkEvents, this);

    std::vector<std::uint8_t> storage;
    auto params = pipewire::nv12Params(storage, CameraContract::width, CameraContract::height, 30, 4, 16);
    // Both streams' buffers are handled on the data thread, within the producer's cycle: a frame
    // that waited for the loop thread would wait behind whatever else the machine runs.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(streams_->source, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | flags),
                          const_cast<const spa_pod**>(params.data()), static_cast<std::uint32_t>(params.size())) < 0)
        return false;
    // Two buffers: the producer never gets more than two frames ahead of this device.
    params = pipewire::nv12Params(storage, CameraContract::width, CameraContract::height, 30, 2);
    if (pw_stream_connect(streams_->sink, PW_DIRECTION_INPUT, PW_ID_ANY, flags,
                          const_cast<const spa_pod**>(params.data()), static_cast<std::uint32_t>(params.size())) < 0)
        return false;
    relay_.setOutput(weak_from_this());
    return true;
}

std::uint32_t CameraDeviceSource::sourceNode() const {
    return streams_->source ? pw_stream_get_node_id(streams_->source) : SPA_ID_INVALID;
}

std::uint32_t CameraDeviceSource::sinkNode() const {
    return streams_->sink ? pw_stream_get_node_id(streams_->sink) : SPA_ID_INVALID;
}

void CameraDeviceSource::graphChanged() {
    const std::uint32_t sink = sinkNode(), source = sourceNode();
    std::vector<std::uint32_t> viewers;
    std::optional<pipewire::GraphObject> feed;
    bool feedStillLinked = false;
    std::optional<pipewire::GraphObject> sameClientLink;
    std::vector<std::uint64_t> sinkLinks;
    // Links are told apart by serial: the server hands a gone link's id to the next one.
    for (const auto& link : connection_.objects(pipewire::linkType)) {
        if (source != SPA_ID_INVALID && link.idProp("link.output.node") == source) viewers.push_back(link.id);
        if (sink == SPA_ID_INVALID || link.idProp("link.input.node") != sink) continue;
        const auto serial = link.serial();
        if (!serial) continue;
        sinkLinks.push_back(*serial);
        if (feedLink_ && feedLink_->serial == *serial) {
            feedStillLinked = true;
        } else if (feedLink_ && linkClient(link) == feedClientSerial_) {
            // The session manager may link the admitted producer anew: the same client, the same feed.
            sameClientLink = link;
        } else if (std::find(refusedLinks_.begin(), refusedLinks_.end(), *serial) == refusedLinks_.end() && !feed) {
            feed = link;
        }
    }
    // A refusal holds only as long as its link exists.
    std::erase_if(refusedLinks_, [&](std::uint64_t serial) {
        return std::find(sinkLinks.begin(), sinkLinks.end(), serial) == sinkLinks.end();
    });
    if (feedLink_ && !feedStillLinked && sameClientLink) {
        feedLink_ = FeedLink{sameClientLink->id, *sameClientLink->serial()};
        feedStillLinked = true;
    }
    if (feedLink_ && !feedStillLinked) endFeed("producer link gone");
    if (feed) admit(*feed);

    // Viewers: each link out of the source node is one camera app reading this device.
    for (const auto id : viewers)
        if (std::find(viewerLinks_.begin(), viewerLinks_.end(), id) == viewerLinks_.end()) relay_.startConsumer();
    for (const auto id : viewerLinks_)
        if (std::find(viewers.begin(), viewers.end(), id) == viewers.end()) relay_.stopConsumer();
    viewerLinks_ = std::move(viewers);
}

std::optional<std::uint64_t> CameraDeviceSource::linkClient(const pipewire::GraphObject& link) const {
    const auto outputNode = link.idProp("link.output.node");
    const auto node = outputNode ? connection_.object(*outputNode) : std::nullopt;
    const auto clientID = node ? node->idProp("client.id") : std::nullopt;
    const auto client = clientID ? connection_.object(*clientID) : std::nullopt;
    return client ? client->serial() : std::nullopt;
}

void CameraDeviceSource::admit(const pipewire::GraphObject& link) {
    const auto outputNode = link.idProp("link.output.node");
    const auto node = outputNode ? connection_.object(*outputNode) : std::nullopt;
    const auto clientID = node ? node->idProp("client.id") : std::nullopt;
    const auto client = clientID ? connection_.object(*clientID) : std::nullopt;
    // The answer names the producer's node by serial, so a later producer that is given the same
    // node or client id never reads it as its own.
    const auto answer = [&](bool admitted) {
        if (!node || !node->serial() || !clientID) return;
        connection_.setMetadata(
            sinkNode(), "tandril.camera.producer", "Spa:String:JSON",
            nlohmann::json{{"client", *clientID}, {"node", *node->serial()}, {"admitted", admitted}}.dump());
    };
    const auto refuse = [&](const std::string& why) {
        deviceLog().error(deviceID_.upper() + ": producer refused: " + why);
        refusedLinks_.push_back(*link.serial());
        answer(false);
        connection_.destroy(link.id);
    };
    if (feedLink_) return refuse("Camera producer is unavailable or already owned");
    // The link can be announced before its node and client: decide once they are known.
    if (!client || !client->serial()) return;
    // The server sets the pid of each client from its socket's credentials; a client cannot.
    const auto pid = client->idProp("pipewire.sec.pid");
    if (!pid) return refuse("no client process");
    const Uuid clientUuid = Uuid::random();
    const auto identity = authorization_.authorize(clientUuid, static_cast<pid_t>(*pid));
    if (!identity) return refuse("not the Tandril app");
    try {
        feedEpoch_ = relay_.begin(identity);
    } catch (const CameraError& error) {
        return refuse(error.what());
    }
    feedLink_ = FeedLink{link.id, *link.serial()};
    feedClient_ = clientUuid;
    feedClientSerial_ = client->serial();
    {
        std::lock_guard lock(feedMutex_);
        feed_.admitted = true;
        feed_.epoch = feedEpoch_;
        feed_.client = clientUuid;
    }
    answer(true);
}

void CameraDeviceSource::endFeed(const std::string& why) {
    if (!feedLink_) return;
    deviceLog().notice(deviceID_.upper() + ": producer feed ended: " + why);
    relay_.end(feedEpoch_);
    {
        std::lock_guard lock(feedMutex_);
        feed_.admitted = false;
    }
    const FeedLink link = *feedLink_;
    feedLink_.reset();
    feedClientSerial_.reset();
    // The link is refused while it lasts, so a feed that failed is not taken up again; the
    // producer is admitted afresh on a new link.
    refusedLinks_.push_back(link.serial);
    // A gone link's id may already name the next producer's link.
    const auto current = connection_.object(link.id);
    if (current && current->serial() == link.serial) connection_.destroy(link.id);
    connection_.setMetadata(sinkNode(), "tandril.camera.producer", "", "");
}

void CameraDeviceSource::endFeedLater(std::uint64_t epoch, const std::string& why) {
    struct Ending {
        std::weak_ptr<CameraDeviceSource> device;
        std::uint64_t epoch;
        std::string why;
    };
    auto* ending = new Ending{weak_from_this(), epoch, why};
    // Run on the loop thread with its lock held, where the device is destroyed too: a device gone
    // meanwhile is not touched, nor a feed admitted since.
    pw_loop_invoke(pw_thread_loop_get_loop(connection_.loop()),
                   [](spa_loop*, bool, std::uint32_t, const void* data, std::size_t, void*) -> int {
                       std::unique_ptr<Ending> ending(*static_cast<Ending* const*>(data));
                       const auto device = ending->device.lock();
                       if (device && device->feedLink_ && device->feedEpoch_ == ending->epoch)
                           device->endFeed(ending->why);
                       return 0;
                   },
                   0, &ending, sizeof ending, false, nullptr);
}

void CameraDeviceSource::sinkFormat(const spa_pod* param) {
    const auto format = pipewire::parseVideoFormat(param);
    std::lock_guard lock(feedMutex_);
    feed_.duration = format && format->framerateNum
                         ? MediaTime::make(format->framerateDen, static_cast<std::int32_t>(format->framerateNum))
                         : MediaTime{};
}

void CameraDeviceSource::sinkProcess() {
    // Starting the source's cycle for a frame lets the data loop run the calls queued for it
    // meanwhile, a later call of this one among them: that inner call leaves the sink's buffers
    // to this one, which takes every buffer there is.
    if (inSinkProcess_) return;
    inSinkProcess_ = true;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(streams_->sink)) takeSinkBuffer(buffer);
    inSinkProcess_ = false;
}

void CameraDeviceSource::takeSinkBuffer(pw_buffer* buffer) {
    spa_buffer* spa = buffer->buffer;
    // A graph cycle can hand over a buffer the producer never filled: that is no frame at all.
    if (spa->n_datas >= 1 && spa->datas[0].chunk && spa->datas[0].chunk->size == 0) {
        pw_stream_queue_buffer(streams_->sink, buffer);
        return;
    }
    Feed feed;
    {
        std::lock_guard lock(feedMutex_);
        feed = feed_;
    }
    if (feed.epoch != seenEpoch_) {
        seenEpoch_ = feed.epoch;
        forwarded_ = 0;
        noProducerLogged_ = false;
        lastTime_.reset();
    }
    if (!feed.admitted) {
        pw_stream_queue_buffer(streams_->sink, buffer);
        if (!noProducerLogged_) deviceLog().error(deviceID_.upper() + ": Camera sink has no admitted producer");
        noProducerLogged_ = true;
        return;
    }
    // The sample describes the frame for the relay's checks; its bytes stay in the sink's buffer,
    // which goes back to the producer once the relay has passed them on.
    CameraSample sample;
    if (spa->n_datas == 1 && spa->datas[0].data && spa->datas[0].chunk) {
        const spa_data& data = spa->datas[0];
        const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
        // The frame's time is read once: a driving producer takes its buffers back when its next
        // cycle starts, and may be writing its next frame into this one while it is read here. The
        // time passed over or passed on, and the one kept as the last, are then one and the same.
        const std::optional<std::int64_t> frameTime =
            header ? std::optional(__atomic_load_n(&header->pts, __ATOMIC_RELAXED)) : std::nullopt;
        // A buffer whose frame is no later than the last one passed on holds nothing new for the
        // camera apps: the same buffer handed over again with that frame still in it, the producer
        // not having had it back meanwhile, or a frame the graph handed late, behind a newer one
        // (a producer that starts cycles faster than the graph completes them can have its frames
        // overtake each other). Neither is sent: the frame check would end the feed for it.
        if (frameTime && lastTime_ && *frameTime <= *lastTime_) {
            pw_stream_queue_buffer(streams_->sink, buffer);
            return;
        }
        if (frameTime) lastTime_ = *frameTime;
        sample = CameraSample::frame(nullptr, frameTime ? MediaTime::make(*frameTime, 1'000'000'000) : MediaTime{});
        sample.dataSize = size;
        sample.duration = feed.duration;
        // Anything else than a whole frame of the one format is refused by the frame check.
        if (size != CameraContract::frameBytes) sample.width = 0;
        inHand_ = {static_cast<const std::uint8_t*>(data.data) + offset, size};
    } else {
        sample.hasImage = false;
    }
    try {
        relay_.forward(sample, feed.epoch, feed.client);
        if (++forwarded_ == 1) deviceLog().notice(deviceID_.upper() + ": first frame from the producer");
    } catch (const CameraError& error) {
        endFeedLater(feed.epoch, std::to_string(error.code()) + " " + error.what());
    }
    inHand_ = {};
    pw_stream_queue_buffer(streams_->sink, buffer);
}

void CameraDeviceSource::send(const CameraSample& sample, std::uint64_t hostTimeNs) {
    const std::span<const std::uint8_t> frame =
        sample.pixels ? std::span<const std::uint8_t>(*sample.pixels) : inHand_;
    if (loopback_) loopback_->write(frame);
    pw_buffer* buffer = pw_stream_dequeue_buffer(streams_->source);
    if (!buffer) return;  // every buffer is with the camera apps: this frame is dropped
    spa_buffer* spa = buffer->buffer;
    spa_data& data = spa->datas[0];
    if (data.data && data.maxsize >= frame.size()) {
        std::memcpy(data.data, frame.data(), frame.size());
        data.chunk->offset = 0;
        data.chunk->size = static_cast<std::uint32_t>(frame.size());
        data.chunk->stride = CameraContract::width;
        if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->pts = static_cast<std::int64_t>(hostTimeNs);
            header->flags = 0;
            header->seq = 0;
            header->dts_offset = 0;
        }
    } else {
        data.chunk->size = 0;
    }
    pw_stream_queue_buffer(streams_->source, buffer);
    pw_stream_trigger_process(streams_->source);
}

}  // namespace tandril

#include "CameraSinkWriter.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/pipewire/PipeWireVideo.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraRoster.h"
#include "webcam/CameraWireError.h"

namespace tandril {

struct CameraSinkWriter::Stream {
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::size_t graphListener = 0;
    std::mutex mutex;
    std::condition_variable changed;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    // A buffer taken for a frame that then failed, used for the next one. Under the loop's lock.
    pw_buffer* spare = nullptr;
    // The buffer a frame is being made in, outside the loop's lock, and `rendering` held by the
    // receive thread meanwhile. `generation` moves on whenever the server takes buffers back, so a
    // buffer lent before that is never queued. Both under the loop's lock.
    pw_buffer* lent = nullptr;
    std::uint64_t generation = 0;
    std::mutex rendering;
    std::atomic<bool> awaitingFrame{false};  // remove_buffer waits for `rendering`

    // The spare buffer, else the next free one; null when every buffer is queued.
    pw_buffer* take() {
        if (pw_buffer* buffer = std::exchange(spare, nullptr)) return buffer;
        return pw_stream_dequeue_buffer(stream);
    }

    void notify() {
        { std::lock_guard lock(mutex); }
        changed.notify_all();
    }
};

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

}  // namespace

CameraSinkWriter::CameraSinkWriter(std::shared_ptr<pipewire::PipeWireConnection> connection,
                                   CameraSinkEndpoint endpoint, CameraSessionID session,
                                   std::optional<std::string> phoneKey)
    : connection_(std::move(connection)), endpoint_(endpoint), session_(session), stream_(std::make_unique<Stream>()) {
    const auto sink = connection_->object(endpoint.stream);
    if (!sink || sink->type != pipewire::nodeType || sink->prop("media.class") != "Video/Sink" ||
        sink->prop("tandril.camera.role") != "sink")
        throw CameraWireError("not a CMIO sink stream");
    const auto device = connection_->object(endpoint.device);
    if (!device || device->prop("tandril.camera.role") != "source" ||
        upper(device->prop("tandril.camera.device")) != upper(sink->prop("tandril.camera.device")))
        throw CameraWireError("sink does not belong to camera device");
    const std::string uid = device->prop("node.name");
    if (uid.empty()) throw CameraWireError("camera device identity unavailable");
    if (upper(uid) != CameraRoster::deviceUID(phoneKey).upper()) throw CameraWireError("wrong camera device");

    const std::string target = sink->prop("node.name");
    {
        pipewire::PipeWireConnection::Lock lock(*connection_);
        stream_->stream = pw_stream_new(
            connection_->core(), "Tandril camera feed",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_CLASS,
                              "Stream/Output/Video", PW_KEY_TARGET_OBJECT, target.c_str(), PW_KEY_NODE_DONT_RECONNECT,
                              "true", nullptr));
        if (!stream_->stream) throw CameraWireError("CMIO sink queue unavailable");
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
                auto* self = static_cast<Stream*>(data);
                {
                    std::lock_guard lock(self->mutex);
                    self->state = state;
                }
                self->changed.notify_all();
            };
            // The first frames are made straight in these buffers: their pages are taken now, at
            // setup, rather than by faults in the first frames' time.
            e.add_buffer = [](void*, pw_buffer* buffer) {
                spa_data& data = buffer->buffer->datas[0];
                if (data.data) std::memset(data.data, 0, data.maxsize);
            };
            // The server took the stream's buffers back; a spare one is gone with them. Their
            // memory is unmapped once this returns, so a frame still being made in one is waited
            // for here: only when the stream stops or renegotiates, never on a frame's way out.
            e.remove_buffer = [](void* data, pw_buffer* buffer) {
                auto* self = static_cast<Stream*>(data);
                if (self->lent == buffer) {
                    self->awaitingFrame = true;
                    std::lock_guard made(self->rendering);
                    self->lent = nullptr;
                    self->awaitingFrame = false;
                }
                if (self->spare == buffer) self->spare = nullptr;
                ++self->generation;
            };
            return e;
        }();
        pw_stream_add_listener(stream_->stream, &stream_->listener, &events, stream_.get());
        stream_->graphListener = connection_->addListener([s = stream_.get()] { s->notify(); });
        std::vector<std::uint8_t> storage;
        auto params = pipewire::nv12Params(storage, CameraContract::width, CameraContract::height, 30, 2);
        // The stream has no process of its own: `submit` queues each frame and starts the cycle,
        // which runs on the data thread alone rather than waking the loop thread for nothing.
        const int connected = pw_stream_connect(
            stream_->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_RT_PROCESS),
            params.data(), static_cast<std::uint32_t>(params.size()));
        if (connected < 0) {
            close();
            throw CameraWireError("CMIO sink queue unavailable");
        }
    }
    started_ = true;
    // The camera program admits or refuses this process when the link to its sink appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(admissionSeconds);
    std::unique_lock lock(stream_->mutex);
    while (true) {
        lock.unlock();
        const auto answer = admission();
        lock.lock();
        // Admitted is enough: the stream may still be pausing or starting, and frames queued
        // meanwhile wait in its two buffers or are skipped.
        if (answer == true && stream_->state != PW_STREAM_STATE_ERROR) return;
        if (answer == false || stream_->state == PW_STREAM_STATE_ERROR ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        stream_->changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    lock.unlock();
    close();
    throw CameraWireError("CMIO producer admission failed");
}

std::optional<bool> CameraSinkWriter::admission() {
    std::uint32_t node;
    {
        pipewire::PipeWireConnection::Lock lock(*connection_);
        node = pw_stream_get_node_id(stream_->stream);
    }
    // The answer names the producer node by serial: ids of gone nodes and clients are reused, so
    // an earlier session's answer could otherwise pass for this one's.
    const auto self = connection_->object(node);
    const auto serial = self ? self->serial() : std::nullopt;
    const auto answer = connection_->metadata(endpoint_.stream, "tandril.camera.producer");
    if (!serial || !answer) return std::nullopt;
    const auto json = nlohmann::json::parse(*answer, nullptr, false);
    if (!json.is_object() || !json.contains("node") || !json["node"].is_number_unsigned() ||
        json["node"].get<std::uint64_t>() != *serial)
        return std::nullopt;
    return json.value("admitted", false);
}

CameraSinkWriter::~CameraSinkWriter() { close(); }

void CameraSinkWriter::submit(const CameraSample& sample, const CameraSessionID& session) {
    if (session != session_ || !started_ || !stream_->stream) throw CameraWireError("stale CMIO producer session");
    const std::uint64_t time = CameraSampleValidation::validate(sample, hostClockNow());
    pipewire::PipeWireConnection::Lock lock(*connection_);
    pw_buffer* buffer = stream_->take();
    if (buffer) {
        fullSince_.reset();
        spa_data& data = buffer->buffer->datas[0];
        const std::size_t size = sample.pixels ? sample.pixels->size() : 0;
        if (!data.data || data.maxsize < size || size == 0) {
            pw_stream_queue_buffer(stream_->stream, buffer);
            throw CameraWireError("CMIO sink enqueue failed");
        }
        std::memcpy(data.data, sample.pixels->data(), size);
        queue(buffer, size, time);
        return;
    }
    const double now = hostClockNow().seconds();
    if (!fullSince_) fullSince_ = now;
    const double held = now - *fullSince_;
    if (held < stalledSinkSeconds) {
        ++droppedFrames_;
        if ((droppedFrames_ == 1 || droppedFrames_ % 30 == 0) && CameraReceiverLog::record())
            CameraReceiverLog::record()("sink full: skipped " + std::to_string(droppedFrames_) + " frames");
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", held);
    throw CameraWireError(std::string("CMIO sink stalled ") + seconds + " s (" + std::to_string(droppedFrames_) +
                          " frames skipped)");
}

bool CameraSinkWriter::awaitingFrameForServer() const { return stream_->awaitingFrame; }

bool CameraSinkWriter::submitInPlace(const CameraSessionID& session,
                                     const std::function<CameraSample(std::uint8_t*)>& render) {
    if (session != session_ || !started_ || !stream_->stream) throw CameraWireError("stale CMIO producer session");
    // The loop's lock is held to take the buffer and to queue it, not while the frame is made: the
    // loop thread and the camera app's side of the graph wait on it. The buffer is ours meanwhile,
    // unless the server takes the stream's buffers back, which waits for the frame (see
    // `remove_buffer`) and leaves it stale.
    pw_buffer* buffer = nullptr;
    std::uint8_t* memory = nullptr;
    std::uint64_t generation = 0;
    std::unique_lock rendering(stream_->rendering, std::defer_lock);
    {
        pipewire::PipeWireConnection::Lock lock(*connection_);
        buffer = stream_->take();
        if (!buffer) return false;
        // Kept for the next frame until this one is queued: a frame that fails leaves it unused.
        stream_->spare = buffer;
        const spa_data& data = buffer->buffer->datas[0];
        if (!data.data || data.maxsize < CameraContract::frameBytes) return false;
        memory = static_cast<std::uint8_t*>(data.data);
        stream_->spare = nullptr;
        stream_->lent = buffer;
        generation = stream_->generation;
        rendering.lock();
    }
    std::exception_ptr failure;
    std::uint64_t time = 0;
    try {
        const CameraSample sample = render(memory);
        time = CameraSampleValidation::validate(sample, hostClockNow());
    } catch (...) {
        failure = std::current_exception();
    }
    rendering.unlock();
    pipewire::PipeWireConnection::Lock lock(*connection_);
    const bool current = stream_->stream && stream_->lent == buffer && stream_->generation == generation;
    stream_->lent = nullptr;
    if (current && failure) stream_->spare = buffer;
    if (failure) std::rethrow_exception(failure);
    // The server took the buffers back while the frame was made: it is queued nowhere.
    if (!current) return false;
    fullSince_.reset();
    queue(buffer, CameraContract::frameBytes, time);
    return true;
}

void CameraSinkWriter::queue(pw_buffer* buffer, std::size_t size, std::uint64_t time) {
    spa_data& data = buffer->buffer->datas[0];
    data.chunk->offset = 0;
    data.chunk->size = static_cast<std::uint32_t>(size);
    data.chunk->stride = CameraContract::width;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        // Each field is written once: the sink may still be reading this buffer's last frame, and
        // must never see a time that is neither that frame's nor this one's.
        header->flags = 0;
        header->offset = 0;
        __atomic_store_n(&header->pts, static_cast<std::int64_t>(time), __ATOMIC_RELAXED);
        header->dts_offset = 0;
        header->seq = 0;
    }
    if (pw_stream_queue_buffer(stream_->stream, buffer) < 0) throw CameraWireError("CMIO sink enqueue failed");
    pw_stream_trigger_process(stream_->stream);
}

void CameraSinkWriter::close() {
    if (!stream_->stream) return;
    pipewire::PipeWireConnection::Lock lock(*connection_);
    if (started_ && pw_stream_disconnect(stream_->stream) < 0) closeFailed_ = true;
    started_ = false;
    connection_->removeListener(stream_->graphListener);
    spa_hook_remove(&stream_->listener);
    pw_stream_destroy(stream_->stream);
    stream_->stream = nullptr;
    stream_->spare = nullptr;
}

}  // namespace tandril

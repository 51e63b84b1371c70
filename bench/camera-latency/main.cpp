// Latency of one camera picture from the phone to a camera app: the device double's H.264 access
// unit, sealed on a cable camera lane, read and opened by the camera record channel, decoded and
// converted by the receive pipeline, queued on the camera program's sink and relayed by it to its
// camera node, timed from the record's write to the buffer a consumer of that node takes. Each
// picture carries its number in ten black or white columns, so every buffer is matched to its
// picture. The phone sends at 30 pictures a second. Beside it, in the same run and on the same
// private PipeWire server, the limit: the same pictures, as frames already in the camera's NV12
// format, from a plain producer stream to a plain consumer, timed from the queue to the take, plus
// the time libavcodec alone takes to decode that picture's access unit (the plain pair carries
// pictures already decoded; the camera cannot). The limit is the same through the two hops the
// virtual camera needs (the app feeds the camera program's sink, which feeds its camera node): a
// plain producer, a plain relay on a loop thread of its own and a second plain producer, plus the
// decode, timed at the phone's pace. The plain streams' connections have real-time data threads
// and the decode is timed on a real-time thread, as the camera session's and the camera program's
// are; the phone's sender, the plain senders and the camera app's takers are raised the same way, as
// they are not what is measured. So on a loaded machine the limit and ours wait for a core alike.
// The two take turns over three rounds. p50 and p99 of each, over all rounds; the last line
// compares the p99s with the limit.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/camera/receive/CameraDiscovery.h"
#include "app/camera/session/UsbCameraSession.h"
#include "app/usb/CableTransportRecords.h"
#include "mirror/media/H264PlaneDecoder.h"
#include "platform/media/AnnexB.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/pipewire/PipeWireVideo.h"
#include "platform/process/ChildProcess.h"
#include "support/Percentiles.h"
#include "support/Wait.h"
#include "support/camera/DefaultSink.h"
#include "support/camera/CameraPhone.h"
#include "support/media/PhoneCameraStream.h"
#include "support/pipewire/CameraProgram.h"
#include "support/pipewire/PipeWireSession.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraProducerAuthorization.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int pictures = 300;
constexpr int rounds = 3;
constexpr int columns = 10;  // 2^10 numbers
constexpr int width = static_cast<int>(CameraContract::width), height = static_cast<int>(CameraContract::height);
const Steady::time_point epoch = Steady::now();

double now() { return std::chrono::duration<double, std::milli>(Steady::now() - epoch).count(); }

bool bit(int picture, int x) { return (picture >> (x * columns / width)) & 1; }

// The picture's number back from the luma of an NV12 frame: the middle row of each column.
int number(const std::uint8_t* luma, std::size_t stride) {
    int n = 0;
    for (int c = 0; c < columns; ++c)
        if (luma[stride * (height / 2) + static_cast<std::size_t>(c * width / columns + width / columns / 2)] > 128)
            n |= 1 << c;
    return n;
}

// When each picture was sent and first taken; any thread.
struct Times {
    std::mutex lock;
    std::vector<std::optional<double>> sent = std::vector<std::optional<double>>(pictures);
    std::vector<std::optional<double>> taken = std::vector<std::optional<double>>(pictures);
    void send(int i) {
        std::lock_guard hold(lock);
        sent[std::size_t(i)] = now();
    }
    void take(int i) {
        std::lock_guard hold(lock);
        if (i >= 0 && i < pictures && !taken[std::size_t(i)]) taken[std::size_t(i)] = now();
    }
    int count() {
        std::lock_guard hold(lock);
        int n = 0;
        for (const auto& t : taken) n += t.has_value();
        return n;
    }
    // Each picture that came through, with `extra[i]` milliseconds added to picture i.
    std::vector<double> latencies(const std::vector<double>& extra = {}) {
        std::lock_guard hold(lock);
        std::vector<double> out;
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (sent[i] && taken[i]) out.push_back(*taken[i] - *sent[i] + (i < extra.size() ? extra[i] : 0.0));
        return out;
    }
};

// A plain PipeWire stream on `connection`: a consumer of the node named `target` that notes each
// buffer's picture number, or a producer node named `name`.
class Stream {
public:
    static std::unique_ptr<Stream> consumer(pipewire::PipeWireConnection& connection, const std::string& target,
                                            Times& times) {
        std::unique_ptr<Stream> s(new Stream(connection));
        s->times_ = &times;
        pipewire::PipeWireConnection::Lock lock(connection);
        s->stream_ = pw_stream_new(connection.core(), "bench camera app",
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                     PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, target.c_str(),
                                                     nullptr));
        s->connect(PW_DIRECTION_INPUT, static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_RT_PROCESS), 4, 16);
        return s;
    }
    static std::unique_ptr<Stream> producer(pipewire::PipeWireConnection& connection, const std::string& name) {
        std::unique_ptr<Stream> s(new Stream(connection));
        pipewire::PipeWireConnection::Lock lock(connection);
        s->stream_ = pw_stream_new(connection.core(), "bench plain producer",
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                     PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                                     PW_KEY_NODE_NAME, name.c_str(), nullptr));
        s->connect(PW_DIRECTION_OUTPUT, PW_STREAM_FLAG_DRIVER, 2, 0);
        return s;
    }
    ~Stream() {
        pipewire::PipeWireConnection::Lock lock(connection_);
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
    }
    bool streaming() {
        pipewire::PipeWireConnection::Lock lock(connection_);
        return pw_stream_get_state(stream_, nullptr) == PW_STREAM_STATE_STREAMING;
    }
    // The node is on the graph, so a stream that names it as its target finds it.
    bool published() {
        pipewire::PipeWireConnection::Lock lock(connection_);
        const std::uint32_t node = pw_stream_get_node_id(stream_);
        return node != SPA_ID_INVALID && connection_.object(node).has_value();
    }
    // A sink node named `name` that passes each buffer's frame on to `to`, a producer, as the camera
    // program's relay passes its sink's frames to its camera node.
    static std::unique_ptr<Stream> relay(pipewire::PipeWireConnection& connection, const std::string& name,
                                         Stream& to) {
        std::unique_ptr<Stream> s(new Stream(connection));
        s->forward_ = &to;
        pipewire::PipeWireConnection::Lock lock(connection);
        s->stream_ = pw_stream_new(connection.core(), "bench plain relay",
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                     PW_KEY_MEDIA_CLASS, "Video/Sink", PW_KEY_NODE_NAME, name.c_str(),
                                                     nullptr));
        s->connect(PW_DIRECTION_INPUT, PW_STREAM_FLAG_RT_PROCESS, 2, 0);
        return s;
    }
    // A producer linked to the sink node named `target`, as the app's sink writer is.
    static std::unique_ptr<Stream> feed(pipewire::PipeWireConnection& connection, const std::string& target) {
        std::unique_ptr<Stream> s(new Stream(connection));
        pipewire::PipeWireConnection::Lock lock(connection);
        s->stream_ = pw_stream_new(connection.core(), "bench plain feed",
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                     PW_KEY_MEDIA_CLASS, "Stream/Output/Video", PW_KEY_TARGET_OBJECT,
                                                     target.c_str(), nullptr));
        s->connect(PW_DIRECTION_OUTPUT, static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DRIVER), 2, 0);
        return s;
    }
    // Queues one frame as the camera's sink writer does; false when no buffer is free.
    bool submit(const std::vector<std::uint8_t>& frame) { return submit(frame.data(), frame.size()); }
    bool submit(const std::uint8_t* bytes, std::size_t size) {
        pipewire::PipeWireConnection::Lock lock(connection_);
        return queue(bytes, size);
    }
    // The same from a data thread's process, which holds no loop lock (as the camera program's
    // relay does it).
    bool queue(const std::uint8_t* bytes, std::size_t size) {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (!buffer) return false;
        spa_data& data = buffer->buffer->datas[0];
        if (!data.data || data.maxsize < size) {
            pw_stream_queue_buffer(stream_, buffer);
            return false;
        }
        std::memcpy(data.data, bytes, size);
        data.chunk->offset = 0;
        data.chunk->size = static_cast<std::uint32_t>(size);
        data.chunk->stride = width;
        pw_stream_queue_buffer(stream_, buffer);
        pw_stream_trigger_process(stream_);
        return true;
    }

private:
    explicit Stream(pipewire::PipeWireConnection& connection) : connection_(connection) {}

    void connect(pw_direction direction, pw_stream_flags flag, std::uint32_t buffers, std::uint32_t maxBuffers) {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = [](void* data) { static_cast<Stream*>(data)->process(); };
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);
        std::vector<std::uint8_t> storage;
        auto params = pipewire::nv12Params(storage, width, height, 30, buffers, maxBuffers);
        pw_stream_connect(stream_, direction, PW_ID_ANY,
                          static_cast<pw_stream_flags>(flag | PW_STREAM_FLAG_MAP_BUFFERS), params.data(),
                          static_cast<std::uint32_t>(params.size()));
    }

    // The data thread, for a consumer or a relay.
    void process() {
        if (!times_ && !forward_) return;
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (!buffer) return;
        const spa_data& data = buffer->buffer->datas[0];
        if (forward_) {
            if (data.data && data.chunk && data.chunk->size > 0)
                forward_->queue(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset, data.chunk->size);
            pw_stream_queue_buffer(stream_, buffer);
            return;
        }
        if (data.data && data.chunk && data.chunk->size >= std::size_t(width) * height) {
            const std::size_t stride = data.chunk->stride > 0 ? std::size_t(data.chunk->stride) : std::size_t(width);
            times_->take(number(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset, stride));
        }
        pw_stream_queue_buffer(stream_, buffer);
    }

    pipewire::PipeWireConnection& connection_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    Times* times_ = nullptr;
    Stream* forward_ = nullptr;
};

// The same pictures as NV12 frames of the camera's format: white or black columns, grey chroma.
std::vector<std::uint8_t> frame(int picture) {
    std::vector<std::uint8_t> out(CameraContract::frameBytes, 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[std::size_t(y) * width + std::size_t(x)] = bit(picture, x) ? 235 : 16;
    return out;
}

// Runs `send` on a thread of its own, raised as the camera's media threads are.
void sendRaised(pipewire::PipeWireConnection& connection, const std::function<void()>& send) {
    std::thread([&] {
        connection.raiseCallingThread();
        send();
    }).join();
}

void pace(double startMs, int i) {
    const double due = startMs + i * 1000.0 / 30;
    const double wait = due - now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
}

// libavcodec alone decoding each picture of the phone's stream, in milliseconds, in order, at the
// phone's pace (back to back, each decode would find the last one's data still in the caches, which
// a decode every 33 ms does not), on a thread raised as the camera session's receive thread is.
std::vector<double> rawDecodeTimes(pipewire::PipeWireConnection& connection, const PhoneStream& stream) {
    std::vector<double> times;
    sendRaised(connection, [&] {
        auto decoder = mirror::H264PlaneDecoder::open(*mirror::makeMirrorVideoFormat(stream.sps, stream.pps).format);
        const double start = now();
        for (std::size_t i = 0; i < stream.units.size(); ++i) {
            pace(start, static_cast<int>(i));
            const Bytes unit = avccUnit(stream.units[i]);
            const auto t0 = Steady::now();
            const auto result = decoder->decode(unit, static_cast<std::int64_t>(i));
            times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
            (void)result;
        }
    });
    return times;
}

std::vector<double> plainPair(pipewire::PipeWireConnection& connection, const std::vector<double>& decodeTimes) {
    Times times;
    auto producer = Stream::producer(connection, "tandril-bench-plain-camera");
    auto consumer = Stream::consumer(connection, "tandril-bench-plain-camera", times);
    if (!test::waitUntil([&] { return producer->streaming() && consumer->streaming(); }, 30)) return {};
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < pictures; ++i) frames.push_back(frame(i));
    sendRaised(connection, [&] {
        const double start = now();
        for (int i = 0; i < pictures; ++i) {
            pace(start, i);
            times.send(i);
            producer->submit(frames[std::size_t(i)]);
        }
    });
    test::waitUntil([&] { return times.count() == pictures; }, 5);
    return times.latencies(decodeTimes);
}

// The same with the camera program's second hop: the plain producer feeds a plain relay on a
// connection (and so a loop thread) of its own, which queues each frame on a second plain producer
// that the consumer reads, as the app feeds the camera program's sink and it its camera node.
std::vector<double> plainRelay(pipewire::PipeWireConnection& connection, const std::vector<double>& decodeTimes) {
    Times times;
    std::shared_ptr<pipewire::PipeWireConnection> other = pipewire::PipeWireConnection::connect(
        "camera latency relay", nullptr, 10, pipewire::PipeWireConnection::DataThread::realTime);
    auto camera = Stream::producer(*other, "tandril-bench-relayed-camera");
    auto relay = Stream::relay(*other, "tandril-bench-relayed-feed", *camera);
    // A feed whose target is not there yet would be linked to the default sink, the camera program's.
    if (!test::waitUntil([&] { return relay->published(); }, 30)) return {};
    auto feed = Stream::feed(connection, "tandril-bench-relayed-feed");
    auto consumer = Stream::consumer(connection, "tandril-bench-relayed-camera", times);
    if (!test::waitUntil([&] { return feed->streaming() && relay->streaming() && camera->streaming() && consumer->streaming(); }, 30)) {
        std::fprintf(stderr, "camera-latency: the plain relay did not start (feed %d relay %d camera %d app %d)\n",
                     feed->streaming(), relay->streaming(), camera->streaming(), consumer->streaming());
        return {};
    }
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < pictures; ++i) frames.push_back(frame(i));
    sendRaised(connection, [&] {
        const double start = now();
        for (int i = 0; i < pictures; ++i) {
            pace(start, i);
            times.send(i);
            feed->submit(frames[std::size_t(i)]);
        }
    });
    test::waitUntil([&] { return times.count() == pictures; }, 5);
    consumer.reset();
    feed.reset();
    relay.reset();
    camera.reset();
    return times.latencies(decodeTimes);
}

}  // namespace

int main() {
    // The phone's stream: each picture's number in its columns.
    auto stream = std::make_shared<PhoneStream>(encode(1280, 720, pictures, [](int picture, int x, int) {
        const std::uint8_t v = bit(picture, x * width / 1280) ? 255 : 0;
        return media::Rgb{v, v, v};
    }));
    test::PipeWireSession pipewire;
    test::CameraProgram program(*CameraProducerAuthorization::executablePath(::getpid()));
    auto extension = pipewire.spawn(program.program().string(), {}, true);
    std::shared_ptr<pipewire::PipeWireConnection> connection = pipewire::PipeWireConnection::connect(
        "camera latency bench", nullptr, 10, pipewire::PipeWireConnection::DataThread::realTime);
    const auto sink = test::awaitDefaultSink(*connection);
    if (!sink) {
        std::fprintf(stderr, "camera-latency: the camera program did not publish its device\n");
        return 1;
    }

    // Ours and the limit take turns over the rounds, so that a change in the machine's load falls
    // on both alike; each figure pools its rounds' pictures.
    auto measureOurs = [&]() -> std::optional<std::vector<double>> {
        Times times;
        auto app = Stream::consumer(*connection, CameraContract::deviceID().upper(), times);
        if (!test::waitUntil([&] { return CameraDiscovery::viewers(*connection, sink->device) == 1; }, 30)) {
            std::fprintf(stderr, "camera-latency: the camera app did not link to the camera\n");
            return std::nullopt;
        }

        auto lane = std::make_shared<UsbCameraLane>();
        USBMuxControlRoute route = *USBMuxControlRoute::make(40000, Bytes(32, 0x33));
        lane->route(route);
        test::LaneCameraPhone phone(lane->port(), Bytes(route.cameraToken.view().begin(), route.cameraToken.view().end()),
                                    test::PhoneMedia::streamNoEnd, pictures);
        phone.stream = stream;
        phone.pace = 1.0 / 30;
        phone.onPicture = [&, raised = false](std::size_t i) mutable {
            if (!raised) raised = connection->raiseCallingThread();
            times.send(static_cast<int>(i));
        };
        phone.begin();
        // Why pictures went missing, if any did: skips and failures are logged by the receive side.
        std::mutex logLock;
        std::string lastLog = "none";
        CameraReceiverLog::record() = [&](const std::string& line) {
            std::lock_guard hold(logLock);
            lastLog = line;
        };
        auto receiveLog = [&] {
            std::lock_guard hold(logLock);
            return lastLog;
        };
        MainQueue main;
        const auto binding = freshCameraBinding();
        UsbCameraSession::Environment environment;
        environment.main = &main;
        auto session = UsbCameraSession::create(binding, UsbCameraSession::Lane{lane},
                                                cameraSinkFactory(std::nullopt, binding), environment);
        std::string last;
        session->onState = [&](const std::string& text) { last = text; };
        session->start();
        main.runUntil([&] { return times.count() == pictures || session->isFinished(); }, 60);
        // The last pictures' buffers may still be on their way.
        main.runUntil([&] { return times.count() == pictures; }, 2);
        std::vector<double> latencies = times.latencies();
        session->stop();
        main.runUntil([&] { return session->isFinished(); }, 10);
        phone.join();
        app.reset();
        if (latencies.size() < pictures)
            std::printf("the camera's last state: %s; its receive log's last line: %s\n", last.c_str(), receiveLog().c_str());
        CameraReceiverLog::record() = nullptr;  // the log's state ends with this round
        return latencies;
    };
    std::vector<double> ours, pair, limit;
    for (int round = 0; round < rounds; ++round) {
        const auto run = measureOurs();
        if (!run) return 1;
        const std::vector<double> decodeTimes = rawDecodeTimes(*connection, *stream);
        const auto onePair = plainPair(*connection, decodeTimes);
        const auto relayed = plainRelay(*connection, decodeTimes);
        if (run->size() < pictures / 2 || relayed.size() < pictures / 2 || onePair.size() < pictures / 2) {
            std::fprintf(stderr, "camera-latency: %zu and %zu of %d pictures came through\n", run->size(),
                         relayed.size(), pictures);
            return 1;
        }
        ours.insert(ours.end(), run->begin(), run->end());
        pair.insert(pair.end(), onePair.begin(), onePair.end());
        limit.insert(limit.end(), relayed.begin(), relayed.end());
    }
    const auto o = test::percentiles(ours), one = test::percentiles(pair), p = test::percentiles(limit);
    std::printf("phone's picture to the camera node's buffer: p50 %.3f ms, p99 %.3f ms (%zu of %d)\n", o.p50, o.p99,
                ours.size(), rounds * pictures);
    std::printf("the same pictures through a plain PipeWire pair, plus libavcodec decoding each: p50 %.3f ms, p99 %.3f ms (%zu of %d)\n",
                one.p50, one.p99, pair.size(), rounds * pictures);
    std::printf("the same through two plain pairs with a plain relay between, plus the decode (the limit): p50 %.3f ms, p99 %.3f ms (%zu of %d)\n",
                p.p50, p.p99, limit.size(), rounds * pictures);
    std::printf("camera-latency-p99: ours=%.3f ms limit=%.3f ms ratio=%.3f\n", o.p99, p.p99, p.p99 / o.p99);
    return 0;
}

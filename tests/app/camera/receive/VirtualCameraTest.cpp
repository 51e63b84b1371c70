#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>

#include "support/media/PhoneCameraStream.h"
#include "app/camera/receive/CameraDiscovery.h"
#include "app/camera/receive/CameraReceiveAdapter.h"
#include "app/camera/receive/CameraSinkWriter.h"
#include "platform/pipewire/PipeWireVideo.h"
#include "platform/process/ChildProcess.h"
#include "support/Wait.h"
#include "support/pipewire/CameraProgram.h"
#include "support/pipewire/PipeWireSession.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraProducerAuthorization.h"
#include "webcam/CameraWireError.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

std::string selfExecutable() { return *CameraProducerAuthorization::executablePath(::getpid()); }

// A 1280×720 NV12 picture: bright upper half, dark lower half, neutral colour.
std::shared_ptr<const std::vector<std::uint8_t>> testPicture() {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(CameraContract::frameBytes, 128);
    const std::size_t half = std::size_t(CameraContract::width) * CameraContract::height / 2;
    std::fill_n(pixels->begin(), half, 200);
    std::fill_n(pixels->begin() + half, half, 50);
    return pixels;
}

// What the camera app wrote: `frames` copies of the test picture (its bright and dark halves and
// neutral colour sampled in each).
void expectTestPictures(const std::string& bytes, int frames) {
    ASSERT_EQ(bytes.size(), frames * CameraContract::frameBytes);
    for (int frame = 0; frame < frames; ++frame) {
        const std::size_t base = frame * CameraContract::frameBytes;
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[base + 10 * 1280 + 10]), 200) << frame;
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[base + 700 * 1280 + 10]), 50) << frame;
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[base + 1280 * 720 + 100]), 128) << frame;
    }
}

// A producer that hands the sink its buffers itself, so that one can be queued again with the
// frame it already held, time and all. The camera program's sink sees then what the graph shows
// it when a cycle starts again before the producer has taken that buffer back: the same buffer
// with the same frame.
// It has a connection of its own, as the app's camera session does: the camera program takes a
// new link from the client it admitted for the same feed.
class HandFedProducer {
public:
    explicit HandFedProducer(const std::string& target)
        : own_(pipewire::PipeWireConnection::connect("hand-fed camera feed")) {
        if (!own_) return;
        pipewire::PipeWireConnection::Lock lock(*own_);
        stream_ = pw_stream_new(own_->core(), "hand-fed camera feed",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                  PW_KEY_MEDIA_CLASS, "Stream/Output/Video", PW_KEY_TARGET_OBJECT,
                                                  target.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr));
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
                static_cast<HandFedProducer*>(data)->state_ = state;
            };
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);
        std::vector<std::uint8_t> storage;
        auto params = pipewire::nv12Params(storage, CameraContract::width, CameraContract::height, 30, 2);
        connected_ = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                       static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DRIVER |
                                                                    PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                                       params.data(), static_cast<std::uint32_t>(params.size())) == 0;
    }
    ~HandFedProducer() {
        if (!stream_) return;
        pipewire::PipeWireConnection::Lock lock(*own_);
        pw_stream_disconnect(stream_);
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
    }

    bool connected() const { return connected_; }
    bool streaming() const { return state_ == PW_STREAM_STATE_STREAMING; }
    // Whether the camera program has answered that it admits this stream's node.
    bool admitted(std::uint32_t sinkStream) {
        std::uint32_t node;
        {
            pipewire::PipeWireConnection::Lock lock(*own_);
            node = pw_stream_get_node_id(stream_);
        }
        const auto self = own_->object(node);
        const auto answer = own_->metadata(sinkStream, "tandril.camera.producer");
        if (!self || !self->serial() || !answer) return false;
        const auto json = nlohmann::json::parse(*answer, nullptr, false);
        return json.is_object() && json.value("node", std::uint64_t{0}) == *self->serial() &&
               json.value("admitted", false);
    }

    // Puts `picture` with time `time` in a free buffer and queues it; that buffer, or null when
    // none is free.
    pw_buffer* send(const std::vector<std::uint8_t>& picture, std::uint64_t time) {
        pipewire::PipeWireConnection::Lock lock(*own_);
        collect();
        if (free_.empty()) return nullptr;
        pw_buffer* buffer = free_.front();
        free_.erase(free_.begin());
        return fill(buffer, picture, time);
    }
    // The same in `buffer`, as a producer that fills one buffer over and over; null when it is not
    // free.
    pw_buffer* sendIn(pw_buffer* buffer, const std::vector<std::uint8_t>& picture, std::uint64_t time) {
        pipewire::PipeWireConnection::Lock lock(*own_);
        collect();
        const auto it = std::find(free_.begin(), free_.end(), buffer);
        if (it == free_.end()) return nullptr;
        free_.erase(it);
        return fill(buffer, picture, time);
    }
    // Queues a free buffer with nothing put in it, as a producer hands over one it never filled;
    // that buffer, or null when none is free.
    pw_buffer* sendEmpty() {
        pipewire::PipeWireConnection::Lock lock(*own_);
        collect();
        if (free_.empty()) return nullptr;
        pw_buffer* buffer = free_.front();
        free_.erase(free_.begin());
        buffer->buffer->datas[0].chunk->size = 0;
        pw_stream_queue_buffer(stream_, buffer);
        pw_stream_trigger_process(stream_);
        return buffer;
    }
    // Queues `buffer`, back from the sink, again as it is.
    void sendAgain(pw_buffer* buffer) {
        pipewire::PipeWireConnection::Lock lock(*own_);
        free_.erase(std::remove(free_.begin(), free_.end(), buffer), free_.end());
        pw_stream_queue_buffer(stream_, buffer);
        pw_stream_trigger_process(stream_);
    }
    // Starts cycles until the sink has given `buffer` back: a driver takes its buffers back when
    // its next cycle starts.
    bool awaitBack(pw_buffer* buffer) {
        return test::waitUntil([&] {
            pipewire::PipeWireConnection::Lock lock(*own_);
            collect();
            if (std::find(free_.begin(), free_.end(), buffer) != free_.end()) return true;
            pw_stream_trigger_process(stream_);
            return false;
        }, 10);
    }

private:
    pw_buffer* fill(pw_buffer* buffer, const std::vector<std::uint8_t>& picture, std::uint64_t time) {
        spa_data& data = buffer->buffer->datas[0];
        std::memcpy(data.data, picture.data(), picture.size());
        data.chunk->offset = 0;
        data.chunk->size = static_cast<std::uint32_t>(picture.size());
        data.chunk->stride = CameraContract::width;
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (!header) return nullptr;
        *header = spa_meta_header{};
        header->pts = static_cast<std::int64_t>(time);
        pw_stream_queue_buffer(stream_, buffer);
        pw_stream_trigger_process(stream_);
        return buffer;
    }
    void collect() {
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) free_.push_back(buffer);
    }

    std::shared_ptr<pipewire::PipeWireConnection> own_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::atomic<pw_stream_state> state_{PW_STREAM_STATE_UNCONNECTED};
    bool connected_ = false;
    std::vector<pw_buffer*> free_;
};

class VirtualCamera : public ::testing::Test {
protected:
    void SetUp() override {
        pipewire_ = std::make_unique<test::PipeWireSession>();
        connection_ = pipewire::PipeWireConnection::connect("camera test");
        ASSERT_TRUE(connection_);
    }
    void TearDown() override {
        if (HasFailure() && extension_) {
            extension_->terminate();
            std::cerr << "camera program said:\n" << extension_->readOutput(1 << 20, uptimeNow() + 5).bytes;
        }
        extension_.reset();
        connection_.reset();
        pipewire_.reset();
    }

    void startExtension(const std::string& producer) {
        install_ = std::make_unique<test::CameraProgram>(producer);
        extension_ = pipewire_->spawn(install_->program().string(), {});
    }

    bool waitFor(const std::function<bool()>& done) { return test::waitUntil(done, 30); }

    // Writes the roster as the app keeps it: again each second until `done`. A roster is a message
    // kept fresh, and the server at times passes a change on to some of its clients only; the app's
    // next write makes that good.
    bool publishUntil(const std::vector<CameraRosterEntry>& entries, const std::function<bool()>& done) {
        Seconds next = 0;
        bool written = false;
        const bool reached = test::waitUntil([&] {
            if (uptimeNow() >= next) {
                written = CameraDiscovery::publishRoster(*connection_, entries) || written;
                next = uptimeNow() + 1;
            }
            return written && done();
        }, 30);
        return reached;
    }

    std::optional<CameraSinkEndpoint> endpoint(const std::optional<std::string>& key = std::nullopt) {
        const auto found = CameraDiscovery::findSink(*connection_, key);
        if (const auto* sink = std::get_if<CameraSinkEndpoint>(&found)) return *sink;
        return std::nullopt;
    }

    std::unique_ptr<process::ChildProcess> consumer(const Uuid& device, int frames, const fs::path& out) {
        return pipewire_->spawn("/usr/bin/gst-launch-1.0",
                                {"-q", "pipewiresrc", "target-object=" + device.upper(),
                                 "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera",
                                 "num-buffers=" + std::to_string(frames), "!", "filesink",
                                 "location=" + out.string()});
    }

    std::unique_ptr<test::PipeWireSession> pipewire_;
    std::shared_ptr<pipewire::PipeWireConnection> connection_;
    std::unique_ptr<test::CameraProgram> install_;
    std::unique_ptr<process::ChildProcess> extension_;
    const CameraSessionID session_{{1, 2, 3}, 7};
};

TEST_F(VirtualCamera, FramesFromTheAdmittedAppReachACameraApp) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    const auto sink = *endpoint();
    EXPECT_EQ(CameraDiscovery::viewers(*connection_, sink.device), 0);
    CameraSinkWriter writer(connection_, sink, session_, std::nullopt);

    test::TempFolder folder;
    const auto out = folder / "frames.nv12";
    constexpr int frames = 5;
    auto app = consumer(CameraContract::deviceID(), frames, out);
    ASSERT_TRUE(waitFor([&] { return CameraDiscovery::viewers(*connection_, sink.device) == 1; }))
        << (app->terminate(), app->readOutput(1 << 16, uptimeNow() + 2).bytes);
    EXPECT_EQ(CameraDiscovery::totalViewers(*connection_), 1);

    const auto picture = testPicture();
    for (int sent = 0; sent < 600 && app->running(); ++sent) {
        writer.submit(CameraSample::frame(picture, hostClockNow()), session_);
        ::usleep(33'000);
    }
    const auto status = app->wait(uptimeNow() + 30);
    ASSERT_TRUE(status && status->success()) << "skipped " << writer.droppedFrames() << "\n"
                                             << app->readOutput(1 << 16, uptimeNow() + 2).bytes;

    expectTestPictures(test::readFile(out), frames);
    EXPECT_TRUE(waitFor([&] { return CameraDiscovery::viewers(*connection_, sink.device) == 0; }));

    // Another session's frames, and frames after closing, are refused.
    EXPECT_THROW(writer.submit(CameraSample::frame(picture, hostClockNow()), {{1, 2, 3}, 8}), CameraWireError);
    writer.close();
    writer.close();
    EXPECT_FALSE(writer.closeFailed());
    try {
        writer.submit(CameraSample::frame(picture, hostClockNow()), session_);
        ADD_FAILURE() << "a closed writer took a frame";
    } catch (const CameraWireError& error) {
        EXPECT_STREQ(error.what(), "stale CMIO producer session");
    }
}

// Frames made straight in the sink's buffers reach a camera app as submitted ones do. A frame that
// fails while it is made leaves its buffer to the next one, so failures never use the buffers up.
TEST_F(VirtualCamera, FramesMadeInTheSinksOwnBuffersReachACameraApp) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    const auto sink = *endpoint();
    CameraSinkWriter writer(connection_, sink, session_, std::nullopt);
    const auto failing = [](std::uint8_t*) -> CameraSample { throw CameraWireError("output format"); };
    int failed = 0;
    ASSERT_TRUE(waitFor([&] {
        try {
            writer.submitInPlace(session_, failing);  // false until the stream has its buffers
        } catch (const CameraWireError& error) {
            EXPECT_STREQ(error.what(), "output format");
            ++failed;
        }
        return failed == 5;
    })) << failed << " frames failed";

    test::TempFolder folder;
    const auto out = folder / "frames.nv12";
    constexpr int frames = 3;
    auto app = consumer(CameraContract::deviceID(), frames, out);
    ASSERT_TRUE(waitFor([&] { return CameraDiscovery::viewers(*connection_, sink.device) == 1; }));
    const auto picture = testPicture();
    const auto made = [&](std::uint8_t* memory) {
        std::memcpy(memory, picture->data(), picture->size());
        CameraSample sample = CameraSample::frame(nullptr, hostClockNow());
        sample.dataSize = picture->size();
        return sample;
    };
    int placed = 0;
    for (int sent = 0; sent < 600 && app->running(); ++sent) {
        placed += writer.submitInPlace(session_, made);
        ::usleep(33'000);
    }
    const auto status = app->wait(uptimeNow() + 30);
    ASSERT_TRUE(status && status->success()) << app->readOutput(1 << 16, uptimeNow() + 2).bytes;
    EXPECT_GE(placed, frames);
    expectTestPictures(test::readFile(out), frames);
    // Another session's frame is refused before anything is made in a buffer.
    bool called = false;
    EXPECT_THROW(writer.submitInPlace({{1, 2, 3}, 8}, [&](std::uint8_t* memory) {
        called = true;
        return made(memory);
    }), CameraWireError);
    EXPECT_FALSE(called);
}

// A frame made in the sink's buffer on a thread of its own, held there until `finish`: what the
// receive thread does while the loop thread serves the graph.
class HeldFrame {
public:
    explicit HeldFrame(CameraSinkWriter& writer, const CameraSessionID& session)
        : maker_([this, &writer, session] {
              try {
                  placed_ = writer.submitInPlace(session, [this](std::uint8_t* memory) {
                      called_ = true;
                      started_.set_value();
                      release_.get_future().wait();
                      std::memset(memory, 128, CameraContract::frameBytes);
                      CameraSample sample = CameraSample::frame(nullptr, hostClockNow());
                      sample.dataSize = CameraContract::frameBytes;
                      return sample;
                  });
              } catch (const std::exception& error) {
                  failure_ = error.what();
              }
              if (!called_) started_.set_value();
          }) {}
    ~HeldFrame() { finish(); }
    // Whether the frame is being made, within 10 s.
    bool started() {
        return started_.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
               called_ && !placed_.has_value() && failure_.empty();
    }
    void finish() {
        if (maker_.joinable()) {
            if (!released_) release_.set_value();
            released_ = true;
            maker_.join();
        }
    }
    std::optional<bool> placed() const { return placed_; }
    const std::string& failure() const { return failure_; }

private:
    std::promise<void> started_, release_;
    std::atomic<bool> called_{false};
    bool released_ = false;
    std::optional<bool> placed_;
    std::string failure_;
    std::thread maker_;
};

// The writer's buffers, once the stream has them: a frame is then made in one.
bool waitForBuffers(CameraSinkWriter& writer, const CameraSessionID& session) {
    return test::waitUntil([&] {
        bool called = false;
        try {
            writer.submitInPlace(session, [&](std::uint8_t*) -> CameraSample {
                called = true;
                throw CameraWireError("not yet");
            });
        } catch (const CameraWireError&) {
        }
        return called;
    }, 30);
}

// The loop thread, and through it the camera app's side of the graph, goes on serving the
// connection while a frame is being made in the sink's buffer.
TEST_F(VirtualCamera, AFrameBeingMadeLeavesTheLoopFree) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    CameraSinkWriter writer(connection_, *endpoint(), session_, std::nullopt);
    ASSERT_TRUE(waitForBuffers(writer, session_));
    HeldFrame frame(writer, session_);
    ASSERT_TRUE(frame.started()) << frame.failure();
    auto turn = std::async(std::launch::async, [&] { return connection_->roundtrip(5); });
    const bool served = turn.wait_for(std::chrono::seconds(5)) == std::future_status::ready && turn.get();
    frame.finish();
    EXPECT_TRUE(served) << "the loop waited for the frame";
    EXPECT_EQ(frame.placed(), true) << frame.failure();
}

// The sink goes away while a frame is being made in its buffer: the server takes the stream's
// buffers back, which waits for the frame, and the frame is then queued nowhere.
TEST_F(VirtualCamera, ASinkGoneWhileAFrameIsMadeQueuesNothing) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    CameraSinkWriter writer(connection_, *endpoint(), session_, std::nullopt);
    ASSERT_TRUE(waitForBuffers(writer, session_));
    HeldFrame frame(writer, session_);
    ASSERT_TRUE(frame.started()) << frame.failure();
    EXPECT_FALSE(writer.awaitingFrameForServer()) << "the server waits for the frame while its sink is still there";
    extension_->terminate();
    ASSERT_TRUE(extension_->wait(uptimeNow() + 10));
    // The server unlinks the gone sink and takes this stream's buffers back, which waits for the frame.
    ASSERT_TRUE(test::waitUntil([&] { return writer.awaitingFrameForServer(); }, 10))
        << "the server did not take the buffers back";
    frame.finish();
    EXPECT_EQ(frame.placed(), false) << frame.failure();
    // Nothing of the gone buffers is lent again, and the writer still closes.
    const auto made = [](std::uint8_t*) -> CameraSample { throw CameraWireError("no buffer was free"); };
    EXPECT_FALSE(writer.submitInPlace(session_, made));
    writer.close();
    EXPECT_FALSE(writer.closeFailed());
}

// Frames offered back to back, as fast as the writer takes them: the camera program handles a
// frame while the next one is already waiting for it, and takes every one it can, each once, so
// the feed is never ended as out of order.
TEST_F(VirtualCamera, FramesOfferedWithoutPauseKeepReachingACameraApp) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    const auto sink = *endpoint();
    CameraSinkWriter writer(connection_, sink, session_, std::nullopt);
    test::TempFolder folder;
    auto app = consumer(CameraContract::deviceID(), 600, folder / "frames.nv12");
    ASSERT_TRUE(waitFor([&] { return CameraDiscovery::viewers(*connection_, sink.device) == 1; }));
    const auto picture = testPicture();
    const Seconds deadline = uptimeNow() + 20;
    for (int sent = 0; sent < 10'000'000 && app->running() && uptimeNow() < deadline; ++sent) {
        ASSERT_NO_THROW(writer.submit(CameraSample::frame(picture, hostClockNow()), session_)) << sent;
    }
    const auto status = app->wait(uptimeNow() + 30);
    ASSERT_TRUE(status && status->success()) << "skipped " << writer.droppedFrames();
}


// The sink handed a buffer with no new frame in it passes it over: the buffer whose frame it passed
// on last with that frame still in it, a frame older than that one in another buffer (frames a
// loaded graph handed out of order), or a buffer the producer never filled. The frame check would
// take the first two for frames out of order and the last for no frame at all, and end the feed.
// The buffer it last took, handed again with a new frame in it, is a new frame.
TEST_F(VirtualCamera, ABufferIsPassedOverOnlyWhenNoNewFrameIsInIt) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    const auto sink = *endpoint();
    const auto picture = testPicture();
    const auto now = [] { return static_cast<std::uint64_t>(hostClockNow().value); };
    enum class Handed { lastFrameAgain, olderFrameElsewhere, neverFilled, oneBufferOverAndOver };
    for (const Handed handed : {Handed::lastFrameAgain, Handed::olderFrameElsewhere, Handed::neverFilled,
                                Handed::oneBufferOverAndOver}) {
        SCOPED_TRACE(handed == Handed::neverFilled           ? "a buffer never filled"
                     : handed == Handed::lastFrameAgain      ? "the last frame's buffer again"
                     : handed == Handed::olderFrameElsewhere ? "an older frame than the last in another buffer"
                                                             : "one buffer filled with each new frame");
        HandFedProducer producer(connection_->object(sink.stream)->prop("node.name"));
        ASSERT_TRUE(producer.connected());
        ASSERT_TRUE(waitFor([&] { return producer.admitted(sink.stream) && producer.streaming(); }));
        pw_buffer* last = nullptr;
        pw_buffer* other = nullptr;  // a buffer of an earlier frame, not the last one's
        std::uint64_t lastTime = 0;
        // A producer that fills one buffer over and over hands the sink the buffer it last took,
        // each time with a new frame in it.
        const auto sendNext = [&] {
            lastTime = now();
            return handed == Handed::oneBufferOverAndOver && last ? producer.sendIn(last, *picture, lastTime)
                                                                  : producer.send(*picture, lastTime);
        };
        for (int frame = 0; frame < 3; ++frame) {
            pw_buffer* sent = sendNext();
            ASSERT_TRUE(sent) << frame;
            if (last && last != sent) other = last;
            last = sent;
            ASSERT_TRUE(producer.awaitBack(last)) << frame;
        }
        if (handed == Handed::neverFilled) {
            pw_buffer* unfilled = producer.sendEmpty();
            ASSERT_TRUE(unfilled);
            ASSERT_TRUE(producer.awaitBack(unfilled));
        } else if (handed == Handed::lastFrameAgain) {
            producer.sendAgain(last);
            ASSERT_TRUE(producer.awaitBack(last));
        } else if (handed == Handed::olderFrameElsewhere) {
            ASSERT_TRUE(other) << "every frame went in one buffer";
            ASSERT_TRUE(producer.sendIn(other, *picture, lastTime - 1'000'000));
            ASSERT_TRUE(producer.awaitBack(other));
        }

        test::TempFolder folder;
        auto app = consumer(CameraContract::deviceID(), 2, folder / "frames.nv12");
        ASSERT_TRUE(waitFor([&] { return CameraDiscovery::viewers(*connection_, sink.device) == 1; }));
        const Seconds deadline = uptimeNow() + 15;
        while (app->running() && uptimeNow() < deadline) {
            if (pw_buffer* sent = sendNext()) producer.awaitBack(sent);
        }
        const auto status = app->wait(uptimeNow() + 5);
        ASSERT_TRUE(status && status->success()) << "no frame reached the camera app after it";
        expectTestPictures(test::readFile(folder / "frames.nv12"), 2);
        ASSERT_TRUE(waitFor([&] { return CameraDiscovery::viewers(*connection_, sink.device) == 0; }));
    }
}

// PipeWire hands a gone link's id to the next link, so each session's producer link may carry the
// id of the one before; the camera program must still admit each new producer.
TEST_F(VirtualCamera, TenSessionsInARowEachReachACameraApp) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    const auto sink = *endpoint();
    const auto picture = testPicture();
    test::TempFolder folder;
    int delivered = 0;
    for (int session = 0; session < 10; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        const CameraSessionID id{{1, 2, 3}, static_cast<std::uint32_t>(100 + session)};
        // Each session opens a connection of its own, as the app's camera session does.
        std::shared_ptr<pipewire::PipeWireConnection> connection = pipewire::PipeWireConnection::connect("session");
        ASSERT_TRUE(connection);
        std::unique_ptr<CameraSinkWriter> writer;
        try {
            writer = std::make_unique<CameraSinkWriter>(connection, sink, id, std::nullopt);
        } catch (const CameraWireError& error) {
            ADD_FAILURE() << error.what();
            break;
        }
        const auto out = folder / ("frames" + std::to_string(session) + ".nv12");
        auto app = consumer(CameraContract::deviceID(), 2, out);
        for (int sent = 0; sent < 600 && app->running(); ++sent) {
            writer->submit(CameraSample::frame(picture, hostClockNow()), id);
            ::usleep(33'000);
        }
        const auto status = app->wait(uptimeNow() + 30);
        ASSERT_TRUE(status && status->success()) << app->readOutput(1 << 16, uptimeNow() + 2).bytes;
        const std::string bytes = test::readFile(out);
        ASSERT_EQ(bytes.size(), 2 * CameraContract::frameBytes);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[10 * 1280 + 10]), 200);
        writer->close();
        EXPECT_FALSE(writer->closeFailed());
        writer.reset();
        connection.reset();
        ++delivered;
        ASSERT_TRUE(waitFor([&] { return CameraDiscovery::viewers(*connection_, sink.device) == 0; }));
    }
    EXPECT_EQ(delivered, 10);
    std::cerr << "camera sessions delivered in a row: " << delivered << "\n";

    // The program's log marks the first frame of each feed, once a feed.
    extension_->terminate();
    const std::string said = extension_->readOutput(1 << 20, uptimeNow() + 5).bytes;
    const std::string mark = CameraContract::deviceID().upper() + ": first frame from the producer";
    int marks = 0;
    for (auto at = said.find(mark); at != std::string::npos; at = said.find(mark, at + 1)) ++marks;
    EXPECT_EQ(marks, 10) << said;
}

TEST_F(VirtualCamera, AProducerRunningAnotherExecutableIsRefused) {
    startExtension("/usr/bin/true");
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    try {
        CameraSinkWriter writer(connection_, *endpoint(), session_, std::nullopt);
        ADD_FAILURE() << "admitted";
    } catch (const CameraWireError& error) {
        EXPECT_STREQ(error.what(), "CMIO producer admission failed");
    }
}

TEST_F(VirtualCamera, OpeningChecksTheSinkAndTheDevice) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    const auto sink = *endpoint();
    const auto opening = [&](CameraSinkEndpoint at, std::optional<std::string> key) -> std::string {
        try {
            CameraSinkWriter writer(connection_, at, session_, key);
        } catch (const CameraWireError& error) {
            return error.what();
        }
        return "opened";
    };
    EXPECT_EQ(opening({sink.device, sink.device}, std::nullopt), "not a CMIO sink stream");
    // A client of the server may give itself the sink's properties: it is still no sink.
    const auto lookalike = pipewire::PipeWireConnection::connect("sink look-alike");
    ASSERT_TRUE(lookalike);
    {
        const spa_dict_item items[] = {SPA_DICT_ITEM_INIT("media.class", "Video/Sink"),
                                       SPA_DICT_ITEM_INIT("tandril.camera.role", "sink")};
        const spa_dict props = SPA_DICT_INIT_ARRAY(items);
        pipewire::PipeWireConnection::Lock lock(*lookalike);
        pw_core_update_properties(lookalike->core(), &props);
    }
    std::optional<std::uint32_t> client;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& object : connection_->objects(pipewire::clientType))
            if (object.prop("tandril.camera.role") == "sink") client = object.id;
        return client.has_value();
    }));
    EXPECT_EQ(opening({sink.device, *client}, std::nullopt), "not a CMIO sink stream");
    EXPECT_EQ(opening({sink.stream, sink.stream}, std::nullopt), "sink does not belong to camera device");
    EXPECT_EQ(opening(sink, std::string("some phone")), "wrong camera device");
    EXPECT_EQ(opening(sink, std::nullopt), "opened");
}

// Packets of one media session, in order, as the camera protocol's reader hands them on.
class StreamOrder final : public CameraPacketOrder {
public:
    explicit StreamOrder(std::vector<CameraPacketBody> bodies) : bodies_(std::move(bodies)) {}
    CameraPacket accept(ByteView) override {
        if (ended_ || next_ == bodies_.size()) throw CameraWireError("stale session or ordinal");
        return {{}, next_, bodies_[next_++]};
    }
    void disconnect() override { ended_ = true; }

private:
    std::vector<CameraPacketBody> bodies_;
    std::uint64_t next_ = 0;
    bool ended_ = false;
};

TEST_F(VirtualCamera, APhoneStreamReachesACameraAppThroughTheReceivePath) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    const auto sink = *endpoint();
    const auto stream = encode(1280, 720, 40, [](int, int, int y) {
        return y < 360 ? media::Rgb{255, 255, 255} : media::Rgb{0, 0, 0};
    });
    std::vector<CameraPacketBody> bodies{CameraHello{0, false}, CameraConfig{stream.sps, stream.pps}};
    for (std::size_t i = 0; i < stream.units.size(); ++i)
        bodies.push_back(CameraAccessUnit{i * 33'333, i % 30 == 0, stream.units[i]});
    const std::size_t packets = bodies.size();
    auto writer = std::make_shared<CameraSinkWriter>(connection_, sink, session_, std::nullopt);
    CameraReceiveAdapter adapter(CameraPacket::mode, session_, writer,
                                 std::make_unique<StreamOrder>(std::move(bodies)));

    test::TempFolder folder;
    const auto out = folder / "frames.nv12";
    auto app = consumer(CameraContract::deviceID(), 3, out);
    ASSERT_TRUE(waitFor([&] { return CameraDiscovery::viewers(*connection_, sink.device) == 1; }));
    adapter.acceptAuthenticatedPlaintext(Bytes{});
    adapter.acceptAuthenticatedPlaintext(Bytes{});
    for (std::size_t sent = 2; sent < packets && app->running(); ++sent) {
        adapter.acceptAuthenticatedPlaintext(Bytes{});
        ::usleep(33'333);  // the phone's pace
    }
    const auto status = app->wait(uptimeNow() + 30);
    ASSERT_TRUE(status && status->success());
    const std::string bytes = test::readFile(out);
    ASSERT_EQ(bytes.size(), 3 * CameraContract::frameBytes);
    EXPECT_GT(static_cast<std::uint8_t>(bytes[10 * 1280 + 640]), 200);
    EXPECT_LT(static_cast<std::uint8_t>(bytes[700 * 1280 + 640]), 40);
    adapter.close();
    EXPECT_FALSE(writer->closeFailed());
}

int probe(const test::PipeWireSession& pipewire, const std::string& mode) {
    auto app = pipewire.spawn((fs::path(TANDRIL_BUILD_DIR) / "Tandril.app/Contents/MacOS/Tandril").string(), {mode});
    const auto status = app->wait(uptimeNow() + 60);
    return status && status->exited ? status->code : -1;
}

TEST_F(VirtualCamera, AFreshAppProcessSeesTheDevicesAndViewers) {
    EXPECT_EQ(probe(*pipewire_, "--camera-present"), 1);
    EXPECT_EQ(probe(*pipewire_, "--camera-viewers"), 255);
    EXPECT_EQ(CameraDiscovery::programProcess(*connection_), std::nullopt);
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    // The installer ends the running program through this pid when it replaces it.
    EXPECT_EQ(CameraDiscovery::programProcess(*connection_), extension_->pid());
    EXPECT_EQ(probe(*pipewire_, "--camera-present"), 0);
    EXPECT_EQ(probe(*pipewire_, "--camera-viewers"), 0);
    test::TempFolder folder;
    auto app = consumer(CameraContract::deviceID(), 1, folder / "frame.nv12");
    ASSERT_TRUE(waitFor([&] { return CameraDiscovery::totalViewers(*connection_) == 1; }));
    EXPECT_EQ(probe(*pipewire_, "--camera-viewers"), 1);
}

TEST_F(VirtualCamera, TheRosterAddsAndRemovesDevices) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    EXPECT_TRUE(CameraDiscovery::isPresent(*connection_));
    EXPECT_EQ(std::get<CameraDiscoveryFailure>(CameraDiscovery::findSink(*connection_, std::string("p1"))),
              CameraDiscoveryFailure::unavailable);

    ASSERT_TRUE(publishUntil({{"p1", "Pixel"}, {"p2", " Tab "}},
                             [&] { return endpoint("p1") && endpoint("p2") && !endpoint(); }));
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto id : CameraDiscovery::tandrilDeviceIDs(*connection_))
            found.insert(connection_->object(id)->prop("node.description"));
        return found;
    };
    EXPECT_EQ(names(), (std::set<std::string>{"Pixel Camera", "Tab Camera"}));

    // A roster that does not parse changes nothing; one that drops a phone removes its device.
    const auto device = endpoint("p1")->device;
    connection_->setMetadata(device, std::string(CameraContract::rosterMetadataKey), "Spa:String:JSON", "{nope");
    ASSERT_TRUE(publishUntil({{"p2", "Tab"}}, [&] { return !endpoint("p1") && endpoint("p2"); }));

    // A stale roster leaves the placeholder alone.
    const auto stale = CameraRoster::message({{"p3", "Old"}}, wallClockNow() - 60);
    connection_->setMetadata(endpoint("p2")->device, std::string(CameraContract::rosterMetadataKey), "Spa:String:JSON",
                             *stale);
    ASSERT_TRUE(waitFor([&] { return endpoint() && !endpoint("p2") && !endpoint("p3"); }));
    EXPECT_EQ(CameraDiscovery::tandrilDeviceIDs(*connection_).size(), 1u);
}

TEST_F(VirtualCamera, TheRosterStillArrivesAfterTheSessionManagerRestarts) {
    startExtension(selfExecutable());
    ASSERT_TRUE(waitFor([&] { return endpoint().has_value(); }));
    pipewire_->restartSessionManager();
    ASSERT_TRUE(waitFor([&] { return connection_->hasMetadata(); }));
    ASSERT_TRUE(waitFor([&] { return CameraDiscovery::publishRoster(*connection_, {{"p1", "Pixel"}}); }));
    ASSERT_TRUE(waitFor([&] { return endpoint("p1") && !endpoint(); }));
    EXPECT_TRUE(extension_->running());
}

}  // namespace
}  // namespace tandril

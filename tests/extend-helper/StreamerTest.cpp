// The stream server in process, against the device side over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

#include "extend/helper/ExtendStreamer.h"
#include "platform/common/BigEndian.h"
#include "support/LogCapture.h"
#include "support/Strangers.h"
#include "support/Wait.h"
#include "support/link/DeviceLane.h"

namespace tandril::extend {
namespace streamer_test {

const Bytes secret(32, 0x42);

// A display request of `version` (from 2 on, the device may ask for a surface refresh).
Bytes requestPacket(int version = 1) {
    const std::string json =
        R"({"version":)" + std::to_string(version) + R"(,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","deviceName":"Pixel","nativeWidth":1920,"nativeHeight":1080,"modes":[{"width":1920,"height":1080,"fps":60,"profile":"high"}],"selectedWidth":1920,"selectedHeight":1080,"selectedFps":60,"selectedProfile":"high","zoomPercent":100})";
    Bytes packet;
    packet.reserve(1 + json.size());
    packet.push_back(0x20);
    packet.insert(packet.end(), json.begin(), json.end());
    return packet;
}

struct Lines {
    std::mutex lock;
    std::vector<std::string> all;
    void add(const std::string& line) {
        std::lock_guard guard(lock);
        all.push_back(line);
    }
    int count(const std::string& line) {
        std::lock_guard guard(lock);
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
};

struct Device {
    net::Fd socket;
    test::DeviceLaneClient lane{secret, 2};
    std::optional<test::DeviceFrameCodec> sender, receiver;

    explicit Device(std::uint16_t port) : socket(net::connectTcp("127.0.0.1", port)) {
        EXPECT_TRUE(lane.run(socket, uptimeNow() + 10));
        sender.emplace(lane.sender());
        receiver.emplace(lane.receiver());
    }
    void send(const Bytes& plaintext) { ASSERT_EQ(net::writeAll(socket, sender->seal(plaintext), uptimeNow() + 5), net::IoStatus::ok); }
    std::optional<Bytes> next() {
        std::array<std::uint8_t, 4> prefix{};
        if (net::readExact(socket, prefix, uptimeNow() + 10) != net::IoStatus::ok) return std::nullopt;
        Bytes frame(4 + loadBigEndian<std::uint32_t>(prefix.data()));
        std::copy(prefix.begin(), prefix.end(), frame.begin());
        if (net::readExact(socket, MutableByteView(frame).subspan(4), uptimeNow() + 10) != net::IoStatus::ok) return std::nullopt;
        return receiver->open(frame);
    }
};

struct Fixture {
    SerialQueue main{"test.extend.main"};
    Lines lines;
    std::unique_ptr<ExtendStreamer> streamer;
    std::atomic<int> retirements{0}, inputEnds{0};

    explicit Fixture(bool ownDisplay, std::function<void()> keyframeNeeded = {}) {
        streamer = std::make_unique<ExtendStreamer>(main, crypto::SecretBytes(ByteView(secret)),
                                                     [this](const std::string& line) { lines.add(line); });
        streamer->configureDisplay = [](const DisplayRequest&) { return std::optional<std::string>(); };
        streamer->inputEnded = [this] { ++inputEnds; };
        streamer->keyframeNeeded = std::move(keyframeNeeded);
        if (ownDisplay) streamer->retirementRequested = [this] { ++retirements; };
        EXPECT_TRUE(streamer->startOnPort(0));
    }
};

TEST(ExtendStreamer, InstalledDeviceGetsConfigurationHeartbeatAndSaysGoodbye) {
    Fixture f(true);
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    EXPECT_EQ(device.next(), (Bytes{0x01, 0x07, 0x80, 0x04, 0x38, 0x01, 0x00}));
    EXPECT_EQ(device.next(), (Bytes{0x04})) << "heartbeat";
    EXPECT_EQ(f.lines.count("authenticated route=cable"), 1);
    device.send(Bytes{0x1A, 0x01});
    device.send(Bytes{0x10, 1, 0, 0, 0, 0, 0});  // input while nothing injects is taken and dropped
    device.send(Bytes{0x1B, 0x01, 0x02});
    ASSERT_TRUE(test::waitUntil([&] { return f.retirements.load() == 1; }, 10));
    EXPECT_EQ(f.lines.count("peer-ended reason=left"), 1);
    EXPECT_EQ(f.lines.count("disconnected"), 1);
    EXPECT_EQ(f.inputEnds.load(), 1) << "what the device held down is let go with its connection";
    while (device.next()) {
    }  // the connection ends
}

// The helper ends its streamer as it leaves, which may be before the main queue gets to the
// retirement the streamer asked for: the retirement is still heard, and reads nothing of the
// streamer that asked.
TEST(ExtendStreamer, ARetirementAskedForIsHeardAfterTheStreamerIsGone) {
    Fixture f(true);
    std::promise<void> go;
    f.main.async([gate = go.get_future().share()] { gate.wait(); });
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_TRUE(device.next());
    device.send(Bytes{0x1B, 0x01, 0x02});
    ASSERT_TRUE(test::waitUntil([&] { return f.lines.count("disconnected") == 1; }, 10));
    f.streamer.reset();  // joins the send queue, so the retirement has been asked for
    EXPECT_EQ(f.retirements.load(), 0) << "the main queue is still held";
    go.set_value();
    f.main.sync([] {});
    EXPECT_EQ(f.retirements.load(), 1);
}

// The next video packet the device gets, past heartbeats; empty when the connection ended.
Bytes nextVideo(Device& device) {
    while (auto packet = device.next())
        if (packet->at(0) == 0x02) return *packet;
    return {};
}

// The device has its configuration and the streamer asks for its first key frame; that key frame
// and the picture after it reach the device.
void streamTwoPictures(Fixture& f, Device& device, const std::atomic<int>& asked) {
    ASSERT_TRUE(device.next());
    ASSERT_TRUE(test::waitUntil([&] { return asked.load() >= 1; }, 10));
    ASSERT_TRUE(f.streamer->sendVideo(1, true, Bytes{0x02, 1}));
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 1}));
    ASSERT_TRUE(f.streamer->sendVideo(2, false, Bytes{0x02, 2}));
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 2}));
}

// A device that joins while the screen stands still waits for a key frame the capture may never
// make by itself: the picture is asked for again, three times for one wait and no more, and the
// one that comes still reaches the device.
TEST(ExtendStreamer, ADeviceWaitingForAKeyFrameHasItAskedForAgainThreeTimes) {
    std::atomic<int> asked{0};
    Fixture f(true, [&] { ++asked; });
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_TRUE(device.next());
    ASSERT_TRUE(test::waitUntil([&] { return asked.load() >= 4; }, 10)) << "asked " << asked.load() << " times";
    EXPECT_EQ(f.streamer->metrics().bootstrapAttempts, 3u);
    EXPECT_FALSE(test::waitUntil([&] { return asked.load() > 4; }, 1)) << "the connection's own ask and three more";
    EXPECT_TRUE(f.streamer->metrics().awaitingFirstIDR);
    ASSERT_TRUE(f.streamer->sendVideo(1, true, Bytes{0x02, 1}));
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 1}));
    // The streamer counts a frame sent once its write has returned, which may be after the device
    // has read it.
    EXPECT_TRUE(test::waitUntil([&] { return !f.streamer->metrics().awaitingFirstIDR; }, 10));
}

// What the encoder reports for each picture keeps the accounting whole: a skip is no loss, and after
// a drop the device waits for a fresh key frame (asked for at once) and nothing else reaches it
// before that; the stream then flows on.
TEST(ExtendStreamer, EncoderSkipsAndDropsLeaveTheStreamFlowing) {
    std::atomic<int> asked{0};
    Fixture f(true, [&] { ++asked; });
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_NO_FATAL_FAILURE(streamTwoPictures(f, device, asked));
    const int beforeSkip = asked.load();
    f.streamer->skipEncoderInput(3);
    EXPECT_TRUE(f.streamer->sendVideo(4, false, Bytes{0x02, 4})) << "a skipped picture is no loss";
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 4}));
    // Anything the skip had asked of the encoder went out before the picture after it.
    EXPECT_EQ(asked.load(), beforeSkip) << "a skipped picture asked for a key frame";

    const int before = asked.load();
    f.streamer->dropEncoded(5);
    ASSERT_TRUE(test::waitUntil([&] { return asked.load() > before && f.streamer->metrics().awaitingFirstIDR; }, 10))
        << "the device waits for a key frame again";
    EXPECT_FALSE(f.streamer->sendVideo(6, false, Bytes{0x02, 6}));
    ASSERT_TRUE(f.streamer->sendVideo(7, true, Bytes{0x02, 7}));
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 7})) << "nothing before the key frame";
    ASSERT_TRUE(f.streamer->sendVideo(8, false, Bytes{0x02, 8}));
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 8}));

    ASSERT_TRUE(test::waitUntil([&] { return f.streamer->metrics().queued == 0; }, 10));
    const auto m = f.streamer->metrics();
    EXPECT_EQ(m.dropped, 2u) << "the drop and the unit refused after it";
    EXPECT_EQ(m.observedSkips, 1u);
    EXPECT_EQ(m.sequenceGaps, 0u);
    EXPECT_EQ(m.idrSent, 2u);
    EXPECT_FALSE(m.awaitingFirstIDR);
}

// A picture dropped while the device streamed, and no key frame after it: the drop asks for one at
// once, and the wait it leaves the device in is taken up as a new one, asked for again three times
// more and no more; the key frame that then comes reaches the device.
TEST(ExtendStreamer, ADropThatNoKeyFrameFollowsHasItAskedForAgainThreeTimes) {
    std::atomic<int> asked{0};
    Fixture f(true, [&] { ++asked; });
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_NO_FATAL_FAILURE(streamTwoPictures(f, device, asked));
    ASSERT_TRUE(test::waitUntil([&] { return !f.streamer->metrics().awaitingFirstIDR; }, 10));
    const int before = asked.load();
    f.streamer->dropEncoded(3);
    ASSERT_TRUE(test::waitUntil([&] { return f.streamer->metrics().bootstrapAttempts == 3; }, 10));
    EXPECT_FALSE(test::waitUntil([&] { return asked.load() - before > 5; }, 1))
        << "asked " << asked.load() - before << " times";
    EXPECT_EQ(asked.load() - before, 5) << "the drop's own ask, the wait's, and three more";
    ASSERT_TRUE(f.streamer->sendVideo(4, true, Bytes{0x02, 4}));
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 4}));
}

// A surface refresh asks the encoder for a key frame, and until it comes nothing else reaches the
// device: the key frame comes announced by the refresh's barrier.
TEST(ExtendStreamer, ARefreshLetsNothingButItsKeyFrameThrough) {
    std::atomic<int> asked{0};
    Fixture f(true, [&] { ++asked; });
    Device device(f.streamer->boundPort());
    device.send(requestPacket(2));
    ASSERT_NO_FATAL_FAILURE(streamTwoPictures(f, device, asked));

    const int before = asked.load();
    device.send(Bytes{0x15, 0, 0, 0, 7});
    ASSERT_TRUE(test::waitUntil([&] { return asked.load() > before; }, 10)) << "the refresh asked for no key frame";
    EXPECT_FALSE(f.streamer->sendVideo(3, false, Bytes{0x02, 3})) << "a picture before the refresh's key frame";
    ASSERT_TRUE(f.streamer->sendVideo(4, true, Bytes{0x02, 4}));
    std::optional<Bytes> packet;
    while ((packet = device.next()) && packet->at(0) == 0x04) {
    }
    EXPECT_EQ(packet, (Bytes{0x05, 0, 0, 0, 7})) << "the refresh's barrier";
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 4}));
}

// The send queue held from within the encoder's key-frame callback, once armed, at the first call
// made while the device waits for a key frame, until released (at the latest when this goes, which
// must be before the streamer does).
class HeldAsk {
public:
    explicit HeldAsk(std::atomic<int>& asked) : asked_(asked) {}
    ~HeldAsk() { release(); }
    std::function<void()> callback() {
        return [this] {
            ++asked_;
            ExtendStreamer* streamer = streamer_.load();
            std::unique_lock lock(mutex_);
            if (!armed_ || !streamer || !streamer->metrics().awaitingFirstIDR) return;
            armed_ = false;
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        };
    }
    void watch(ExtendStreamer& streamer) { streamer_ = &streamer; }
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool awaitHolding(Seconds seconds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::atomic<int>& asked_;
    std::atomic<ExtendStreamer*> streamer_{nullptr};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false, holding_ = false, released_ = false;
};

// A streamer whose send queue the test can hold (HeldAsk), released before the streamer goes,
// whatever fails first.
struct HeldStream {
    std::atomic<int> asked{0};
    HeldAsk hold{asked};
    Fixture f{true, hold.callback()};
    const struct Release {
        HeldAsk& hold;
        ~Release() { hold.release(); }
    } releaseFirst{hold};

    HeldStream() { hold.watch(*f.streamer); }
    // The device streams two pictures; then a lost result's recovery asks for a key frame, and the
    // send queue is held there.
    void holdAtARecovery(Device& device) {
        ASSERT_NO_FATAL_FAILURE(streamTwoPictures(f, device, asked));
        hold.arm();
        f.streamer->dropEncoded(3);
        ASSERT_TRUE(hold.awaitHolding(10)) << "no recovery asked for a key frame";
    }
};

// A refresh that comes due while a bootstrap has just been asked for waits for it; when the key
// frame the device waited for is sent first and the bootstrap does not start, the refresh is served
// then: it asks for its own key frame, which comes behind its barrier.
TEST(ExtendStreamer, ARefreshThatWaitedForABootstrapThatDidNotStartIsServed) {
    HeldStream held;
    std::atomic<int>& asked = held.asked;
    HeldAsk& hold = held.hold;
    Fixture& f = held.f;
    std::atomic<int> inputs{0};
    f.streamer->handleInput = [&](ByteView) {
        ++inputs;
        return true;
    };
    Device device(f.streamer->boundPort());
    device.send(requestPacket(2));
    ASSERT_NO_FATAL_FAILURE(held.holdAtARecovery(device));
    // The device asks for a refresh; the input after it shows the reader took it.
    device.send(Bytes{0x15, 0, 0, 0, 7});
    device.send(Bytes{0x10, 1, 0, 0, 0, 0, 0});
    ASSERT_TRUE(test::waitUntil([&] { return inputs.load() == 1; }, 10));
    // Past the refresh's due time (a millisecond after it was asked, before the input), the key
    // frame the device waits for comes: its send and the bootstrap it asks for queue behind the
    // refresh.
    const Seconds due = uptimeNow() + 0.002;
    ASSERT_TRUE(test::waitUntil([&] { return uptimeNow() >= due; }, 1));
    ASSERT_TRUE(f.streamer->sendVideo(4, true, Bytes{0x02, 4}));
    const int before = asked.load();
    hold.release();
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 4}));
    ASSERT_TRUE(test::waitUntil([&] { return asked.load() > before; }, 10)) << "the refresh asked for no key frame";
    EXPECT_FALSE(f.streamer->sendVideo(5, false, Bytes{0x02, 5})) << "a picture before the refresh's key frame";
    ASSERT_TRUE(f.streamer->sendVideo(6, true, Bytes{0x02, 6}));
    std::optional<Bytes> packet;
    while ((packet = device.next()) && packet->at(0) == 0x04) {
    }
    EXPECT_EQ(packet, (Bytes{0x05, 0, 0, 0, 7})) << "the refresh's barrier";
    EXPECT_EQ(nextVideo(device), (Bytes{0x02, 6}));
}

// Once the stream ends, what was left on the send queue asks the encoder for nothing: a key frame
// asked for a lost result before the end is not asked after it.
TEST(ExtendStreamer, AKeyFrameAskLeftOnTheSendQueueIsNotMadeOnceTheStreamEnds) {
    HeldStream held;
    std::atomic<int>& asked = held.asked;
    HeldAsk& hold = held.hold;
    Fixture& f = held.f;
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_NO_FATAL_FAILURE(held.holdAtARecovery(device));
    // Another result lost while the queue is held: its ask waits there, and the stream ends.
    f.streamer->dropEncoded(4);
    f.streamer->beginQuiesce();
    const int before = asked.load();
    hold.release();
    std::optional<Bytes> last;
    while (auto packet = device.next()) last = packet;
    EXPECT_EQ(last, (Bytes{0x03})) << "the device was not told the stream ends";
    EXPECT_EQ(asked.load(), before) << "a key frame was asked after the stream ended";
}

// What the encoder reports while no device is connected is no connection's: it is counted stale and
// neither counts as a drop or a skip nor asks the encoder for anything.
TEST(ExtendStreamer, ResultsWhileNoDeviceIsConnectedAreCountedStaleOnly) {
    std::atomic<int> asked{0};
    Fixture f(true, [&] { ++asked; });
    f.streamer->dropEncoded(1);
    f.streamer->skipEncoderInput(2);
    const auto m = f.streamer->metrics();
    EXPECT_EQ(m.staleClientFrames, 2u);
    EXPECT_EQ(m.dropped, 0u);
    EXPECT_EQ(m.observedSkips, 0u);
    EXPECT_EQ(asked.load(), 0);
}

TEST(ExtendStreamer, QuiesceTellsTheDeviceTheStreamEnds) {
    Fixture f(true);
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_TRUE(device.next());
    f.streamer->beginQuiesce();
    std::optional<Bytes> last;
    while (auto packet = device.next()) last = packet;
    EXPECT_EQ(last, (Bytes{0x03}));
}

TEST(ExtendStreamer, TheMacsOwnScreenTakesANewDeviceInPlaceOfTheOld) {
    Fixture f(false);
    Device first(f.streamer->boundPort());
    first.send(requestPacket());
    ASSERT_TRUE(first.next());
    Device second(f.streamer->boundPort());
    second.send(requestPacket());
    ASSERT_TRUE(second.next());
    ASSERT_TRUE(test::waitUntil([&] { return f.lines.count("authenticated route=cable") == 2; }, 10));
    EXPECT_EQ(f.lines.count("disconnected"), 1);
    // A frame longer than the reader takes ends the new connection too.
    Bytes tooLong(4, 0);
    storeBigEndian(tooLong.data(), std::uint32_t{1053});
    ASSERT_EQ(net::writeAll(second.socket, tooLong, uptimeNow() + 5), net::IoStatus::ok);
    ASSERT_TRUE(test::waitUntil([&] { return f.lines.count("disconnected") == 2; }, 10));
    EXPECT_EQ(f.retirements.load(), 0);

    std::atomic<int> first_ok{-1}, second_ok{-1};
    f.streamer->finish([&](bool ok) { first_ok = ok; });
    f.streamer->finish([&](bool ok) { second_ok = ok; });
    ASSERT_TRUE(test::waitUntil([&] { return first_ok.load() != -1 && second_ok.load() != -1; }, 10));
    EXPECT_EQ(first_ok.load(), 1);
    EXPECT_EQ(second_ok.load(), 0);
    EXPECT_EQ(f.lines.count("disconnected"), 3) << "finish always says so";
}

// A peer that proved the secret and then says nothing (a phone that linked and dropped before its
// request) holds nobody up: the next device is served at once, long before the silent one's time
// for its request runs out, and the silent one is then refused as a request that never came.
TEST(ExtendStreamer, AProvenPeerThatStaysSilentHoldsNoOtherDeviceUp) {
    Fixture f(false);
    Device silent(f.streamer->boundPort());
    const Seconds from = uptimeNow();
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_TRUE(device.next());
    EXPECT_LT(uptimeNow() - from, 1.5) << "the device waited for the silent peer's request";
    ASSERT_TRUE(test::waitUntil([&] { return f.lines.count("authenticated route=cable") == 1; }, 10));
    Bytes reply(1);
    EXPECT_TRUE(test::waitUntil([&] { return net::readExact(silent.socket, reply, uptimeNow() + 5) != net::IoStatus::ok; }, 10))
        << "the silent peer was never ended";
}

// The device sends its touches under Nagle's rule (as a phone's socket does by default), so a touch
// written while the previous one is unacknowledged waits for that acknowledgement: the reader
// acknowledges every packet at once, or each such touch would wait for a delayed acknowledgement
// (40 ms and more on Linux, with no video going out to carry it).
TEST(ExtendStreamer, ATouchRightAfterAnotherIsNotHeldForTheFirstOnesAcknowledgement) {
    Fixture f(true);
    std::mutex lock;
    std::condition_variable arrived;
    int handled = 0;
    f.streamer->handleInput = [&](ByteView) {
        std::lock_guard guard(lock);
        ++handled;
        arrived.notify_all();
        return true;
    };
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_TRUE(device.next());
    const Bytes press{0x10, 1, 0, 0x40, 0, 0x40, 0}, release{0x10, 3, 0, 0x40, 0, 0x40, 0};
    auto handledWithin = [&](int count, double seconds) {
        std::unique_lock wait(lock);
        return arrived.wait_for(wait, std::chrono::duration<double>(seconds), [&] { return handled >= count; });
    };
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        device.send(press);
        ASSERT_TRUE(handledWithin(2 * i + 1, 5));
        const Seconds sent = uptimeNow();
        device.send(release);  // the press may still be unacknowledged
        ASSERT_TRUE(handledWithin(2 * i + 2, 5));
        slowest = std::max(slowest, uptimeNow() - sent);
    }
    EXPECT_LT(slowest, 0.02) << "a touch waited for the previous one's acknowledgement";
}

// Threads of this process and its mapped address space, from /proc.
std::pair<int, std::size_t> threadsAndAddressSpace() {
    std::ifstream status("/proc/self/status");
    int threads = 0;
    std::size_t vmKiB = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) threads = std::stoi(line.substr(8));
        if (line.rfind("VmSize:", 0) == 0) vmKiB = std::stoul(line.substr(7));
    }
    return {threads, vmKiB * 1024};
}

// Each connection's reader goes with the connection: a device reconnecting for ever costs the
// helper nothing that grows.
TEST(ExtendStreamer, TwoHundredReconnectsLeaveNoReaderThreadBehind) {
    Fixture f(false);
    const auto connectOnce = [&](int n) {
        Device device(f.streamer->boundPort());
        device.send(requestPacket());
        ASSERT_TRUE(device.next());
        device.socket.reset();
        ASSERT_TRUE(test::waitUntil([&] { return f.lines.count("disconnected") == n; }, 10));
    };
    connectOnce(1);
    const auto [threadsBefore, spaceBefore] = threadsAndAddressSpace();
    for (int n = 2; n <= 201; ++n) ASSERT_NO_FATAL_FAILURE(connectOnce(n));
    // The last reader has posted its reaping; the send queue runs it next.
    ASSERT_TRUE(test::waitUntil([&] { return threadsAndAddressSpace().first <= threadsBefore; }, 10));
    const auto [threadsAfter, spaceAfter] = threadsAndAddressSpace();
    std::printf("extend helper after 200 reconnects: threads %d -> %d, address space %.1f -> %.1f MiB\n",
                threadsBefore, threadsAfter, spaceBefore / 1048576.0, spaceAfter / 1048576.0);
    EXPECT_LE(threadsAfter, threadsBefore);
    EXPECT_LT(spaceAfter, spaceBefore + 64 * 1048576) << "200 readers' stacks would be 1.6 GiB";
}

// Anyone on the network may reach the listener first; the device still gets through at once.
TEST(ExtendStreamer, TheDeviceGetsThroughBehindFiftySilentAndFiftySlowStrangersWithinTwoSeconds) {
    Fixture f(true);
    test::Strangers crowd(f.streamer->boundPort(), {.silent = 50, .slow = 50, .mode = 2});
    ASSERT_EQ(crowd.connected(), 100);
    const Seconds connecting = uptimeNow();
    Device device(f.streamer->boundPort());
    const Seconds took = uptimeNow() - connecting;
    std::printf("extend lane: device behind 50 silent + 50 slow strangers in %.3f s\n", took);
    EXPECT_LT(took, 2.0);
    device.send(requestPacket());
    EXPECT_EQ(device.next(), (Bytes{0x01, 0x07, 0x80, 0x04, 0x38, 0x01, 0x00}));
}

// Strangers fail the handshake as often as they connect: the log says so once, then counts.
TEST(ExtendStreamer, StrangersFailingTheHandshakeAreCountedRatherThanEachLogged) {
    test::LogCapture logs("stream");
    Fixture f(true);
    for (int i = 0; i < 40; ++i) {
        net::Fd stranger = net::connectTcp("127.0.0.1", f.streamer->boundPort());
        ASSERT_EQ(net::writeAll(stranger, asBytes("HTTP"), uptimeNow() + 2), net::IoStatus::ok);
        Bytes byte(1);
        ASSERT_NE(net::readExact(stranger, byte, uptimeNow() + 5), net::IoStatus::ok);
    }
    // Said at most once (another test of this program may have said it first).
    EXPECT_LE(logs.count("Extend candidate authentication rejected"), 1u);
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    EXPECT_TRUE(device.next());
}

// A device that stops reading while pictures go out is let go once a send cannot finish, and the
// display it had is retired with it.
TEST(ExtendStreamer, ADeviceThatStopsReadingIsLetGoAndItsDisplayRetired) {
    Fixture f(true);
    Device device(f.streamer->boundPort());
    device.send(requestPacket());
    ASSERT_TRUE(device.next());
    Bytes picture(1 << 20, 0x5A);
    picture[0] = 0x02;
    std::uint64_t sequence = 0;
    for (const Seconds end = uptimeNow() + 60; f.retirements.load() == 0 && uptimeNow() < end;) {
        f.streamer->sendVideo(++sequence, true, picture);
        test::waitUntil([&] { return f.streamer->metrics().queued == 0 || f.retirements.load() > 0; }, 5);
    }
    ASSERT_EQ(f.retirements.load(), 1) << sequence << " pictures offered";
    EXPECT_GE(f.lines.count("disconnected"), 1);
    EXPECT_GT(sequence, 2u) << "the first pictures fit the connection's buffers";
}

// A foldable's request at version 3, its main and cover screens advertised, `width` × `height` chosen.
Bytes foldRequest(int width, int height, const std::string& profile = "high") {
    const std::string w = std::to_string(width), h = std::to_string(height), p = "\"" + profile + "\"";
    const std::string json =
        R"({"version":3,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","deviceName":"Fold","nativeWidth":1920,"nativeHeight":1080,)"
        R"("modes":[{"width":1920,"height":1080,"fps":60,"profile":)" + p + R"(},{"width":1280,"height":1000,"fps":60,"profile":)" + p +
        R"(}],"selectedWidth":)" + w + R"(,"selectedHeight":)" + h + R"(,"selectedFps":60,"selectedProfile":)" + p +
        R"(,"zoomPercent":100,)"
        R"("geometries":[{"screen":"main","rotation":0,"width":1920,"height":1080},{"screen":"cover","rotation":0,"width":1280,"height":1000}]})";
    Bytes packet{0x20};
    packet.insert(packet.end(), json.begin(), json.end());
    return packet;
}

// A device coming back on another of its advertised screens has the running display resized to it
// before its configuration goes out; a resize the display refuses refuses the device with its text.
TEST(ExtendStreamer, ADeviceBackOnItsOtherScreenHasTheDisplayResizedToIt) {
    SerialQueue main{"test.extend.main"};
    Lines lines;
    ExtendStreamer streamer(main, crypto::SecretBytes(ByteView(secret)), [&](const std::string& l) { lines.add(l); });
    std::mutex lock;
    std::vector<std::string> resizes;
    std::optional<std::string> refusal;
    streamer.configureDisplay = [](const DisplayRequest&) { return std::optional<std::string>(); };
    streamer.changeGeometry = [&](const DisplayGeometry& g, const ExtendStreamer::SendConfiguration&) {
        std::lock_guard guard(lock);
        resizes.push_back(g.screen + " " + std::to_string(g.width) + "x" + std::to_string(g.height));
        return refusal;
    };
    ASSERT_TRUE(streamer.startOnPort(0));
    Device first(streamer.boundPort());
    first.send(foldRequest(1920, 1080));
    // The configuration's type and size.
    auto configured = [](std::optional<Bytes> packet) {
        return packet && packet->size() >= 5 ? Bytes(packet->begin(), packet->begin() + 5) : Bytes{};
    };
    EXPECT_EQ(configured(first.next()), (Bytes{0x01, 0x07, 0x80, 0x04, 0x38}));
    Device cover(streamer.boundPort());
    cover.send(foldRequest(1280, 1000));
    EXPECT_EQ(configured(cover.next()), (Bytes{0x01, 0x05, 0x00, 0x03, 0xE8})) << "configured at the cover screen's size";
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(resizes, (std::vector<std::string>{"cover 1280x1000"}));
        refusal = "The display could not be resized.";
    }
    Device back(streamer.boundPort());
    back.send(foldRequest(1920, 1080));
    const std::string text = "The display could not be resized.";
    Bytes refused{0x7F};
    refused.insert(refused.end(), text.begin(), text.end());
    EXPECT_EQ(back.next(), refused);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(resizes, (std::vector<std::string>{"cover 1280x1000", "main 1920x1080"}));
        refusal.reset();
    }
    // Another profile is no screen of the running display: refused, and nothing resized.
    Device baseline(streamer.boundPort());
    baseline.send(foldRequest(1280, 1000, "baseline"));
    const std::string incompatible = "Stop External Display on the Mac before changing device, resolution, or zoom.";
    Bytes refusedProfile{0x7F};
    refusedProfile.insert(refusedProfile.end(), incompatible.begin(), incompatible.end());
    EXPECT_EQ(baseline.next(), refusedProfile);
    std::lock_guard guard(lock);
    EXPECT_EQ(resizes.size(), 2u);
}

// The app's display choice must be text: one that is not refuses the device with its reason.
TEST(ExtendStreamer, ADisplayChoiceThatIsNotTextRefusesTheDevice) {
    ::setenv("PELLION_DISPLAY_SELECTION", "{\"width\":\"\xC3\x28\"}", 1);
    Fixture f(true);
    Device device(f.streamer->boundPort());
    device.send(requestPacket(2));
    const std::string text = "Invalid display selection.";
    Bytes refused{0x7F};
    refused.insert(refused.end(), text.begin(), text.end());
    EXPECT_EQ(device.next(), refused);
    ::unsetenv("PELLION_DISPLAY_SELECTION");
}

// A listener is refused, and none said to listen, without the whole pairing secret or on a port
// another listener holds.
TEST(ExtendStreamer, NoListenerWithoutTheWholeSecretOrOnATakenPort) {
    SerialQueue main{"test.extend.main"};
    Lines lines;
    ExtendStreamer shortSecret(main, crypto::SecretBytes(ByteView(Bytes(31, 0x42))), [&](const std::string& l) { lines.add(l); });
    EXPECT_FALSE(shortSecret.startOnPort(0));

    const net::Fd holder = net::listenTcp(net::BindAddress::anyIPv4, 0);
    const std::uint16_t taken = net::localPort(holder);
    ExtendStreamer second(main, crypto::SecretBytes(ByteView(secret)), [&](const std::string& l) { lines.add(l); });
    EXPECT_FALSE(second.startOnPort(taken));
    EXPECT_EQ(second.boundPort(), 0);
    EXPECT_EQ(lines.count("listening"), 0);
    EXPECT_TRUE(lines.all.empty()) << lines.all.front();
}

TEST(ExtendStreamer, RefusalTextsAreOneShortLine) {
    EXPECT_EQ(extendRefusalLine("two\nlines "), "two lines");
    EXPECT_EQ(extendRefusalLine(std::string(600, 'x')), "Display setup failed.");
    EXPECT_EQ(extendRefusalLine("\n\t"), "Display setup failed.");
    EXPECT_EQ(extendRouteAllows(ExtendRoutePolicy::cable, true), true);
    EXPECT_EQ(extendRouteAllows(ExtendRoutePolicy::cable, false), false);
    EXPECT_EQ(extendRouteAllows(ExtendRoutePolicy::wifi, true), false);
    EXPECT_EQ(extendRouteAllows(ExtendRoutePolicy::automatic, std::nullopt), false);
    EXPECT_FALSE(extendRoutePolicy("usb"));
}

}  // namespace streamer_test
}  // namespace tandril::extend

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "ControlTestSupport.h"
#include "control-link/ConnectionError.h"
#include "control-link/ControlChannel.h"
#include "support/Interrupts.h"
#include "support/Wait.h"
#include "support/link/DeviceControlChannel.h"

namespace tandril {
namespace control_channel_test {

const Bytes secret(32, 0x21);
const std::string fingerprint(64, 'a');

class ControlChannelTest : public ::testing::Test {
protected:
    test::ManualControlRuntime rt;
    test::LogCapture logs;
    std::shared_ptr<ControlChannel> channel;
    std::optional<test::DeviceControlChannel> device;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable receivedChanged;
    std::vector<ControlEnvelope> received;
    std::optional<std::string> readerEnd;

    void SetUp() override { open(); }

    void open(int sendBuffer = 0) {
        auto [mac, phone] = net::socketPair();
        if (sendBuffer) ::setsockopt(mac.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        channel = ControlChannel::create(mac.release(), fingerprint, secret, rt.runtime);
        device.emplace(std::move(phone), secret);
    }

    void startReader() {
        reader = std::thread([this] {
            try {
                for (;;) {
                    ControlEnvelope envelope = channel->receiveEnvelope();
                    std::lock_guard lock(mutex);
                    received.push_back(std::move(envelope));
                    receivedChanged.notify_all();
                }
            } catch (const std::exception& error) {
                std::lock_guard lock(mutex);
                readerEnd = error.what();
                receivedChanged.notify_all();
            }
        });
    }

    std::size_t receivedCount() {
        std::lock_guard lock(mutex);
        return received.size();
    }

    // Waits for the reader thread to have handed on `count` messages; the deadline only bounds a failure.
    bool awaitReceived(std::size_t count) {
        std::unique_lock lock(mutex);
        return receivedChanged.wait_for(lock, std::chrono::seconds(20), [&] { return received.size() == count; });
    }

    // The write queue's progress has no event: its snapshot is polled.
    bool waitFor(const std::function<bool()>& condition) { return test::waitUntil(condition); }

    void TearDown() override {
        if (channel) channel->close();
        if (reader.joinable()) reader.join();
        if (channel) channel->finish();
    }
};

TEST_F(ControlChannelTest, MessagesFlowBothWays) {
    startReader();
    channel->send({{"type", "hello"}, {"n", 1}});
    auto message = device->receive();
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["type"], "hello");
    EXPECT_EQ((*message)["n"], 1);

    rt.clock.advance(3);
    ASSERT_TRUE(device->send({{"type", "pong"}, {"x", "y"}}));
    ASSERT_TRUE(awaitReceived(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received[0].message["x"], "y");
    EXPECT_EQ(asString(received[0].plaintext), R"({"type":"pong","x":"y"})");
    EXPECT_EQ(channel->lastInboundAt(), rt.clock.now());
}

struct ReceiveCase {
    const char* name;
    std::function<void(test::DeviceControlChannel&)> send;
    std::string expectedLog;
    bool malformed;
};

TEST_F(ControlChannelTest, ReceiverRefusesWhatBreaksARule) {
    auto frameOfLength = [](std::uint32_t length) {
        Bytes frame = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        return frame;
    };
    auto plaintext = [](std::string text) {
        return [text](test::DeviceControlChannel& d) { d.sendPlaintext(asBytes(text)); };
    };
    const std::string threeByte = "\xE2\x82\xAC";  // one character, three UTF-8 bytes
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += threeByte;
    const ReceiveCase cases[] = {
        {"length 23", [&](auto& d) { d.sendRaw(frameOfLength(23)); }, "QVControl frame stage: invalid length 23", true},
        {"length 65537", [&](auto& d) { d.sendRaw(frameOfLength(65537)); }, "QVControl frame stage: invalid length 65537",
         true},
        {"garbage packet",
         [&](auto& d) {
             Bytes frame = frameOfLength(40);
             frame.resize(44, 0);  // counter 0, but no valid tag
             d.sendRaw(frame);
         },
         "QVControl frame stage: decrypt", false},
        {"empty plaintext", plaintext(""), "QVControl frame stage: invalid JSON or type", true},
        {"array", plaintext("[1,2]"), "QVControl frame stage: invalid JSON or type", true},
        {"number type", plaintext(R"({"type":5})"), "QVControl frame stage: invalid JSON or type", true},
        {"no type", plaintext(R"({"kind":"x"})"), "QVControl frame stage: invalid JSON or type", true},
        {"49-byte type", plaintext(R"({"type":")" + std::string(49, 't') + "\"}"),
         "QVControl frame stage: invalid JSON or type", true},
        {"51-byte type", plaintext(R"({"type":")" + seventeen + "\"}"), "QVControl frame stage: invalid JSON or type",
         true},
        {"not JSON", plaintext("{type"), "QVControl frame stage: invalid JSON or type", true},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        open();
        const Seconds before = channel->lastInboundAt();
        rt.clock.advance(1);
        c.send(*device);
        bool malformed = false;
        bool threw = false;
        try {
            channel->receiveEnvelope();
        } catch (const ConnectionError& error) {
            threw = true;
            malformed = error.kind() == ConnectionError::Kind::malformed;
        } catch (const crypto::CryptoError&) {
            threw = true;
        }
        EXPECT_TRUE(threw);
        EXPECT_EQ(malformed, c.malformed);
        EXPECT_TRUE(logs.contains(c.expectedLog));
        EXPECT_EQ(channel->lastInboundAt(), before);
    }
}

TEST_F(ControlChannelTest, TypeLengthsAtTheirLimit) {
    for (const std::string& type : {std::string(48, 't'), std::string()}) {
        ASSERT_TRUE(device->send({{"type", type}}));
        EXPECT_EQ(channel->receive()["type"], type);
    }
}

TEST_F(ControlChannelTest, OutgoingSizeLimitAndInvalidValues) {
    // {"type":"big","p":"…"} encoded to exactly 65,512 bytes.
    const std::size_t frame = std::string(R"({"type":"big","p":""})").size();
    channel->send({{"type", "big"}, {"p", std::string(ControlCipher::maxPlaintext - frame, 'x')}});
    auto big = device->receivePlaintext();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), ControlCipher::maxPlaintext);

    channel->send({{"type", "big"}, {"p", std::string(ControlCipher::maxPlaintext - frame + 1, 'x')}});
    EXPECT_TRUE(channel->writeSnapshot().stopped);
    EXPECT_TRUE(device->closedByMac(2));

    for (const nlohmann::json& bad : {nlohmann::json::array({1}), nlohmann::json{{"type", "x"}, {"v", std::nan("")}},
                                      nlohmann::json{{"type", "\xff\xfe"}}}) {
        TearDown();
        open();
        channel->send(bad);
        EXPECT_TRUE(channel->writeSnapshot().stopped);
    }
}

TEST_F(ControlChannelTest, AFullWriteQueueEndsTheChannel) {
    TearDown();
    open(4096);  // the device reads nothing, so the first large write blocks
    const nlohmann::json bulky = {{"type", "bulk"}, {"p", std::string(60'000, 'b')}};
    int sent = 0;
    while (!channel->writeSnapshot().stopped && sent < 500) {
        channel->send(bulky);
        ++sent;
    }
    auto snapshot = channel->writeSnapshot();
    EXPECT_TRUE(snapshot.stopped);
    EXPECT_EQ(snapshot.highWater, ControlChannel::maximumPendingWrites);
    EXPECT_TRUE(waitFor([&] { return channel->writeSnapshot().pending == 0; }));

    const int pending = channel->writeSnapshot().pending;
    channel->send({{"type", "late"}});
    EXPECT_EQ(channel->writeSnapshot().pending, pending);
}

// Messages queued behind a write that cannot finish leave together; every one arrives whole and in
// order however the socket splits the vectored write.
TEST_F(ControlChannelTest, MessagesQueuedBehindABlockedWriteArriveWholeAndInOrder) {
    TearDown();
    open(4096);
    const int count = ControlChannel::maximumPendingWrites;
    for (int i = 0; i < count; ++i)
        channel->send({{"type", "bulk"}, {"n", i}, {"p", std::string(1000 + 997 * i, static_cast<char>('a' + i % 26))}});
    EXPECT_FALSE(channel->writeSnapshot().stopped);
    for (int i = 0; i < count; ++i) {
        auto message = device->receive();
        ASSERT_TRUE(message) << i;
        EXPECT_EQ((*message)["n"], i);
        EXPECT_EQ((*message)["p"], std::string(1000 + 997 * i, static_cast<char>('a' + i % 26)));
    }
    EXPECT_TRUE(waitFor([&] { return channel->writeSnapshot().pending == 0; }));
    EXPECT_FALSE(channel->writeSnapshot().stopped);
}

// A signal the app handles interrupts the reader waiting for the device's next message and the
// writer waiting for room the device does not make: neither takes it for the channel's end, and
// every message in both directions arrives.
TEST_F(ControlChannelTest, ASignalWhileTheChannelWaitsLosesNoMessage) {
    TearDown();
    open(4096);
    const test::HandledSignal handled;
    startReader();
    const int count = 4;
    for (int i = 0; i < count; ++i) channel->send({{"type", "bulk"}, {"n", i}, {"p", std::string(50'000, 'p')}});
    ASSERT_TRUE(test::awaitAnyCall({SYS_recvfrom}));
    ASSERT_TRUE(waitFor([&] { return channel->writeSnapshot().pending > 0; }));
    ASSERT_TRUE(test::awaitAnyCall({SYS_poll, SYS_ppoll}));
    test::interruptEveryThread();
    ASSERT_TRUE(device->send({{"type", "pong"}}));
    for (int i = 0; i < count; ++i) {
        auto message = device->receive();
        ASSERT_TRUE(message) << i;
        EXPECT_EQ((*message)["n"], i);
    }
    ASSERT_TRUE(awaitReceived(1)) << readerEnd.value_or("");
    EXPECT_FALSE(channel->writeSnapshot().stopped);
    std::lock_guard lock(mutex);
    EXPECT_EQ(received[0].message["type"], "pong");
}

TEST_F(ControlChannelTest, FinishDrainsThenClosesTheDescriptor) {
    const int fd = channel->fd();
    channel->send({{"type", "a"}});
    channel->send({{"type", "b"}});
    channel->finish();
    EXPECT_EQ(channel->writeSnapshot().pending, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_FALSE(channel->peerHost());  // a local socket pair has no network address
    channel.reset();
}

// The address is taken when the channel is made: reading it later never touches a descriptor that
// finish() may be closing (or that may already be someone else's).
TEST(ControlChannelPeerHost, IPv4PeerOfADualStackListenerReadsAsDottedIPv4EvenAfterFinish) {
    int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    int off = 0;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    net::Fd client = net::connectTcp("127.0.0.1", ntohs(address.sin6_port));
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(accepted, 0);
    auto channel = ControlChannel::create(accepted, fingerprint, secret);
    EXPECT_EQ(channel->peerHost(), "127.0.0.1");
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(channel->fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);  // small requests and replies are not held back
    channel->finish();
    EXPECT_EQ(channel->peerHost(), "127.0.0.1");
}

// Liveness on the test clock: the keepalive fires every 30 s and pings after 270 s of silence.
TEST_F(ControlChannelTest, KeepalivePingsAfterSilenceAndDropsASilentPeer) {
    startReader();
    channel->startKeepalive(270, 15, 30);
    for (int i = 0; i < 8; ++i) rt.advance(30);  // 240 s: nothing yet
    EXPECT_FALSE(device->receive(0.2));
    rt.advance(30);  // 270 s of silence
    auto ping = device->receive();
    ASSERT_TRUE(ping);
    EXPECT_EQ((*ping)["type"], "ping");
    ASSERT_TRUE(device->send({{"type", "pong"}}));
    ASSERT_TRUE(awaitReceived(1));
    rt.advance(15);
    EXPECT_FALSE(channel->writeSnapshot().stopped);

    // Silent again: pinged at the next fire after 270 s, stopped 15 s later.
    for (int i = 0; i < 9; ++i) rt.advance(30);
    ASSERT_TRUE(device->receiveType("ping"));
    rt.advance(14);
    EXPECT_FALSE(channel->writeSnapshot().stopped);
    rt.advance(1);
    EXPECT_TRUE(channel->writeSnapshot().stopped);
    EXPECT_TRUE(device->closedByMac());
}

TEST_F(ControlChannelTest, APeerThatSpeaksEvery269SecondsIsNeverPinged) {
    startReader();
    channel->startKeepalive(270, 15, 30);
    for (int round = 1; round <= 3; ++round) {
        rt.advance(269);
        ASSERT_TRUE(device->send({{"type", "device-info"}}));
        ASSERT_TRUE(awaitReceived(static_cast<std::size_t>(round)));
    }
    rt.advance(1);
    EXPECT_FALSE(device->receive(0.2));
    EXPECT_FALSE(channel->writeSnapshot().stopped);
}

TEST_F(ControlChannelTest, ProbeLivenessSendsOnePingAndCountsAnAnswerAtItsOwnInstant) {
    startReader();
    rt.clock.advance(0.5);
    channel->probeLiveness();  // the peer spoke under a second ago (creation counts)
    EXPECT_FALSE(device->receive(0.2));

    rt.clock.advance(10);
    channel->probeLiveness();
    channel->probeLiveness();
    ASSERT_TRUE(device->receiveType("ping"));
    EXPECT_FALSE(device->receive(0.2));  // only one ping
    ASSERT_TRUE(device->send({{"type", "pong"}}));  // stamped exactly at the probe's instant
    ASSERT_TRUE(awaitReceived(1));
    rt.advance(5);
    EXPECT_FALSE(channel->writeSnapshot().stopped);

    std::vector<std::pair<Seconds, std::function<void()>>> scheduled;
    rt.clock.advance(10);
    channel->probeLiveness(std::nullopt, 5, [&](Seconds delay, std::function<void()> job) {
        scheduled.emplace_back(delay, std::move(job));
    });
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, 5);
    scheduled[0].second();  // nothing arrived since the probe
    EXPECT_TRUE(channel->writeSnapshot().stopped);
}

TEST_F(ControlChannelTest, ProbeAnswersAtOnceWhenFreshElsePingsAndAnswersWithThePeer) {
    startReader();
    std::optional<bool> answer;
    rt.clock.advance(4);
    channel->probe([&](bool alive) { answer = alive; });
    EXPECT_EQ(answer, true);
    EXPECT_FALSE(device->receive(0.2));

    rt.clock.advance(2);
    std::atomic<int> calls{0};
    std::atomic<bool> alive{false};
    channel->probe([&](bool ok) {
        alive = ok;
        ++calls;
    });
    ASSERT_TRUE(device->receiveType("ping"));
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(device->send({{"type", "pong"}}));
    ASSERT_TRUE(awaitReceived(1));
    // The answer proves the link at once: the grace is not waited out.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(alive);
    rt.advance(3);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(channel->writeSnapshot().stopped);

    rt.clock.advance(10);
    channel->probe([&](bool ok) {
        alive = ok;
        ++calls;
    });
    rt.advance(3);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(alive);
    EXPECT_TRUE(channel->writeSnapshot().stopped);

    std::optional<bool> onStopped;
    channel->probe([&](bool ok) { onStopped = ok; });
    EXPECT_EQ(onStopped, false);
}

TEST_F(ControlChannelTest, StartKeepaliveOnAStoppedChannelStartsNothing) {
    channel->close();
    channel->startKeepalive(1, 1, 1);
    rt.advance(10);
    EXPECT_FALSE(device->receive(0.2));
}

TEST(ControlChannelFarewell, CloseAllWaitsOnceForAllChannels) {
    test::ManualControlRuntime rt;
    std::vector<std::shared_ptr<ControlChannel>> channels;
    std::vector<net::Fd> devices;
    for (int i = 0; i < 3; ++i) {
        auto [mac, phone] = net::socketPair();
        int small = 4096;
        ::setsockopt(mac.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        auto channel = ControlChannel::create(mac.release(), fingerprint, secret, rt.runtime);
        channel->send({{"type", "stuck"}, {"p", std::string(60'000, 's')}});  // blocks its write queue
        channels.push_back(channel);
        devices.push_back(std::move(phone));
    }
    // Each writer has begun its stuck message (its first bytes reached the phone) before the farewell.
    for (auto& phone : devices) {
        pollfd readable{phone.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10'000), 1);
    }
    auto start = std::chrono::steady_clock::now();
    ControlChannel::closeAll(channels, {{"type", "link-closing"}});
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 0.29);
    EXPECT_LT(elapsed, 0.8);  // one shared deadline, not 0.3 s per channel
    for (auto& channel : channels) {
        EXPECT_TRUE(channel->writeSnapshot().stopped);
        channel->finish();
    }

    start = std::chrono::steady_clock::now();
    ControlChannel::closeAll({}, {{"type", "link-closing"}});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.05);
}

TEST_F(ControlChannelTest, FarewellReachesAReadingPeer) {
    ControlChannel::closeAll({channel}, {{"type", "link-closing"}, {"reason", "mac-quit"}});
    auto message = device->receive();
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["reason"], "mac-quit");
    EXPECT_TRUE(channel->writeSnapshot().stopped);
}

}  // namespace control_channel_test
}  // namespace tandril

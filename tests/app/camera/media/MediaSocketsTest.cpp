#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "app/camera/media/CameraMediaSockets.h"
#include "platform/net/Socket.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/SecureFrameCodec.h"
#include "secure-frame/SecureProtocolError.h"
#include "secure-frame/SecureWire.h"
#include "support/Interrupts.h"
#include "support/Strangers.h"
#include "support/link/DeviceLane.h"

namespace tandril {
namespace {

constexpr std::uint8_t cameraMode = 5;
constexpr std::uint8_t microphoneMode = 6;

Bytes secretBytes(std::uint8_t fill = 7) { return Bytes(32, fill); }

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

template <typename F>
CameraSocketFailure failureOf(F&& call) {
    try {
        call();
    } catch (const CameraSocketError& error) {
        return error.failure();
    }
    ADD_FAILURE() << "no CameraSocketError";
    return CameraSocketFailure::transport;
}

// A phone on loopback: connects and runs its side of the lane handshake.
struct Phone {
    net::Fd socket;
    std::optional<test::DeviceFrameCodec> sender;

    static Phone connect(std::uint16_t port) { return Phone{net::connectTcp("127.0.0.1", port), std::nullopt}; }
    bool handshake(ByteView secret, std::uint8_t mode) {
        test::DeviceLaneClient client(secret, mode);
        if (!client.run(socket, uptimeNow() + 10)) return false;
        sender.emplace(client.sender());
        return true;
    }
    void send(ByteView bytes) { ASSERT_EQ(net::writeAll(socket, bytes, uptimeNow() + 10), net::IoStatus::ok); }
};

struct Session {
    std::shared_ptr<CameraSocketCancellation> token = std::make_shared<CameraSocketCancellation>();
    CameraSocketListener listener{token, true};
};

TEST(MediaSockets, AuthenticatedChannelOpensThePhonesFramesInOrder) {
    Session session;
    ASSERT_GE(session.listener.port(), 1024);
    const PairingSecret secret(secretBytes());
    auto phone = std::async(std::launch::async, [&] {
        Phone p = Phone::connect(session.listener.port());
        EXPECT_TRUE(p.handshake(secretBytes(), cameraMode));
        p.send(p.sender->seal(Bytes(32, 0xA1)));
        p.send(p.sender->seal(Bytes(2'097'152, 0xB2)));  // the largest media packet
        return p;
    });
    CameraSocketChannel channel = session.listener.accept(secret, uptimeNow() + 10);
    EXPECT_TRUE(channel.authenticated());
    EXPECT_EQ(channel.receive(uptimeNow() + 10), Bytes(32, 0xA1));
    EXPECT_EQ(channel.receive(uptimeNow() + 10), Bytes(2'097'152, 0xB2));
    Phone p = phone.get();

    // A second connection is never accepted: the listener was shut down after the first.
    EXPECT_THROW(net::connectTcp("127.0.0.1", session.listener.port(), 1.0), net::NetError);
    EXPECT_FALSE(session.token->stopped());
}

// A signal the app handles, while the lane waits for the phone to connect and be admitted and then
// for its frame, is waited through: the channel opens and the frame arrives.
TEST(MediaSockets, ASignalWhileTheLaneWaitsForThePhoneIsWaitedThrough) {
    const test::HandledSignal handled;
    Session session;
    const PairingSecret secret(secretBytes());
    std::atomic<long> worker = 0;
    std::optional<Bytes> frame;
    std::optional<CameraSocketFailure> failure;
    std::thread lane([&] {
        worker = ::gettid();
        try {
            CameraSocketChannel channel = session.listener.accept(secret, uptimeNow() + 20);
            frame = channel.receive(uptimeNow() + 20);
        } catch (const CameraSocketError& error) {
            failure = error.failure();
        }
    });
    const auto interruptTheWait = [&] {
        EXPECT_TRUE(test::waitUntil([&] { return worker != 0; }, 10) && test::awaitCall(worker, {SYS_poll, SYS_ppoll, SYS_epoll_wait, SYS_epoll_pwait}));
        test::interruptEveryThread();
    };
    interruptTheWait();
    Phone p = Phone::connect(session.listener.port());
    EXPECT_TRUE(p.handshake(secretBytes(), cameraMode));
    interruptTheWait();
    if (p.sender) p.send(p.sender->seal(Bytes(32, 0xA1)));
    lane.join();
    EXPECT_FALSE(failure) << "the lane failed: " << static_cast<int>(failure.value_or(CameraSocketFailure::transport));
    EXPECT_EQ(frame, Bytes(32, 0xA1));
}

// A wrong hello or proof is a stranger's: the listener goes on for the phone, and a window that
// ends without it is a time-out that leaves the token running.
TEST(MediaSockets, WrongHelloOrProofIsRefusedAndTheListenerGoesOnForThePhone) {
    for (const bool wrongMode : {true, false}) {
        SCOPED_TRACE(wrongMode ? "microphone mode hello" : "wrong proof");
        for (const bool phoneFollows : {true, false}) {
            Session session;
            auto phone = std::async(std::launch::async, [&] {
                Phone p = Phone::connect(session.listener.port());
                test::DeviceLaneClient client(secretBytes(), wrongMode ? microphoneMode : cameraMode);
                p.send(client.clientHello());
                if (!wrongMode) {
                    Bytes serverHello(70);
                    EXPECT_EQ(net::readExact(p.socket, serverHello, uptimeNow() + 10), net::IoStatus::ok);
                    p.send(Bytes(32, 0));  // a proof that does not verify
                }
                Bytes end(1);
                EXPECT_NE(net::readExact(p.socket, end, uptimeNow() + 10), net::IoStatus::ok);
                if (!phoneFollows) return;
                Phone real = Phone::connect(session.listener.port());
                EXPECT_TRUE(real.handshake(secretBytes(), cameraMode));
                real.send(real.sender->seal(Bytes(32, 0xA1)));
            });
            if (phoneFollows) {
                CameraSocketChannel channel = session.listener.accept(PairingSecret(secretBytes()), uptimeNow() + 10);
                EXPECT_EQ(channel.receive(uptimeNow() + 10), Bytes(32, 0xA1));
                EXPECT_FALSE(session.token->stopped());
            } else {
                EXPECT_EQ(failureOf([&] { session.listener.accept(PairingSecret(secretBytes()), uptimeNow() + 1); }),
                          CameraSocketFailure::timeout);
                EXPECT_FALSE(session.token->stopped());
            }
            phone.get();
        }
    }
}

// Anyone on the network may reach the camera and microphone listeners first.
TEST(MediaSockets, ThePhoneGetsThroughBehindFiftySilentAndFiftySlowStrangersWithinTwoSeconds) {
    for (const std::uint8_t mode : {cameraMode, microphoneMode}) {
        SCOPED_TRACE(mode == cameraMode ? "camera" : "microphone");
        auto token = std::make_shared<CameraSocketCancellation>();
        CameraSocketListener listener(token, false);
        test::Strangers crowd(listener.port(), {.silent = 50, .slow = 50, .mode = mode});
        ASSERT_EQ(crowd.connected(), 100);
        const Seconds connectedAt = uptimeNow();
        auto phone = std::async(std::launch::async, [&] {
            Phone p = Phone::connect(listener.port());
            EXPECT_TRUE(p.handshake(secretBytes(), mode));
            p.send(p.sender->seal(Bytes(32, 0xA1)));
            return p;
        });
        auto admitted = listener.admit(PairingSecret(secretBytes()), static_cast<CorvaneMode>(mode), uptimeNow() + 20);
        const Seconds took = uptimeNow() - connectedAt;
        std::printf("%s listener: phone behind 50 silent + 50 slow strangers in %.3f s\n",
                    mode == cameraMode ? "camera" : "microphone", took);
        EXPECT_LT(took, 2.0);
        SecureFrameCodec inbound(admitted.handshake, FrameDirection::androidToMac);
        Bytes frame(4);
        admitted.channel.readInto(frame, uptimeNow() + 10);
        frame.resize(4 + SecureWire::decode32(frame));
        admitted.channel.readInto(MutableByteView(frame).subspan(4), uptimeNow() + 10);
        EXPECT_EQ(inbound.open(frame), Bytes(32, 0xA1));
        phone.get();
    }
}

TEST(MediaSockets, FrameLengthsOutsideTheMediaRangeAreRefusedBeforeTheBodyIsRead) {
    struct Case {
        std::uint32_t length;
        bool accepted;
    };
    for (const Case& c : {Case{58, false}, Case{59, true}, Case{2'097'179, true}, Case{2'097'180, false},
                          Case{0xFFFFFFFF, false}}) {
        SCOPED_TRACE(c.length);
        Session session;
        std::promise<void> done;
        auto phone = std::async(std::launch::async, [&] {
            Phone p = Phone::connect(session.listener.port());
            EXPECT_TRUE(p.handshake(secretBytes(), cameraMode));
            if (c.accepted) {
                p.send(p.sender->seal(Bytes(c.length - 27, 0x33)));
            } else {
                const auto prefix = SecureWire::be32(c.length);
                p.send(prefix);  // no body follows: a length check that waited for it would time out
            }
            done.get_future().wait();
        });
        CameraSocketChannel channel = session.listener.accept(PairingSecret(secretBytes()), uptimeNow() + 10);
        if (c.accepted) {
            EXPECT_EQ(channel.receive(uptimeNow() + 10).size(), c.length - 27);
        } else {
            EXPECT_EQ(failureOf([&] { channel.receive(uptimeNow() + 10); }), CameraSocketFailure::invalidFrame);
            EXPECT_TRUE(session.token->stopped());
        }
        done.set_value();
        phone.get();
    }
}

TEST(MediaSockets, ReplayedFrameFailsWithTheCodecsErrorAndAnUnauthenticatedChannelReceivesNothing) {
    Session session;
    auto phone = std::async(std::launch::async, [&] {
        Phone p = Phone::connect(session.listener.port());
        EXPECT_TRUE(p.handshake(secretBytes(), cameraMode));
        p.send(p.sender->sealRaw(Bytes(40, 1), 0, 1, cameraMode, 0));
        p.send(p.sender->sealRaw(Bytes(40, 1), 0, 1, cameraMode, 0));
        return p;
    });
    CameraSocketChannel channel = session.listener.accept(PairingSecret(secretBytes()), uptimeNow() + 10);
    EXPECT_EQ(channel.receive(uptimeNow() + 10), Bytes(40, 1));
    EXPECT_THROW(channel.receive(uptimeNow() + 10), SecureProtocolError);
    EXPECT_TRUE(session.token->stopped());
    phone.get();

    // A plain channel (the cable and microphone links run their own records) has no codec.
    Session plain;
    auto peer = std::async(std::launch::async, [&] {
        Phone p = Phone::connect(plain.listener.port());
        p.send(SecureWire::be32(100));
        return p;
    });
    CameraSocketChannel raw(plain.listener.acceptDescriptor(uptimeNow() + 10), plain.token);
    EXPECT_FALSE(raw.authenticated());
    EXPECT_EQ(failureOf([&] { raw.receive(uptimeNow() + 10); }), CameraSocketFailure::invalidFrame);
    peer.get();
}

TEST(MediaSockets, DeadlinesTimeOutPromptlyAndLeaveTheTokenRunning) {
    Session session;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { session.listener.acceptDescriptor(uptimeNow() + 0.25); }),
              CameraSocketFailure::timeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(240));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(failureOf([&] { session.listener.acceptDescriptor(uptimeNow() - 1); }), CameraSocketFailure::timeout);

    auto phone = std::async(std::launch::async, [&] { return Phone::connect(session.listener.port()); });
    CameraSocketChannel channel(session.listener.acceptDescriptor(uptimeNow() + 10), session.token);
    Phone p = phone.get();
    EXPECT_TRUE(channel.read(0, uptimeNow() - 1).empty());
    EXPECT_EQ(failureOf([&] { channel.read(1, uptimeNow() + 0.1); }), CameraSocketFailure::timeout);
    EXPECT_FALSE(session.token->stopped());

    // The peer going away is a transport failure, for reads and for writes.
    p.socket.reset();
    EXPECT_EQ(failureOf([&] { channel.read(1, uptimeNow() + 10); }), CameraSocketFailure::transport);
    EXPECT_EQ(failureOf([&] {
                  for (int i = 0; i < 64; ++i) channel.write(Bytes(65536, 0), uptimeNow() + 10);
              }),
              CameraSocketFailure::transport);
}

// The phone writes its records under Nagle's rule (a socket's default): a picture written right
// after a status, while the status is unacknowledged, waits for that acknowledgement. Once the
// computer has written to the phone too (its own statuses), Linux delays acknowledgements, so the
// channel acknowledges each read at once, or such a picture would wait 40 ms and more.
TEST(MediaSockets, APictureRightAfterAStatusIsNotHeldForTheStatussAcknowledgement) {
    Session session;
    auto phone = std::async(std::launch::async, [&] { return Phone::connect(session.listener.port()); });
    CameraSocketChannel channel(session.listener.acceptDescriptor(uptimeNow() + 10), session.token);
    Phone p = phone.get();
    const Bytes reply(40, 0x50), status(60, 0x51), picture(2'000, 0x52);
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        channel.write(reply, uptimeNow() + 5);
        Bytes got(reply.size());
        ASSERT_EQ(net::readExact(p.socket, got, uptimeNow() + 5), net::IoStatus::ok);
        p.send(status);
        p.send(picture);  // the status may still be unacknowledged
        const Seconds sent = uptimeNow();
        ASSERT_EQ(channel.read(status.size(), uptimeNow() + 5), status);
        ASSERT_EQ(channel.read(picture.size(), uptimeNow() + 5), picture);
        slowest = std::max(slowest, uptimeNow() - sent);
    }
    EXPECT_LT(slowest, 0.02) << "a picture waited for the status's acknowledgement";
}

TEST(MediaSockets, CancelWakesABlockedWorkerAndFinishClosesEverySocket) {
    Session session;
    auto phone = std::async(std::launch::async, [&] {
        Phone p = Phone::connect(session.listener.port());
        EXPECT_TRUE(p.handshake(secretBytes(), cameraMode));
        return p;
    });
    auto channel = std::make_unique<CameraSocketChannel>(
        session.listener.accept(PairingSecret(secretBytes()), uptimeNow() + 10));
    Phone p = phone.get();
    const int channelFd = channel->fd();

    std::promise<void> started;
    auto worker = std::async(std::launch::async, [&] {
        started.set_value();
        return failureOf([&] { channel->receive(uptimeNow() + 60); });
    });
    started.get_future().wait();
    const auto cancelledAt = std::chrono::steady_clock::now();
    session.token->cancel();
    EXPECT_EQ(worker.get(), CameraSocketFailure::transport);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(2));

    // Cancelled but still held: the descriptor stays open, so its number cannot be reused.
    EXPECT_TRUE(isOpen(channelFd));
    session.token->finish();
    EXPECT_TRUE(isOpen(channelFd));
    channel.reset();
    EXPECT_FALSE(isOpen(channelFd));

    // A stopped token takes no new sockets, and closes the descriptor it was handed.
    EXPECT_EQ(failureOf([&] { CameraSocketListener(session.token, true); }), CameraSocketFailure::transport);
    auto [a, b] = net::socketPair();
    const int handed = a.release();
    EXPECT_EQ(failureOf([&] { CameraSocketChannel(handed, session.token); }), CameraSocketFailure::transport);
    EXPECT_FALSE(isOpen(handed));
}

TEST(MediaSockets, TokenHoldsCancelledSocketsOpenUntilItLetsGo) {
    auto token = std::make_shared<CameraSocketCancellation>();
    auto listener = std::make_unique<CameraSocketListener>(token, false);
    const int listenerFd = listener->fd();
    token->cancel();
    listener.reset();
    EXPECT_TRUE(isOpen(listenerFd));  // the token still holds it
    token.reset();
    EXPECT_FALSE(isOpen(listenerFd));
}

}  // namespace
}  // namespace tandril

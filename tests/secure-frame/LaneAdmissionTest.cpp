#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/Socket.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/LaneAdmission.h"
#include "secure-frame/SecureFrameCodec.h"
#include "support/Strangers.h"
#include "support/link/DeviceLane.h"

namespace tandril {
namespace {

constexpr auto mode = CorvaneMode::camera;
constexpr auto modeByte = static_cast<std::uint8_t>(mode);

Bytes secretBytes(std::uint8_t fill = 7) { return Bytes(32, fill); }

struct Lane {
    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0, LaneAdmission::listenBacklog);
    std::uint16_t port = net::localPort(listener);
    std::mutex mutex;
    std::vector<LaneRefusal> refusals;

    LaneAdmissionRules rules(Seconds deadline = 3.0, std::size_t room = 16) {
        LaneAdmissionRules r;
        r.handshakeDeadline = deadline;
        r.room = room;
        r.refused = [this](LaneRefusal why, ByteView) {
            std::lock_guard guard(mutex);
            refusals.push_back(why);
        };
        return r;
    }
    std::vector<LaneRefusal> seen() {
        std::lock_guard guard(mutex);
        return refusals;
    }
};

// The phone double on its own thread: the whole client handshake, then one sealed frame.
struct Phone {
    std::atomic<bool> done{false};
    std::atomic<bool> ok{false};
    Seconds connectedAt = 0;
    std::thread thread;

    Phone(std::uint16_t port, Bytes secret, std::uint8_t laneMode = modeByte) {
        connectedAt = uptimeNow();
        thread = std::thread([this, port, secret = std::move(secret), laneMode] {
            try {
                net::Fd socket = net::connectTcp("127.0.0.1", port, 5);
                test::DeviceLaneClient client(secret, laneMode);
                if (client.run(socket, uptimeNow() + 5)) {
                    auto sender = client.sender();
                    ok = net::writeAll(socket, sender.seal(Bytes{0x42}), uptimeNow() + 5) == net::IoStatus::ok;
                    // Held open until the lane has read the frame.
                    Bytes end(1);
                    (void)net::readExact(socket, end, uptimeNow() + 5);
                }
            } catch (const std::exception&) {
            }
            done = true;
        });
    }
    ~Phone() { thread.join(); }
};

Bytes readFrame(const net::Fd& socket) {
    Bytes frame(4);
    if (net::readExact(socket, frame, uptimeNow() + 5) != net::IoStatus::ok) return {};
    const std::size_t length = (std::size_t{frame[2]} << 8) | frame[3];
    frame.resize(4 + length);
    if (net::readExact(socket, MutableByteView(frame).subspan(4), uptimeNow() + 5) != net::IoStatus::ok) return {};
    return frame;
}

TEST(LaneAdmission, PhoneGetsThroughBehindFiftySilentAndFiftySlowStrangersWithinTwoSeconds) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules());
    test::Strangers crowd(lane.port, {.silent = 50, .slow = 50, .mode = modeByte});
    ASSERT_EQ(crowd.connected(), 100);
    Phone phone(lane.port, secretBytes());
    auto admitted = admission.admit(uptimeNow() + 10);
    const Seconds took = uptimeNow() - phone.connectedAt;
    ASSERT_TRUE(admitted);
    std::printf("lane-admission phone behind 50 silent + 50 slow: %.3f s\n", took);
    EXPECT_LT(took, 2.0);
    // The lane is the phone's: what it seals after its proof opens with the handshake's keys.
    SecureFrameCodec inbound(admitted->handshake, FrameDirection::androidToMac);
    EXPECT_EQ(inbound.open(readFrame(admitted->socket)), Bytes{0x42});
    EXPECT_LE(admission.waiting(), 16u);
    net::shutdownBoth(admitted->socket);
}

// Every way a peer leaves unproven, and that admission goes on for the phone after it.
TEST(LaneAdmission, StrangersAreRefusedAndAdmissionGoesOn) {
    struct Case {
        const char* name;
        std::function<void(std::uint16_t port, std::vector<net::Fd>& held)> stranger;
        LaneRefusal expected;
    };
    const std::vector<Case> cases = {
        {"another magic",
         [](std::uint16_t port, std::vector<net::Fd>& held) {
             held.push_back(net::connectTcp("127.0.0.1", port));
             (void)net::writeAll(held.back(), Bytes{'H', 'T', 'T', 'P'}, uptimeNow() + 1);
         },
         LaneRefusal::wrongHello},
        {"another mode",
         [](std::uint16_t port, std::vector<net::Fd>& held) {
             held.push_back(net::connectTcp("127.0.0.1", port));
             test::DeviceLaneClient client(secretBytes(), static_cast<std::uint8_t>(CorvaneMode::mirror));
             (void)net::writeAll(held.back(), client.clientHello(), uptimeNow() + 1);
         },
         LaneRefusal::wrongHello},
        {"another secret",
         [](std::uint16_t port, std::vector<net::Fd>& held) {
             held.push_back(net::connectTcp("127.0.0.1", port));
             test::DeviceLaneClient client(secretBytes(9), modeByte);
             (void)net::writeAll(held.back(), client.clientHello(), uptimeNow() + 1);
             Bytes hello(70);
             (void)net::readExact(held.back(), hello, uptimeNow() + 1);
             // The client's own check fails: it sends a proof made with its own secret.
             (void)net::writeAll(held.back(), Bytes(32, 0), uptimeNow() + 1);
         },
         LaneRefusal::wrongProof},
        {"hangs up mid-hello",
         [](std::uint16_t port, std::vector<net::Fd>&) {
             net::Fd socket = net::connectTcp("127.0.0.1", port);
             (void)net::writeAll(socket, Bytes{'Q', 'V'}, uptimeNow() + 1);
         },
         LaneRefusal::closed},
        {"silent past the deadline",
         [](std::uint16_t port, std::vector<net::Fd>& held) { held.push_back(net::connectTcp("127.0.0.1", port)); },
         LaneRefusal::timedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lane lane;
        LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(0.2));
        std::vector<net::Fd> held;
        c.stranger(lane.port, held);
        // Until the stranger has been dealt with nobody proves anything: admit() ends empty.
        while (lane.seen().empty()) ASSERT_FALSE(admission.admit(uptimeNow() + 0.05));
        EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{c.expected});
        Phone phone(lane.port, secretBytes());
        auto admitted = admission.admit(uptimeNow() + 10);
        ASSERT_TRUE(admitted);
        net::shutdownBoth(admitted->socket);
    }
}

TEST(LaneAdmission, AFullRoomDisplacesItsOldestPeer) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(30, 2));
    net::Fd first = net::connectTcp("127.0.0.1", lane.port);
    net::Fd second = net::connectTcp("127.0.0.1", lane.port);
    while (admission.waiting() < 2) ASSERT_FALSE(admission.admit(uptimeNow() + 0.05));
    net::Fd third = net::connectTcp("127.0.0.1", lane.port);
    while (lane.seen().empty()) ASSERT_FALSE(admission.admit(uptimeNow() + 0.05));
    EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{LaneRefusal::displaced});
    EXPECT_EQ(admission.waiting(), 2u);
    // The first is closed (end of stream), the second is still waiting (nothing to read).
    Bytes byte(1);
    EXPECT_EQ(net::readExact(first, byte, uptimeNow() + 5), net::IoStatus::closed);
    EXPECT_EQ(net::readExact(second, byte, uptimeNow() + 0.05), net::IoStatus::timedOut);
}

TEST(LaneAdmission, TheScreenClosesAPeerBeforeReadingIt) {
    Lane lane;
    auto rules = lane.rules();
    rules.screen = [](const Fd&) { return false; };
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, rules);
    Phone phone(lane.port, secretBytes());
    while (lane.seen().empty()) ASSERT_FALSE(admission.admit(uptimeNow() + 0.05));
    EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{LaneRefusal::screened});
    EXPECT_EQ(admission.waiting(), 0u);
}

TEST(LaneAdmission, StopEndsAWaitingAdmitAndAShutListenerThrows) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules());
    std::thread stopper;
    std::atomic<bool> entered{false};
    stopper = std::thread([&] {
        while (!entered) std::this_thread::yield();
        admission.stop();
    });
    entered = true;
    EXPECT_FALSE(admission.admit(-1));
    stopper.join();
    EXPECT_FALSE(admission.admit(-1));

    LaneAdmission other(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules());
    net::shutdownBoth(lane.listener);
    EXPECT_THROW(other.admit(uptimeNow() + 5), net::NetError);
}

}  // namespace
}  // namespace tandril

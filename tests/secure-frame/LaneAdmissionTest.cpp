#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Socket.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/AdmissionRoom.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/LaneAdmission.h"
#include "secure-frame/SecureFrameCodec.h"
#include "support/DescriptorsSpent.h"
#include "support/Facility.h"
#include "support/LogCapture.h"
#include "support/OtherUser.h"
#include "support/Strangers.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Wait.h"
#include "support/link/LaneFlood.h"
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
        r.refused = [this](LaneRefusal why, ByteView, const Fd&) {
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

    // Everything the phone does ends within `seconds`, so a lane that never answers fails the test
    // in that time.
    Phone(std::uint16_t port, Bytes secret, std::uint8_t laneMode = modeByte, Seconds seconds = 8) {
        connectedAt = uptimeNow();
        thread = std::thread([this, port, secret = std::move(secret), laneMode, end = connectedAt + seconds] {
            try {
                net::Fd socket = net::connectTcp("127.0.0.1", port, std::max(0.1, end - uptimeNow()));
                test::DeviceLaneClient client(secret, laneMode);
                if (client.run(socket, end)) {
                    auto sender = client.sender();
                    ok = net::writeAll(socket, sender.seal(Bytes{0x42}), end) == net::IoStatus::ok;
                    // Held open until the lane has read the frame.
                    Bytes last(1);
                    (void)net::readExact(socket, last, end);
                }
            } catch (const std::exception&) {
            }
            done = true;
        });
    }
    ~Phone() { thread.join(); }
};

// Serves the lane until `done` holds (true) or `seconds` pass (false); nobody proves the secret
// meanwhile.
bool serveUntil(LaneAdmission& admission, const std::function<bool()>& done, Seconds seconds = 5) {
    const Seconds end = uptimeNow() + seconds;
    while (!done()) {
        if (uptimeNow() >= end) return false;
        if (admission.admit(std::min(end, uptimeNow() + 0.05))) {
            ADD_FAILURE() << "a stranger proved the secret";
            return false;
        }
    }
    return true;
}

// The phone links once through the lane (its address then counts as one it linked from), and the
// link ends at once.
void linkOnce(const Lane& lane, LaneAdmission& admission) {
    Phone phone(lane.port, secretBytes());
    auto admitted = admission.admit(uptimeNow() + 10);
    ASSERT_TRUE(admitted);
    net::shutdownBoth(admitted->socket);
}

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
        // Its socket held, so that the kernel still names its owner as this user.
        {"hangs up mid-hello",
         [](std::uint16_t port, std::vector<net::Fd>& held) {
             held.push_back(net::connectTcp("127.0.0.1", port));
             (void)net::writeAll(held.back(), Bytes{'Q', 'V'}, uptimeNow() + 1);
             ::shutdown(held.back().get(), SHUT_WR);
         },
         LaneRefusal::closed},
        {"hangs up after its hello",
         [](std::uint16_t port, std::vector<net::Fd>& held) {
             held.push_back(net::connectTcp("127.0.0.1", port));
             (void)net::writeAll(held.back(), test::DeviceLaneClient(secretBytes(), modeByte).clientHello(), uptimeNow() + 1);
             ::shutdown(held.back().get(), SHUT_WR);
         },
         LaneRefusal::closed},
        {"resets before the server's hello",
         [](std::uint16_t port, std::vector<net::Fd>&) {
             net::Fd socket = net::connectTcp("127.0.0.1", port);
             (void)net::writeAll(socket, test::DeviceLaneClient(secretBytes(), modeByte).clientHello(), uptimeNow() + 1);
             const linger abort{1, 0};
             ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
         },
         LaneRefusal::sendFailed},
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
        ASSERT_TRUE(serveUntil(admission, [&] { return !lane.seen().empty(); }));
        EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{c.expected});
        ASSERT_NO_FATAL_FAILURE(linkOnce(lane, admission));
    }
}

// On one address the room gives way from that address's own oldest peer that has sent nothing; a
// peer with its whole hello in stays, and a newcomer that finds only such peers is turned away.
TEST(LaneAdmission, AFullRoomOfOneSourceGivesWayFromItsPeersThatSentNothing) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(30, 2));
    net::Fd hello = net::connectTcp("127.0.0.1", lane.port);
    test::DeviceLaneClient client(secretBytes(), modeByte);
    ASSERT_EQ(net::writeAll(hello, client.clientHello(), uptimeNow() + 1), net::IoStatus::ok);
    Bytes serverHello(70);
    ASSERT_TRUE(serveUntil(admission, [&] { return net::waitReadable(hello.get(), uptimeNow()) == net::PollResult::ready; }));
    ASSERT_EQ(net::readExact(hello, serverHello, uptimeNow() + 1), net::IoStatus::ok);
    net::Fd silent = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return admission.waiting() == 2; }));
    // A newcomer's place is kept while its hello may be on its way: the lane runs past that.
    (void)serveUntil(admission, [] { return false; }, 2 * AdmissionRoom::arrivalKeep);

    net::Fd third = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return !lane.seen().empty(); }));
    EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{LaneRefusal::displaced});
    EXPECT_EQ(admission.waiting(), 2u);
    // The silent one is out of the room: held, but whatever it sends now is never answered.
    ASSERT_EQ(net::writeAll(silent, test::DeviceLaneClient(secretBytes(), modeByte).clientHello(), uptimeNow() + 1),
              net::IoStatus::ok);
    Bytes byte(1);
    (void)serveUntil(admission, [] { return false; }, 0.2);  // the lane runs a while
    EXPECT_EQ(net::readExact(silent, byte, uptimeNow()), net::IoStatus::timedOut);
    EXPECT_EQ(net::readExact(hello, byte, uptimeNow() + 0.05), net::IoStatus::timedOut) << "the hello keeps its place";

    // The third sends its hello too: now nobody in the room may give way to a newcomer.
    ASSERT_EQ(net::writeAll(third, test::DeviceLaneClient(secretBytes(), modeByte).clientHello(), uptimeNow() + 1),
              net::IoStatus::ok);
    ASSERT_TRUE(serveUntil(admission, [&] { return net::waitReadable(third.get(), uptimeNow()) == net::PollResult::ready; }));
    net::Fd fourth = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return lane.seen().size() == 2; }));
    EXPECT_EQ(lane.seen().back(), LaneRefusal::displaced);
    EXPECT_NE(net::readExact(fourth, byte, uptimeNow() + 0.1), net::IoStatus::ok);
    EXPECT_EQ(admission.waiting(), 2u);
    // The first still finishes its handshake.
    auto finish = client.acceptServerHello(serverHello);
    ASSERT_TRUE(finish);
    ASSERT_EQ(net::writeAll(hello, *finish, uptimeNow() + 1), net::IoStatus::ok);
    EXPECT_TRUE(admission.admit(uptimeNow() + 5));
}

// A hello that has come but waits unread behind the rest of its accept batch is progress: the
// newcomer after it in the same batch, from the same host, does not push it out.
TEST(LaneAdmission, AHelloWaitingUnreadKeepsItsPlace) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(30, 1));
    net::Fd phone = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_EQ(net::writeAll(phone, test::DeviceLaneClient(secretBytes(), modeByte).clientHello(), uptimeNow() + 1),
              net::IoStatus::ok);
    net::Fd silent = net::connectTcp("127.0.0.1", lane.port);
    // Both wait in the listener's queue before the lane first looks at it: one batch.
    ASSERT_TRUE(serveUntil(admission, [&] { return !lane.seen().empty(); }));
    EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{LaneRefusal::displaced});
    Bytes serverHello(70);
    EXPECT_EQ(net::readExact(phone, serverHello, uptimeNow() + 5), net::IoStatus::ok) << "the phone was pushed out";
    Bytes byte(1);
    EXPECT_NE(net::readExact(silent, byte, uptimeNow() + 0.1), net::IoStatus::ok);
}

// The address a peer proved the secret from keeps its places from then on: in a full room the
// phone's next connection, its hello not yet come, is never pushed out by strangers' newcomers, as
// a stranger's place in its stage is.
TEST(LaneAdmission, TheAddressThePhoneLinkedFromKeepsItsPlaceAgainstStrangers) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(30, 2));
    ASSERT_NO_FATAL_FAILURE(linkOnce(lane, admission));
    net::Fd later = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return admission.waiting() == 1; }));
    net::Fd other = test::beginConnect("127.0.0.3", "127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return admission.waiting() == 2; }));
    (void)serveUntil(admission, [] { return false; }, 3 * AdmissionRoom::arrivalKeep);  // past their time for a hello
    std::vector<net::Fd> strangers;
    for (int i = 4; i < 12; ++i) strangers.push_back(test::beginConnect("127.0.0." + std::to_string(i), "127.0.0.1", lane.port));
    ASSERT_TRUE(serveUntil(admission, [&] { return !lane.seen().empty(); })) << "nobody gave way";
    (void)serveUntil(admission, [] { return false; }, 0.3);
    // The phone's connection still finishes its handshake.
    test::DeviceLaneClient client(secretBytes(), modeByte);
    auto finished = std::async(std::launch::async, [&] { return client.run(later, uptimeNow() + 5); });
    auto admitted = admission.admit(uptimeNow() + 5);
    EXPECT_TRUE(finished.get()) << "the phone's place gave way to a stranger";
    EXPECT_TRUE(admitted);
}

// A room that took its newcomers at the pace it did serves one more in time: with the room held by
// the address the phone linked from and the line full of strangers, one more stranger waits in the
// listener's queue instead of pushing out the first in line.
TEST(LaneAdmission, AShortQueueTheRoomServesInTimeKeepsItsOrder) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(30, 2));
    ASSERT_NO_FATAL_FAILURE(linkOnce(lane, admission));
    auto queued = [&] { return net::listenQueue(lane.listener.get()).value_or(net::ListenQueue{}).waiting; };
    // The phone's address renews its own places one after another: the room's pace.
    std::vector<net::Fd> own, line;
    for (int i = 0; i < 8; ++i) {
        own.push_back(net::connectTcp("127.0.0.1", lane.port));
        ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
        ASSERT_TRUE(serveUntil(admission, [&] { return queued() == 0; }));
    }
    for (const char* stranger : {"127.0.0.3", "127.0.0.4"}) {
        line.push_back(test::beginConnect(stranger, "127.0.0.1", lane.port));
        ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
        ASSERT_TRUE(serveUntil(admission, [&] { return queued() == 0; }));
    }
    const std::size_t refused = lane.seen().size();
    const net::Fd newcomer = test::beginConnect("127.0.0.5", "127.0.0.1", lane.port);
    ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
    (void)serveUntil(admission, [] { return false; }, 0.1);
    EXPECT_EQ(queued(), 1u) << "the listener was read on though the room serves its queue in time";
    EXPECT_EQ(lane.seen().size(), refused) << "the first in line was pushed out";
}

// Read on past a full line, a stranger that closed while it waited there gives way to a newcomer
// before one still open and silent: a connection that ended has not spoken.
TEST(LaneAdmission, AStrangerThatClosedInAFullLineGivesWayBeforeOneStillOpen) {
    Lane lane;
    auto rules = lane.rules(30, 2);
    std::vector<std::uint16_t> displaced;  // the peers' ports, as the lane saw them
    rules.refused = [&](LaneRefusal why, ByteView, const Fd& socket) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ASSERT_EQ(::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
        std::lock_guard guard(lane.mutex);
        lane.refusals.push_back(why);
        displaced.push_back(ntohs(peer.sin_port));
    };
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, std::move(rules));
    ASSERT_NO_FATAL_FAILURE(linkOnce(lane, admission));
    auto queued = [&] { return net::listenQueue(lane.listener.get()).value_or(net::ListenQueue{}).waiting; };
    // The address the phone linked from holds the room, which no stranger's newcomer opens.
    std::vector<net::Fd> own;
    for (int i = 0; i < 2; ++i) own.push_back(net::connectTcp("127.0.0.1", lane.port));
    ASSERT_TRUE(serveUntil(admission, [&] { return admission.waiting() == 2 && queued() == 0; }));
    net::Fd closing = test::beginConnect("127.0.0.3", "127.0.0.1", lane.port);
    const net::Fd silent = test::beginConnect("127.0.0.4", "127.0.0.1", lane.port);
    ASSERT_TRUE(test::waitUntil([&] { return queued() == 2; }, 10));
    ASSERT_TRUE(serveUntil(admission, [&] { return queued() == 0; })) << "the line did not take them";
    const std::uint16_t closedPort = net::localPort(closing);
    closing.reset();
    // The line is full: the newcomer waits in the listener's queue until the room's pace is too
    // slow to reach it in time, then the listener is read on.
    const net::Fd newcomer = test::beginConnect("127.0.0.5", "127.0.0.1", lane.port);
    ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
    ASSERT_TRUE(serveUntil(admission, [&] { return !lane.seen().empty(); })) << "nobody gave way";
    auto gaveWay = [&] {
        std::lock_guard guard(lane.mutex);
        return displaced;
    };
    EXPECT_EQ(gaveWay(), std::vector<std::uint16_t>{closedPort}) << "not the one that closed gave way";
    // The next newcomer pushes out the oldest silent one, which is held unread, not closed at once.
    const net::Fd another = test::beginConnect("127.0.0.6", "127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return lane.seen().size() == 2; })) << "nobody gave way";
    EXPECT_EQ(gaveWay().back(), net::localPort(silent));
    Bytes byte(1);
    // The lane closes in this thread, within the serve that pushed it out: at this moment it is open.
    EXPECT_EQ(net::readExact(silent, byte, uptimeNow()), net::IoStatus::timedOut) << "it was closed at once";
}

// The phone may link from more than one address (a network's and a cable's). With the room held by
// one of them, a newcomer from the other waits in line ahead of a stranger that came before it, and
// takes the first place that frees: the stranger is never let in only to be pushed out again.
TEST(LaneAdmission, ANewcomerFromAnotherAddressThePhoneLinkedFromGoesFirstInLine) {
    Lane lane;
    auto rules = lane.rules(30, 2);
    rules.linked = {*AdmissionSource::parse("127.0.0.1"), *AdmissionSource::parse("127.0.0.2")};
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, std::move(rules));
    auto queued = [&] { return net::listenQueue(lane.listener.get()).value_or(net::ListenQueue{}).waiting; };
    std::vector<net::Fd> own;
    for (int i = 0; i < 2; ++i) own.push_back(test::beginConnect("127.0.0.2", "127.0.0.1", lane.port));
    ASSERT_TRUE(serveUntil(admission, [&] { return admission.waiting() == 2 && queued() == 0; }));
    const net::Fd stranger = test::beginConnect("127.0.0.3", "127.0.0.1", lane.port);
    ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
    ASSERT_TRUE(serveUntil(admission, [&] { return queued() == 0; })) << "the line did not take the stranger";
    net::Fd phone = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
    ASSERT_TRUE(serveUntil(admission, [&] { return queued() == 0; })) << "the line did not take the phone";
    ASSERT_EQ(admission.waiting(), 2u);
    ASSERT_TRUE(lane.seen().empty());
    // The phone's hello waits in the line; then one of the room's places frees.
    test::DeviceLaneClient client(secretBytes(), modeByte);
    auto finished = std::async(std::launch::async, [&] { return client.run(phone, uptimeNow() + 5); });
    own.front().reset();
    auto admitted = admission.admit(uptimeNow() + 5);
    EXPECT_TRUE(finished.get()) << "the phone's newcomer never got through";
    EXPECT_TRUE(admitted);
    EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{LaneRefusal::closed}) << "the stranger went in ahead of the phone";
}

// With the room held by strangers kept for their answer and the line full, the listener is still
// read for the address the phone linked from: its newcomer takes a stranger's kept place at once,
// rather than waiting in the listener's queue for one to go stale.
TEST(LaneAdmission, ThePhonesNewcomerTakesAStrangersKeptPlaceThoughTheLineIsFull) {
    Lane lane;
    auto rules = lane.rules(30, 2);
    rules.linked = {*AdmissionSource::parse("127.0.0.1")};
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, std::move(rules));
    auto queued = [&] { return net::listenQueue(lane.listener.get()).value_or(net::ListenQueue{}).waiting; };
    // The phone's address renews its own places one after another: the room's pace, at which the
    // line is served in time and the listener's queue keeps its order.
    {
        std::vector<net::Fd> own;
        for (int i = 0; i < 24; ++i) {
            own.push_back(net::connectTcp("127.0.0.1", lane.port));
            ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
            ASSERT_TRUE(serveUntil(admission, [&] { return queued() == 0; }));
        }
    }
    ASSERT_TRUE(serveUntil(admission, [&] { return admission.waiting() == 0; }));
    // Two strangers' whole hellos are answered: their places are kept for their answer.
    auto unread = [](const net::Fd& socket) {
        int bytes = 0;
        return ::ioctl(socket.get(), FIONREAD, &bytes) == 0 ? bytes : 0;
    };
    std::vector<net::Fd> kept, line;
    for (const char* stranger : {"127.0.0.3", "127.0.0.4"}) {
        kept.push_back(test::beginConnect(stranger, "127.0.0.1", lane.port));
        ASSERT_EQ(net::writeAll(kept.back(), test::DeviceLaneClient(secretBytes(9), modeByte).clientHello(), uptimeNow() + 5),
                  net::IoStatus::ok);
    }
    ASSERT_TRUE(serveUntil(admission, [&] { return unread(kept[0]) >= 70 && unread(kept[1]) >= 70; })) << "not answered";
    // Two more fill the line.
    for (const char* stranger : {"127.0.0.5", "127.0.0.6"}) {
        line.push_back(test::beginConnect(stranger, "127.0.0.1", lane.port));
        ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
        ASSERT_TRUE(serveUntil(admission, [&] { return queued() == 0; })) << "the line did not take " << stranger;
    }
    ASSERT_EQ(admission.waiting(), 2u);
    // The phone: a stranger's answer is kept a second, and the phone's whole handshake takes
    // milliseconds.
    const Seconds began = uptimeNow();
    Phone phone(lane.port, secretBytes());
    const auto admitted = admission.admit(began + 5);
    const Seconds took = uptimeNow() - began;
    ASSERT_TRUE(admitted);
    EXPECT_LT(took, 0.5) << "the phone waited for a stranger's kept place to go stale";
    net::shutdownBoth(admitted->socket);
}

// A connection pushed out is held unread until a deadline of its own and then reset, so a host
// that reconnects the moment it is closed gains nothing by it and nothing lingers afterwards.
TEST(LaneAdmission, APeerPushedOutIsHeldUntilItsDeadlineThenReset) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(0.4, 1));
    net::Fd first = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return admission.waiting() == 1; }));
    (void)serveUntil(admission, [] { return false; }, 2 * AdmissionRoom::arrivalKeep);  // past its time for a hello
    const Seconds pushed = uptimeNow();
    net::Fd second = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return !lane.seen().empty(); }));
    ASSERT_TRUE(serveUntil(admission, [&] { return net::waitReadable(first.get(), uptimeNow()) != net::PollResult::timedOut; }));
    EXPECT_GE(uptimeNow() - pushed, 0.35) << "closed before its deadline";
    char one = 0;
    errno = 0;
    EXPECT_LT(::recv(first.get(), &one, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(errno, ECONNRESET);
}

// Out of descriptors, the lane gives one back as it would make room for a newcomer: first a
// connection it holds after pushing it out, then a place in the room; each is reset at once, long
// before its own deadline.
TEST(LaneAdmission, OutOfDescriptorsAHeldPeerGivesItsBackFirstThenAPlace) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(30, 1));
    auto queued = [&] { return net::listenQueue(lane.listener.get()).value_or(net::ListenQueue{}).waiting; };
    auto displaced = [&] {
        const auto seen = lane.seen();
        return std::count(seen.begin(), seen.end(), LaneRefusal::displaced);
    };
    auto reset = [](const net::Fd& socket) {
        char one = 0;
        errno = 0;
        return ::recv(socket.get(), &one, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
    };
    net::Fd held = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return admission.waiting() == 1; }));
    (void)serveUntil(admission, [] { return false; }, 2 * AdmissionRoom::arrivalKeep);  // past its time for a hello
    net::Fd inRoom = net::connectTcp("127.0.0.1", lane.port);
    ASSERT_TRUE(serveUntil(admission, [&] { return displaced() == 1; }));  // `held` is pushed out and held
    (void)serveUntil(admission, [] { return false; }, 2 * AdmissionRoom::arrivalKeep);

    for (const bool pen : {true, false}) {
        SCOPED_TRACE(pen ? "a held connection gives its descriptor back" : "a place gives its descriptor back");
        net::Fd newcomer = net::connectTcp("127.0.0.1", lane.port);
        ASSERT_TRUE(test::waitUntil([&] { return queued() == 1; }, 10));
        const auto before = displaced();
        const net::Fd& givesBack = pen ? held : inRoom;
        // (Nothing is checked while no descriptor is left: a failure's report takes one.)
        bool spentOk = false;
        bool taken = false;
        bool gaveBack = false;
        {
            test::DescriptorsSpent spent;
            spentOk = spent.ok();
            taken = spentOk && serveUntil(admission, [&] { return queued() == 0; });
            gaveBack = taken && serveUntil(admission, [&] { return net::waitReadable(givesBack.get(), uptimeNow()) == net::PollResult::ready; }, 2);
        }
        ASSERT_TRUE(spentOk);
        ASSERT_TRUE(taken) << "the newcomer was never taken from the listener's queue";
        EXPECT_TRUE(gaveBack) << "nothing gave its descriptor back";
        EXPECT_TRUE(reset(givesBack));
        EXPECT_EQ(displaced(), before + (pen ? 0 : 1));
        if (pen) {
            EXPECT_EQ(admission.waiting(), 1u) << "the place was given up while a held connection could be";
            EXPECT_EQ(net::waitReadable(inRoom.get(), uptimeNow()), net::PollResult::timedOut);
        }
    }
}

// Every user of the computer may connect from any address of 127/8, and from the computer's own
// network addresses (here one end of a veth pair in a namespace of the test's own): another user's
// connections never take a place, whatever the listener is bound to.
TEST(LaneAdmission, AnotherUsersConnectionsFromThisComputerAreScreened) {
    if (const auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("d0", "d1", "192.0.2.5/24"));
    for (const char* address : {"127.0.0.1", "192.0.2.5"}) {
        SCOPED_TRACE(address);
        // The listener, the stranger (a child of this thread) and the phone (a thread it starts)
        // all live in the namespace.
        support::NetworkNamespace::Entered inside(space);
        ASSERT_TRUE(inside.ok());
        Lane lane;
        if (std::string(address) != "127.0.0.1") {
            lane.listener = net::listenTcp(net::BindAddress::anyIPv4, 0, LaneAdmission::listenBacklog);
            lane.port = net::localPort(lane.listener);
        }
        LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(30, 1));
        test::OtherUser stranger(lane.port, {.reconnect = true, .target = address, .source = address});
        ASSERT_TRUE(serveUntil(admission, [&] { return stranger.closed() >= 3; }, 10)) << "the stranger was not turned away";
        const auto seen = lane.seen();
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](LaneRefusal why) { return why == LaneRefusal::screened; }));
        ASSERT_NO_FATAL_FAILURE(linkOnce(lane, admission));
    }
}

// The deadline is the lane's own: a silent peer is closed when it runs out, not seconds later.
TEST(LaneAdmission, ASilentPeerIsClosedAtTheThreeSecondDeadline) {
    EXPECT_EQ(LaneAdmissionRules{}.handshakeDeadline, 3.0);
    Lane lane;
    auto rules = lane.rules();
    rules.handshakeDeadline = LaneAdmissionRules{}.handshakeDeadline;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, rules);
    net::Fd silent = net::connectTcp("127.0.0.1", lane.port);
    const Seconds connected = uptimeNow();
    ASSERT_TRUE(serveUntil(admission, [&] { return !lane.seen().empty(); }, 6));
    const Seconds took = uptimeNow() - connected;
    EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{LaneRefusal::timedOut});
    EXPECT_GE(took, 2.95);
    EXPECT_LT(took, 3.4);
}

TEST(LaneAdmission, TheScreenClosesAPeerBeforeReadingIt) {
    Lane lane;
    auto rules = lane.rules();
    rules.screen = [](const Fd&) { return false; };
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, rules);
    Phone phone(lane.port, secretBytes());
    ASSERT_TRUE(serveUntil(admission, [&] { return !lane.seen().empty(); }));
    EXPECT_EQ(lane.seen(), std::vector<LaneRefusal>{LaneRefusal::screened});
    EXPECT_EQ(admission.waiting(), 0u);
}

TEST(LaneAdmission, StopEndsAWaitingAdmitAndAShutListenerThrows) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules());
    std::atomic<bool> entered{false};
    auto waiting = std::async(std::launch::async, [&] {
        entered = true;
        return admission.admit(-1).has_value();
    });
    ASSERT_TRUE(test::waitUntil([&] { return entered.load(); }, 5));
    admission.stop();
    const bool ended = waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) net::shutdownBoth(lane.listener);  // a stop that did not reach it: end it so the test fails here
    ASSERT_TRUE(ended) << "stop() did not end a waiting admit()";
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(admission.admit(uptimeNow() + 5));  // a stopped admission returns at once

    LaneAdmission other(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules());
    net::shutdownBoth(lane.listener);
    EXPECT_THROW(other.admit(uptimeNow() + 5), net::NetError);
}

// ---- many addresses, on the real clock: two network namespaces joined by a veth pair ----

using Network = test::VethNetwork;

#define NEEDS_NETWORK_NAMESPACES() \
    if (const auto why = Network::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why)

struct Share {
    int attempts = 0;
    int linked = 0;
    Seconds slowest = 0;
};

// The phone's attempts from the network's namespace, one after another, for `seconds`.
Share phoneAttempts(const Network& network, std::uint16_t port, Seconds answerDelay, Seconds seconds) {
    Share share;
    std::thread phone([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (const Seconds end = uptimeNow() + seconds; uptimeNow() < end;) {
            const auto attempt = test::phoneLaneAttempt("10.77.0.2", "10.77.0.1", port, secretBytes(), modeByte,
                                                        answerDelay, uptimeNow() + 2);
            ++share.attempts;
            if (attempt.linked) ++share.linked;
            share.slowest = std::max(share.slowest, attempt.took);
        }
    });
    phone.join();
    return share;
}

// A stranger that connects as fast as it may and never sends a byte pushes out only its own
// connections: the phone gets in on every attempt, whatever its round trip.
TEST(LaneAdmission, AChurningStrangerNeverKeepsThePhoneOut) {
    NEEDS_NETWORK_NAMESPACES();
    Network network;
    ASSERT_TRUE(network.ok());
    test::LaneServer lane(network.desktop(), secretBytes(), modeByte);
    test::ChurningStranger stranger({.space = network.network(), .source = "10.77.0.3", .target = "10.77.0.1",
                                     .port = lane.port(), .rate = 4000, .outstanding = 256, .hold = 2, .hello = {}, .closeOnReply = false});
    // Far more than its share of the room: the rest wait out their deadline unanswered.
    ASSERT_TRUE(test::waitUntil([&] { return stranger.opened() >= 256; }, 5)) << "the stranger did not flood";
    for (const Seconds delay : {0.001, 0.005, 0.020}) {
        SCOPED_TRACE(delay);
        const std::uint64_t before = stranger.opened();
        const Share share = phoneAttempts(network, lane.port(), delay, 1.0);
        const std::uint64_t churned = stranger.opened() - before;
        std::printf("lane-admission churn: answer %.0f ms, stranger %llu connections, phone %d of %d, slowest %.3f s\n",
                    delay * 1000, static_cast<unsigned long long>(churned), share.linked, share.attempts, share.slowest);
        ASSERT_GT(share.attempts, 0);
        EXPECT_GE(share.linked, share.attempts * 95 / 100);
        EXPECT_LT(share.slowest, 2.0);
    }
}

// Many hosts, each keeping as many connections as it may with a whole hello sent and then
// stalling, reconnecting the moment one is pushed out, and more hosts connecting silently as fast
// as they can: the phone, answering 20 ms after the lane's hello, gets in on every attempt.
TEST(LaneAdmission, StalledHellosAndSilentChurnFromManyHostsNeverKeepThePhoneOut) {
    NEEDS_NETWORK_NAMESPACES();
    constexpr int stalling = 64, churning = 4;
    Network network(stalling + churning);
    ASSERT_TRUE(network.ok());
    test::LaneServer lane(network.desktop(), secretBytes(), modeByte);
    const Bytes hello = test::DeviceLaneClient(secretBytes(9), modeByte).clientHello();
    std::vector<std::unique_ptr<test::ChurningStranger>> strangers;
    for (int i = 0; i < stalling + churning; ++i)
        strangers.push_back(std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
            .space = network.network(), .source = Network::host(i), .target = "10.77.0.1", .port = lane.port(),
            .rate = i < stalling ? 0.0 : 1000.0, .outstanding = 32, .hold = 30, .hello = i < stalling ? hello : Bytes{},
            .closeOnReply = false}));
    auto opened = [&] {
        std::uint64_t all = 0;
        for (const auto& s : strangers) all += s->opened();
        return all;
    };
    // The phone comes once every stranger has its connections open.
    ASSERT_TRUE(test::waitUntil([&] { return opened() >= static_cast<std::uint64_t>((stalling + churning) * 32); }, 10));
    const std::uint64_t before = opened();
    const double cpu = lane.cpuSeconds();
    const Share share = phoneAttempts(network, lane.port(), 0.020, 1.5);
    std::printf("lane-admission %d stalled-hello hosts + %d silent churners: %llu connections meanwhile, phone %d of %d, "
                "slowest %.3f s, server %.2f of a core\n",
                stalling, churning, static_cast<unsigned long long>(opened() - before), share.linked, share.attempts,
                share.slowest, (lane.cpuSeconds() - cpu) / 1.5);
    ASSERT_GT(share.attempts, 0);
    EXPECT_GE(share.linked, share.attempts * 95 / 100);
    EXPECT_LT(share.slowest, 2.0);
}

// A room as small as a descriptor limit of 1,024 gives (64 places, and as many held in the pen),
// behind hosts that each hold a whole hello and come back the moment they are closed, or 10 ms
// later, from one /24 of addresses to a thousand: the phone, answering 20 ms after the lane's
// hello, links on at least 95 % of its attempts, each within 2 s, its first among them: the lane
// was told at its start the address the phone's control link proved, so the phone takes a
// stranger's kept place, and once answered its place is its own until it could have answered.
TEST(LaneAdmission, ASmallRoomLetsThePhoneInBehindAThousandHostsOfStalledHellos) {
    struct Case {
        int hosts;
        Seconds comeBack;
    };
    const Bytes hello = test::DeviceLaneClient(secretBytes(9), modeByte).clientHello();
    for (const Case c : {Case{253, 0}, Case{1000, 0}, Case{1000, 0.010}}) {
        SCOPED_TRACE(testing::Message() << c.hosts << " hosts, back in " << c.comeBack << " s");
        test::LogCapture logs;
        LaneAdmissionRules rules;
        rules.room = AdmissionRoom::placesFor(1024);
        rules.linked = {*AdmissionSource::parse("127.0.0.2")};
        test::LaneServer lane(-1, secretBytes(), modeByte, std::move(rules), net::BindAddress::loopback);
        test::StallingHosts hosts({.sources = test::StallingHosts::loopbackSources(c.hosts), .target = "127.0.0.1",
                                   .port = lane.port(), .hello = hello, .comeBack = c.comeBack});
        // The phone comes once every host has connected and the room is full of their hellos.
        ASSERT_TRUE(test::waitUntil([&] { return hosts.opened() >= static_cast<std::uint64_t>(c.hosts) + 64; }, 20));
        const std::uint64_t before = hosts.opened();
        const double cpu = lane.cpuSeconds();
        Share share;
        for (const Seconds end = uptimeNow() + 4; uptimeNow() < end;) {
            const auto attempt =
                test::phoneLaneAttempt("127.0.0.2", "127.0.0.1", lane.port(), secretBytes(), modeByte, 0.020, uptimeNow() + 2);
            ++share.attempts;
            if (attempt.linked) ++share.linked;
            share.slowest = std::max(share.slowest, attempt.took);
        }
        std::printf("lane-admission room of 64, %d hosts of stalled hellos back in %.0f ms: %llu connections meanwhile, "
                    "phone %d of %d, slowest %.3f s, server %.2f of a core\n",
                    c.hosts, c.comeBack * 1000, static_cast<unsigned long long>(hosts.opened() - before), share.linked,
                    share.attempts, share.slowest, (lane.cpuSeconds() - cpu) / 4);
        ASSERT_GT(share.attempts, 0);
        EXPECT_GE(share.linked, share.attempts * 95 / 100);
        EXPECT_LT(share.slowest, 2.0);
        // What the room could not hold is said once, with what sized it.
        EXPECT_EQ(logs.count("Lane admission: every one of the room's 64 places (as the listener asked) is taken by a peer "
                             "still in its time to answer; newcomers wait their turn"),
                  1u);
    }
}

// A room of one place, the phone's, answered on a fast path while its app takes a quarter of a
// second to answer the lane's hello: a stranger as well ranked as it (nothing wasted, no address
// proven) who comes meanwhile waits, since the answered place is kept for the phone's time to
// answer whatever the path's round trip, and the phone is admitted.
TEST(LaneAdmission, AnAnsweredPlaceIsKeptForAPhoneSlowToAnswerOnAFastPath) {
    Lane lane;
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, lane.rules(3.0, 1));
    std::optional<test::OpenedLane> phone;
    std::thread device([&] {
        phone = test::openPhoneLane("127.0.0.2", "127.0.0.1", lane.port, secretBytes(), modeByte, Bytes{0x42}, 0.25,
                                    uptimeNow() + 3);
    });
    const Bytes hello = test::DeviceLaneClient(secretBytes(9), modeByte).clientHello();
    net::Fd stranger;
    std::optional<LaneAdmission::Admitted> admitted;
    const Seconds began = uptimeNow();
    while (!admitted && uptimeNow() < began + 2) {
        // Once the phone has been answered, the stranger comes with its whole hello.
        if (!stranger && uptimeNow() > began + 0.05) {
            stranger = test::beginConnect("127.0.0.3", "127.0.0.1", lane.port);
            pollfd connected{stranger.get(), POLLOUT, 0};
            EXPECT_EQ(::poll(&connected, 1, 1000), 1);
            EXPECT_EQ(net::writeAll(stranger, hello, uptimeNow() + 1), net::IoStatus::ok);
        }
        admitted = admission.admit(uptimeNow() + 0.02);
    }
    device.join();
    ASSERT_TRUE(phone) << "the phone's lane did not open";
    ASSERT_TRUE(admitted) << "the phone's place was given to the stranger before it could answer";
    EXPECT_LT(uptimeNow() - began, 1.0);
    net::shutdownBoth(admitted->socket);
}

// A stranger whose handshake's last step came late (here it holds back its ACK until it sends its
// hello, as a connection that waited for room in a full accept queue does) reads to the kernel as
// a slow path, and holds the one place of a room, answered. What its path read buys it nothing:
// kept a fixed time like any answered place, and the phone, whose address the lane was told at its
// start, takes its place at once.
TEST(LaneAdmission, AHandshakeThatCameLateBuysAStrangerNoLongerKeep) {
    Lane lane;
    LaneAdmissionRules rules = lane.rules(3.0, 1);
    rules.linked = {*AdmissionSource::parse("127.0.0.1")};
    LaneAdmission admission(lane.listener.get(), PairingSecret(secretBytes()), mode, std::move(rules));
    net::Fd stranger(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(stranger);
    const int defer = 1;
    ASSERT_EQ(::setsockopt(stranger.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000003);
    ASSERT_EQ(::bind(stranger.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    sockaddr_in server = local;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(lane.port);
    (void)::connect(stranger.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server);
    pollfd connected{stranger.get(), POLLOUT, 0};
    ASSERT_EQ(::poll(&connected, 1, 2000), 1);
    // Its ACK goes with its hello, 150 ms on: the kernel's first round trip of it.
    (void)serveUntil(admission, [] { return false; }, 0.15);
    const Bytes hello = test::DeviceLaneClient(secretBytes(9), modeByte).clientHello();
    ASSERT_EQ(net::writeAll(stranger, hello, uptimeNow() + 2), net::IoStatus::ok);
    ASSERT_TRUE(serveUntil(admission, [&] { return net::waitReadable(stranger.get(), uptimeNow()) == net::PollResult::ready; }))
        << "the stranger was never answered";
    Phone phone(lane.port, secretBytes());
    auto admitted = admission.admit(uptimeNow() + 3);
    const Seconds took = uptimeNow() - phone.connectedAt;
    ASSERT_TRUE(admitted);
    std::printf("lane-admission phone behind a stranger whose handshake came late: %.3f s\n", took);
    EXPECT_LT(took, 0.35);
    net::shutdownBoth(admitted->socket);
}

// A room of 16 places behind 1,300 hosts that each hold a whole hello and come back the moment
// they are closed (4,000 connections a second in all, fifteen times what the room takes), more
// than the listener's queue of 1,024 holds: kept in its order, that queue would keep the phone
// almost four seconds behind strangers (the room takes about 270 a second), or drop its
// connection's opening. Read on once it is deeper than the room takes in a second (the phone
// linked once before, so the line tells it from strangers), it lets the phone in on at least 95 %
// of its attempts, each within 2 s.
TEST(LaneAdmission, AQueueTooDeepToServeInTimeIsReadOnForThePhone) {
    LaneAdmissionRules rules;
    rules.room = AdmissionRoom::placesFor(256);
    test::LaneServer lane(-1, secretBytes(), modeByte, std::move(rules), net::BindAddress::loopback, 1024);
    const auto attempt = [&] {
        return test::phoneLaneAttempt("127.0.0.2", "127.0.0.1", lane.port(), secretBytes(), modeByte, 0.020, uptimeNow() + 2);
    };
    ASSERT_TRUE(attempt().linked) << "the phone could not link before any stranger came";
    constexpr int count = 1300;
    const Bytes hello = test::DeviceLaneClient(secretBytes(9), modeByte).clientHello();
    test::StallingHosts hosts({.sources = test::StallingHosts::loopbackSources(count), .target = "127.0.0.1",
                               .port = lane.port(), .hello = hello, .rate = 4000});
    // Every host has connected once: more of them than the room, its line and the queue hold.
    ASSERT_TRUE(test::waitUntil([&] { return hosts.opened() >= count; }, 15)) << "the hosts did not all connect";
    Share share;
    for (const Seconds end = uptimeNow() + 4; uptimeNow() < end;) {
        const auto one = attempt();
        ++share.attempts;
        if (one.linked) ++share.linked;
        share.slowest = std::max(share.slowest, one.took);
    }
    std::printf("lane-admission room of 16 behind %d hosts of stalled hellos and a queue of 1,024: %llu connections, "
                "phone %d of %d, slowest %.3f s\n",
                count, static_cast<unsigned long long>(hosts.opened()), share.linked, share.attempts, share.slowest);
    ASSERT_GT(share.attempts, 0);
    EXPECT_GE(share.linked, share.attempts * 95 / 100);
    EXPECT_LT(share.slowest, 2.0);
}

}  // namespace
}  // namespace tandril

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/camera/protocol/CameraControlLease.h"

namespace tandril {
namespace camera_control_lease_test {

using State = CameraControlState;
using Role = CameraControlRole;
using Phase = CameraControlPhase;
using Result = CameraControlReservationResult;

Uuid id(std::uint8_t seed) {
    Uuid out;
    out.bytes.fill(seed);
    return out;
}
CameraControlBinding binding(std::uint8_t request = 1, std::uint32_t generation = 1) {
    return CameraControlBinding(id(request), id(0xEE), generation);
}
const CameraControlChannel channel{id(0x77), "fingerprint"};

// A lease prepared at 100 and taken through its steps up to `upTo`, each one second after the last.
CameraControlLeasePolicy leaseAt(Phase upTo) {
    CameraControlLeasePolicy lease(binding(), channel, 100);
    if (upTo == Phase::preparing) return lease;
    EXPECT_TRUE(lease.ready(101));
    EXPECT_TRUE(lease.beginConnection(102));
    if (upTo == Phase::connecting) return lease;
    EXPECT_TRUE(lease.authenticated(103));
    if (upTo == Phase::authenticated) return lease;
    EXPECT_TRUE(lease.hello(104));
    if (upTo == Phase::hello) return lease;
    EXPECT_TRUE(lease.frame(105));
    return lease;
}

TEST(CameraControlLease, EventsOutOfOrderEndTheLeaseWithInvalidDataAndRepeatsAreIgnored) {
    struct Case {
        const char* name;
        Phase from;
        std::function<bool(CameraControlLeasePolicy&)> event;
        bool accepted;
        bool terminal;
        std::optional<std::uint8_t> code;
    } cases[] = {
        {"a second ready", Phase::preparing, [](auto& l) { l.ready(101); return l.ready(102); }, false, false, {}},
        {"connection before ready", Phase::preparing, [](auto& l) { return l.beginConnection(101); }, false, true, 8},
        {"a second connection", Phase::connecting, [](auto& l) { return l.beginConnection(103); }, false, false, {}},
        {"authenticated before the connection", Phase::preparing,
         [](auto& l) { l.ready(101); return l.authenticated(102); }, false, true, 8},
        {"hello before authentication", Phase::connecting, [](auto& l) { return l.hello(103); }, false, true, 8},
        {"a second hello", Phase::hello, [](auto& l) { return l.hello(105); }, false, true, 8},
        {"a frame before the hello", Phase::authenticated, [](auto& l) { return l.frame(104); }, false, true, 8},
        {"a frame back in time", Phase::active, [](auto& l) { return l.frame(104.5); }, false, true, 8},
        {"a frame at the same time", Phase::active, [](auto& l) { return l.frame(105); }, true, false, {}},
        {"a report from this side", Phase::authenticated,
         [](auto& l) { return l.peerStatus(State::connecting, 0, Role::mac, 104); }, false, true, 8},
        {"frames submitted from the phone", Phase::active,
         [](auto& l) { return l.peerStatus(State::framesSubmitted, 0, Role::android, 106); }, false, true, 8},
        {"error code 0", Phase::active, [](auto& l) { return l.peerStatus(State::error, 0, Role::android, 106); }, false,
         true, 8},
        {"error code 11", Phase::active, [](auto& l) { return l.peerStatus(State::error, 11, Role::android, 106); },
         false, true, 8},
        {"error code 5", Phase::active, [](auto& l) { return l.peerStatus(State::error, 5, Role::android, 106); }, true,
         true, 5},
        {"stopped", Phase::active, [](auto& l) { return l.peerStatus(State::stopped, 0, Role::android, 106); }, true,
         true, {}},
        {"stopped with a code", Phase::active, [](auto& l) { return l.peerStatus(State::stopped, 3, Role::android, 106); },
         false, true, 8},
        {"ready to start before the connection", Phase::preparing,
         [](auto& l) { return l.peerStatus(State::readyToStart, 0, Role::android, 101); }, false, true, 8},
        {"ready to start once connecting", Phase::connecting,
         [](auto& l) { return l.peerStatus(State::readyToStart, 0, Role::android, 103) && l.peerReadyToStart(); }, true,
         false, {}},
        {"capturing before authentication", Phase::connecting,
         [](auto& l) { return l.peerStatus(State::capturing, 0, Role::android, 103); }, false, true, 8},
        {"consent is awaited before anything", Phase::preparing,
         [](auto& l) { return l.peerStatus(State::awaitingConsent, 0, Role::android, 101); }, true, false, {}},
        {"a first reason wins", Phase::preparing,
         [](auto& l) { l.deadlineExpired(220); l.invalidate(4); return false; }, false, true, 9},
    };
    for (const auto& c : cases) {
        auto lease = leaseAt(c.from);
        EXPECT_EQ(c.event(lease), c.accepted) << c.name;
        EXPECT_EQ(lease.terminal(), c.terminal) << c.name;
        EXPECT_EQ(lease.failureCode(), c.code) << c.name;
    }
    auto lease = leaseAt(Phase::active);
    EXPECT_EQ(lease.phase(), Phase::active);
    lease.invalidate(std::nullopt);
    EXPECT_FALSE(lease.frame(106));
    EXPECT_FALSE(lease.failureCode());
}

TEST(CameraControlLease, DeadlinesExpireAtTheirLimitWithTimedOut) {
    struct Case {
        const char* name;
        Phase from;
        std::function<void(CameraControlLeasePolicy&)> then;
        double notYet, expired;
    } cases[] = {
        {"preparation without a hello", Phase::preparing, {}, 219.9, 220},
        {"connection without authentication", Phase::connecting, {}, 111.9, 112},
        {"hello without a frame", Phase::hello, {}, 108.9, 109},
        {"a frame without the next", Phase::active, [](auto& l) { l.peerStatus(State::capturing, 0, Role::android, 108); },
         109.9, 110},
        {"a later frame renews the gap", Phase::active,
         [](auto& l) { l.frame(108); l.peerStatus(State::capturing, 0, Role::android, 108.5); }, 112.9, 113},
        {"authenticated without a status", Phase::authenticated, [](auto& l) { l.hello(104); l.frame(105); l.frame(108); },
         108.9, 109},
        {"a status renews it", Phase::authenticated,
         [](auto& l) { l.peerStatus(State::connecting, 0, Role::android, 105); l.hello(106); l.frame(107); l.frame(110); },
         110.9, 111},
    };
    for (const auto& c : cases) {
        auto lease = leaseAt(c.from);
        if (c.then) c.then(lease);
        EXPECT_FALSE(lease.deadlineExpired(c.notYet)) << c.name;
        EXPECT_TRUE(lease.deadlineExpired(c.expired)) << c.name;
        EXPECT_EQ(lease.failureCode(), 9) << c.name;
        EXPECT_FALSE(lease.deadlineExpired(c.expired + 1)) << c.name << ": already ended";
    }

    // Unusable readings: at creation, earlier than the preparation, not finite.
    for (const double bad : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        CameraControlLeasePolicy lease(binding(), channel, bad);
        EXPECT_TRUE(lease.terminal());
        EXPECT_EQ(lease.failureCode(), 8);
        EXPECT_TRUE(lease.quiesce());
        EXPECT_EQ(lease.phase(), Phase::closed);
    }
    auto early = leaseAt(Phase::preparing);
    EXPECT_TRUE(early.deadlineExpired(99));
    EXPECT_EQ(early.failureCode(), 8);
    auto nan = leaseAt(Phase::connecting);
    EXPECT_FALSE(nan.authenticated(std::nan("")));
    EXPECT_EQ(nan.failureCode(), 8);
}

TEST(CameraControlLease, StatusesArePublishedWhenNewOrAfterTheInterval) {
    auto lease = leaseAt(Phase::hello);
    EXPECT_FALSE(lease.statusPublicationDue(State::framesSubmitted, 104.5)) << "no frame yet";
    EXPECT_FALSE(lease.statusPublicationDue(State::capturing, 104.5)) << "only the phone reports capturing";
    EXPECT_TRUE(lease.frame(105));
    EXPECT_TRUE(lease.statusPublicationDue(State::framesSubmitted, 105));
    EXPECT_FALSE(lease.statusPublicationDue(State::framesSubmitted, 106.9));
    EXPECT_TRUE(lease.statusPublicationDue(State::connecting, 106.9));
    EXPECT_TRUE(lease.statusPublicationDue(State::connecting, 108.9));
    EXPECT_FALSE(lease.statusPublicationDue(State::stopped, 109)) << "terminal states are sent, not published";
    auto early = leaseAt(Phase::connecting);
    EXPECT_FALSE(early.statusPublicationDue(State::connecting, 102.5)) << "not authenticated";
}

TEST(CameraControlAdmission, OneSlotForTheAppAndEachRequestOncePerChannel) {
    CameraControlAdmission admission;
    CameraControlPeerState peer(channel, Role::mac);
    EXPECT_FALSE(peer.advertiseCapabilities()) << "the phone opens the exchange";
    EXPECT_EQ(admission.reserve(binding(1), peer), Result::unavailable);
    EXPECT_TRUE(peer.receiveCapabilities());
    EXPECT_FALSE(peer.receiveCapabilities()) << "answered once";
    EXPECT_TRUE(peer.supportsCamera());
    EXPECT_EQ(admission.reserve(binding(1), peer), Result::duplicate) << "remembered although it was refused";
    EXPECT_EQ(admission.reserve(binding(2), peer), Result::admitted);
    EXPECT_EQ(admission.reserve(binding(3), peer), Result::busy);

    // Only the closed lease of the reservation frees it.
    CameraControlLeasePolicy lease(binding(2), channel, 10);
    CameraControlLeasePolicy other(binding(4), channel, 10);
    lease.invalidate(1);
    EXPECT_FALSE(admission.release(lease)) << "still terminating";
    other.invalidate(1);
    other.quiesce();
    EXPECT_FALSE(admission.release(other));
    EXPECT_TRUE(lease.quiesce());
    EXPECT_TRUE(admission.release(lease));
    EXPECT_FALSE(admission.reservation());
    EXPECT_FALSE(admission.release(lease));

    CameraControlPeerState phone(channel, Role::android);
    EXPECT_TRUE(phone.advertiseCapabilities());
    EXPECT_FALSE(phone.advertiseCapabilities());
    EXPECT_FALSE(phone.receiveCapabilities());
    EXPECT_TRUE(phone.supportsCamera());
    phone.disable();
    EXPECT_FALSE(phone.supportsCamera());
    EXPECT_FALSE(phone.receiveCapabilities());

    // The request memory is bounded: the 4,097th new request is refused, a known one stays a duplicate.
    CameraControlPeerState busy(channel, Role::mac);
    for (std::uint32_t i = 0; i < CameraControlPeerState::requestMemory; ++i) {
        Uuid request;
        request.bytes[0] = 1;
        request.bytes[12] = static_cast<std::uint8_t>(i >> 24);
        request.bytes[13] = static_cast<std::uint8_t>(i >> 16);
        request.bytes[14] = static_cast<std::uint8_t>(i >> 8);
        request.bytes[15] = static_cast<std::uint8_t>(i);
        ASSERT_EQ(busy.recordPrepare(CameraControlBinding(request, id(0xEE), 1)), CameraPrepareFreshness::fresh);
    }
    EXPECT_EQ(busy.seenRequestCount(), 4096u);
    EXPECT_EQ(admission.reserve(binding(9), busy), Result::exhausted);
    Uuid first;
    first.bytes[0] = 1;
    EXPECT_EQ(admission.reserve(CameraControlBinding(first, id(0xEE), 1), busy), Result::duplicate);
}

TEST(CameraControlStatusMailbox, AFinalStatusStaysUntilTaken) {
    CameraControlStatusMailbox mailbox;
    mailbox.offer(State::capturing);
    mailbox.offer(State::error, 5);
    mailbox.offer(State::framesSubmitted);
    EXPECT_EQ(mailbox.take(), (CameraControlStatusMailbox::Pending{State::error, 5}));
    EXPECT_FALSE(mailbox.take());
    mailbox.offer(State::connecting);
    mailbox.offer(State::readyToStart);
    EXPECT_EQ(mailbox.take(), (CameraControlStatusMailbox::Pending{State::readyToStart, 0}));
}

}  // namespace camera_control_lease_test
}  // namespace tandril

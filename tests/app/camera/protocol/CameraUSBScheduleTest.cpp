#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "app/camera/protocol/CameraUSBDeadlines.h"
#include "app/camera/protocol/CameraUSBWriterMailbox.h"

namespace tandril {
namespace camera_usb_schedule_test {

using Role = CameraControlRole;
using Message = CameraControlMessage;
using State = CameraControlState;

CameraControlBinding binding(std::uint32_t generation = 7) {
    Uuid request, session;
    request.bytes.fill(0x11);
    session.bytes.fill(0x22);
    return CameraControlBinding(request, session, generation);
}
CameraPacket packet(CameraPacketBody body, std::uint32_t generation = 7) {
    return CameraPacket{cameraSessionID(binding().sessionBytes(), generation), 0, std::move(body)};
}
const CameraPacket hello = packet(CameraHello{});
CameraPacket unit(bool idr) { return packet(CameraAccessUnit{1, idr, {{std::uint8_t(idr ? 0x65 : 0x41)}}}); }

bool throwsClosed(const std::function<void()>& action) {
    try {
        action();
    } catch (const CameraUSBError& error) {
        return error.which() == CameraUSBError::Case::closed;
    }
    return false;
}

// Deadlines prepared at 100, the phone ready at 101 and the lane authenticated at 102.
CameraUSBDeadlines authenticatedAt102() {
    CameraUSBDeadlines deadlines(100);
    deadlines.beginAuthentication(101);
    deadlines.authenticated(102);
    return deadlines;
}

TEST(CameraUSBDeadlines, EachLimitEndsTheSessionAtItsBoundAndForGood) {
    struct Case {
        const char* name;
        std::function<CameraUSBDeadlines()> setUp;
        double notYet, expired;
    } cases[] = {
        {"no hello", [] { return CameraUSBDeadlines(100); }, 219.9, 220},
        {"no handshake", [] { CameraUSBDeadlines d(100); d.beginAuthentication(101); return d; }, 110.9, 111},
        {"no phone status", authenticatedAt102, 107.9, 108},
        {"a phone status moves it", [] { auto d = authenticatedAt102(); d.acceptedPeerStatus(107); return d; }, 112.9, 113},
        {"no frame after the hello",
         [] { auto d = authenticatedAt102(); d.acceptedMedia(hello, 103); d.acceptedPeerStatus(107); return d; }, 107.9,
         108},
        {"a gap between frames",
         [] {
             auto d = authenticatedAt102();
             d.acceptedMedia(hello, 103);
             d.acceptedMedia(unit(true), 104);
             d.acceptedPeerStatus(107);
             return d;
         },
         108.9, 109},
        {"a write that stalls", [] { auto d = authenticatedAt102(); d.beginWrite(103); return d; }, 103.49, 103.5},
    };
    for (const auto& c : cases) {
        auto deadlines = c.setUp();
        EXPECT_FALSE(deadlines.expired(c.notYet)) << c.name;
        EXPECT_TRUE(deadlines.expired(c.expired)) << c.name;
        EXPECT_TRUE(deadlines.closed()) << c.name;
        EXPECT_TRUE(throwsClosed([&] { deadlines.acceptedPeerStatus(c.expired); })) << c.name;
    }

    // Once the hello is in, the preparation limit no longer applies.
    auto streaming = authenticatedAt102();
    streaming.acceptedMedia(hello, 103);
    for (double t = 104; t < 230; t += 4) {
        streaming.acceptedMedia(unit(t == 104), t);
        streaming.acceptedPeerStatus(t);
    }
    EXPECT_FALSE(streaming.expired(230));

    for (const double bad : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        CameraUSBDeadlines deadlines(bad);
        EXPECT_TRUE(deadlines.expired(1));
        EXPECT_TRUE(throwsClosed([&] { deadlines.beginAuthentication(1); }));
    }
    CameraUSBDeadlines backwards(100);
    EXPECT_FALSE(backwards.expired(105));
    EXPECT_TRUE(backwards.expired(104));
    EXPECT_TRUE(backwards.expired(106));
}

TEST(CameraUSBDeadlines, EventsOutOfTurnThrowClosed) {
    struct Case {
        const char* name;
        std::function<void(CameraUSBDeadlines&)> event;
    } cases[] = {
        {"authenticated before the handshake began", [](auto& d) { d.authenticated(101); }},
        {"authenticated twice", [](auto& d) { d.beginAuthentication(101); d.authenticated(102); d.authenticated(103); }},
        {"a first unit that is not IDR", [](auto& d) { d = authenticatedAt102(); d.acceptedMedia(hello, 103); d.acceptedMedia(unit(false), 104); }},
        {"a second hello", [](auto& d) { d = authenticatedAt102(); d.acceptedMedia(hello, 103); d.acceptedMedia(hello, 104); }},
        {"parameter sets before the hello", [](auto& d) { d = authenticatedAt102(); d.acceptedMedia(packet(CameraConfig{}), 103); }},
        {"media before authentication", [](auto& d) { d.acceptedMedia(hello, 101); }},
        {"two writes at once", [](auto& d) { d = authenticatedAt102(); d.beginWrite(103); d.beginWrite(103.1); }},
        {"a write completed that never began", [](auto& d) { d = authenticatedAt102(); d.completeWrite(103); }},
    };
    for (const auto& c : cases) {
        CameraUSBDeadlines deadlines(100);
        EXPECT_TRUE(throwsClosed([&] { c.event(deadlines); })) << c.name;
        EXPECT_TRUE(deadlines.closed()) << c.name;
    }

    auto ended = authenticatedAt102();
    ended.acceptedMedia(hello, 103);
    EXPECT_NO_THROW(ended.acceptedMedia(packet(CameraEnd{1}), 103.5));
    EXPECT_TRUE(ended.expired(103.6));

    auto publishing = CameraUSBDeadlines(100);
    EXPECT_FALSE(publishing.statusPublicationDue(100.5)) << "not authenticated";
    publishing.beginAuthentication(101);
    publishing.authenticated(102);
    EXPECT_TRUE(publishing.statusPublicationDue(102.1));
    EXPECT_FALSE(publishing.statusPublicationDue(104.0));
    EXPECT_TRUE(publishing.statusPublicationDue(104.1));
}

std::string typeOf(const std::optional<Bytes>& envelope) {
    if (!envelope) return "nothing";
    if ((*envelope)[0] == 1) return "media";
    const auto json = nlohmann::json::parse(envelope->begin() + 1, envelope->end());
    std::string type = json.at("type");
    if (json.contains("state")) type += " " + json.at("state").get<std::string>();
    if (json.contains("revision")) type += " revised";
    return type;
}

CameraUSBRecord status(State state, std::uint32_t generation = 7, std::uint8_t code = 0) {
    return CameraUSBRecord{Message{Message::Status{binding(generation), state, code}}};
}

TEST(CameraUSBWriterMailbox, WritesCapabilitiesFirstThenByPriorityAndStopsAfterTheFinalRecord) {
    CameraUSBWriterMailbox mailbox(Role::mac, binding());
    mailbox.offer(status(State::connecting));
    mailbox.offer(status(State::readyToStart));
    EXPECT_EQ(mailbox.pendingStatusCount(), 1u);
    mailbox.offer(CameraUSBRecord{Message{Message::SwitchCamera{binding()}}});
    mailbox.offer(CameraUSBRecord{Message{Message::Capabilities{3}}});
    mailbox.offer(CameraUSBRecord{Message{Message::Capabilities{4}}});
    mailbox.offer(CameraUSBRecord{Message{Message::Capabilities{}}});
    std::vector<std::string> written;
    for (;;) {
        auto next = mailbox.beginWrite();
        if (!next) break;
        EXPECT_THROW(mailbox.beginWrite(), CameraUSBError) << "one write at a time";
        written.push_back(typeOf(next));
        mailbox.completeWrite(true);
    }
    EXPECT_EQ(written, (std::vector<std::string>{"camera-capabilities", "camera-capabilities revised",
                                                 "camera-status ready-to-start", "camera-switch"}));

    // A cancel drops what is queued behind it and what comes after, and its write closes the mailbox.
    mailbox.offer(status(State::framesSubmitted));
    mailbox.offer(CameraUSBRecord{Message{Message::SwitchCamera{binding()}}});
    mailbox.offer(CameraUSBRecord{Message{Message::Cancel{binding(), 1}}});
    mailbox.offer(status(State::connecting));
    EXPECT_EQ(mailbox.pendingTerminalCount(), 1u);
    EXPECT_EQ(typeOf(mailbox.beginWrite()), "camera-cancel");
    EXPECT_EQ(mailbox.pendingStatusCount() + mailbox.pendingCommandCount(), 0u);
    EXPECT_EQ(mailbox.inFlightCount(), 1u);
    mailbox.completeWrite(true);
    EXPECT_TRUE(mailbox.closed());
    EXPECT_TRUE(throwsClosed([&] { mailbox.offer(status(State::connecting)); }));
}

TEST(CameraUSBWriterMailbox, RefusalsCloseIt) {
    struct Case {
        const char* name;
        std::function<void(CameraUSBWriterMailbox&)> act;
        CameraUSBError::Case error;
    } cases[] = {
        {"a status of another session", [](auto& m) { m.offer(status(State::connecting, 8)); }, CameraUSBError::Case::invalid},
        {"a completion without a write", [](auto& m) { m.completeWrite(true); }, CameraUSBError::Case::invalid},
        {"a write during a write", [](auto& m) { (void)m.beginWrite(); (void)m.beginWrite(); }, CameraUSBError::Case::invalid},
    };
    for (const auto& c : cases) {
        CameraUSBWriterMailbox mailbox(Role::mac, binding());
        try {
            c.act(mailbox);
            ADD_FAILURE() << c.name;
        } catch (const CameraUSBError& error) {
            EXPECT_EQ(error.which(), c.error) << c.name;
        }
        // A second write while one is in flight is refused without closing: the first may still finish.
        EXPECT_EQ(mailbox.closed(), std::string(c.name) != "a write during a write") << c.name;
    }

    // The computer never writes media: the encoding refuses it, and the mailbox closes.
    CameraUSBWriterMailbox computer(Role::mac, binding());
    EXPECT_THROW(computer.offer(CameraUSBRecord{hello}), CameraUSBError);
    EXPECT_TRUE(computer.closed());

    // The phone's mailbox holds three media records; a fourth, or one of another session, overflows.
    CameraUSBWriterMailbox phone(Role::android, binding());
    for (int i = 0; i < 3; ++i) phone.offer(CameraUSBRecord{hello});
    EXPECT_EQ(phone.queuedMediaCount(), 3u);
    try {
        phone.offer(CameraUSBRecord{hello});
        ADD_FAILURE();
    } catch (const CameraUSBError& error) {
        EXPECT_EQ(error.which(), CameraUSBError::Case::overflow);
    }
    EXPECT_TRUE(phone.closed());
    EXPECT_EQ(phone.queuedMediaCount(), 0u);
    CameraUSBWriterMailbox other(Role::android, binding());
    EXPECT_THROW(other.offer(CameraUSBRecord{packet(CameraHello{}, 8)}), CameraUSBError);

    CameraUSBWriterMailbox failing(Role::mac, binding());
    ASSERT_TRUE(failing.beginWrite());
    failing.completeWrite(false);
    EXPECT_TRUE(failing.closed());
}

}  // namespace camera_usb_schedule_test
}  // namespace tandril

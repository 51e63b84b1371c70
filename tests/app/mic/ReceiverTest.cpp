#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "platform/paths/MicRingPlace.h"
#include "app/mic/PhoneMicReceiver.h"
#include "platform/net/Socket.h"
#include "secure-frame/SecureWire.h"
#include "support/link/DeviceLane.h"

namespace tandril {
namespace receiver_test {

using End = PhoneMicReceiver::End;
using Simple = PhoneMicReceiver::Simple;

Bytes micFrame(int samples, int offset = 0) {
    Bytes out{0x7D, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * (offset + i) / 48000.0))));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

// One receiver with its callbacks recorded, a ring of the test's own and a phone on loopback.
struct Link {
    std::string ring = "/tandril-rx-" + std::to_string(::getpid());
    bool ringFails = false;
    int feedsMade = 0, firstFrames = 0, frames = 0, ends = 0, publishes = 0;
    std::vector<std::string> feedLines;
    std::promise<std::pair<std::uint16_t, Bytes>> published;
    std::promise<End> ended;
    PhoneMicReceiver receiver{[this] {
        ++feedsMade;
        return std::make_unique<MirrorMicFeed>(
            [this]() -> std::variant<MicRingWriter, MicRingWriter::Failure> {
                if (ringFails) return MicRingWriter::Failure{MicRingWriter::Failure::Kind::create, EACCES};
                return MicRingWriter::create(ring, 1024);
            },
            nullptr, [this](const std::string& line) { feedLines.push_back(line); });
    }};

    void start(double frameDeadline = 5) {
        PhoneMicReceiver::Callbacks callbacks;
        callbacks.publish = [this](std::uint16_t port, ByteView secret) {
            ++publishes;
            published.set_value({port, Bytes(secret.begin(), secret.end())});
        };
        callbacks.onFirstFrame = [this] { ++firstFrames; };
        callbacks.onFrame = [this](double) { ++frames; };
        callbacks.onEnd = [this](End end) {
            if (++ends == 1) ended.set_value(end);
        };
        receiver.start(callbacks, 10, frameDeadline);
    }
    End end() {
        auto future = ended.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }
};

// The phone: connects to the published port and runs its side of the lane handshake.
struct Phone {
    net::Fd socket;
    std::optional<test::DeviceFrameCodec> sender;
    Phone(Link& link, std::uint8_t mode = 6) {
        auto [port, secret] = link.published.get_future().get();
        socket = net::connectTcp("127.0.0.1", port);
        test::DeviceLaneClient client(secret, mode);
        if (client.run(socket, uptimeNow() + 10)) sender.emplace(client.sender());
    }
    void send(ByteView bytes) { net::writeAll(socket, bytes, uptimeNow() + 10); }
    void seal(ByteView plaintext) { send(sender->seal(plaintext)); }
};

TEST(PhoneMicReceiver, FramesReachTheRingUntilThePhoneHangsUp) {
    Link link;
    link.start();
    {
        Phone phone(link);
        ASSERT_TRUE(phone.sender);
        phone.seal(micFrame(480));
        phone.seal(Bytes(20, 0x7C));  // not a microphone frame: dropped once the ring is open
        phone.seal(micFrame(480, 480));
        phone.seal(micFrame(4800, 960));
    }
    EXPECT_EQ(link.end(), End(Simple::transport));
    EXPECT_EQ(link.firstFrames, 1);
    EXPECT_EQ(link.frames, 3);
    EXPECT_EQ(link.publishes, 1);
    EXPECT_EQ(link.feedLines.front(), "QVMIRROR mic-active version=1");
    EXPECT_EQ(link.feedLines.back(), "QVMIC closed");
    EXPECT_EQ(link.feedLines[link.feedLines.size() - 2].rfind("QVMIC packets=3 frames=5760 peak=0.36", 0), 0u);
    EXPECT_EQ(::unlink(paths::micRingPath(link.ring).c_str()), -1);  // the ring went with the link
}

TEST(PhoneMicReceiver, CancelWhileWaitingEndsStoppedWithoutAFeed) {
    Link link;
    link.start();
    link.published.get_future().wait();
    link.receiver.cancel();
    EXPECT_EQ(link.end(), End(Simple::stopped));
    EXPECT_EQ(link.feedsMade, 0);
    EXPECT_EQ(link.publishes, 1);
    link.receiver.cancel();  // again, after the end: nothing more
    EXPECT_EQ(link.ends, 1);
}

TEST(PhoneMicReceiver, EachWayALinkBreaksHasItsCause) {
    struct Case {
        const char* name;
        std::function<void(Phone&)> phone;
        End end;
        std::uint8_t mode = 6;
        bool ringFails = false;
    };
    const std::vector<Case> cases = {
        {"camera hello: one more stranger, then the window's end", [](Phone&) {}, Simple::timeout, 5},
        {"silent after the handshake", [](Phone&) {}, Simple::timeout},
        {"length 38", [](Phone& p) { p.send(SecureWire::be32(38)); }, Simple::invalid},
        {"length 9638", [](Phone& p) { p.send(SecureWire::be32(9638)); }, Simple::invalid},
        {"first plaintext not a frame", [](Phone& p) { p.seal(Bytes(20, 0x7C)); }, Simple::ring},
        {"ring cannot open", [](Phone& p) { p.seal(micFrame(10)); }, Simple::ring, 6, true},
        {"frame that does not open",
         [](Phone& p) {
             Bytes sealed = p.sender->seal(micFrame(10));
             sealed.back() ^= 1;
             p.send(sealed);
         },
         Simple::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.ringFails = c.ringFails;
        link.start(0.5);
        Phone phone(link, c.mode);
        if (phone.sender) c.phone(phone);
        EXPECT_EQ(link.end(), c.end);
        EXPECT_EQ(link.firstFrames, 0);
        EXPECT_EQ(link.ends, 1);
    }
}

TEST(PhoneMicReceiver, LengthBoundsAreInclusive) {
    Link link;
    link.start();
    Phone phone(link);
    ASSERT_TRUE(phone.sender);
    phone.seal(micFrame(1));     // length field 39
    phone.seal(micFrame(4800));  // length field 9637
    phone.socket.reset();
    EXPECT_EQ(link.end(), End(Simple::transport));
    EXPECT_EQ(link.frames, 2);
}

// The cable form: the tool connects to the microphone lane with its token, the phone reads the
// start record and answers with its status record, then the handshake and frames follow.
struct CableLink {
    UsbCameraLane lane;
    USBMuxControlRoute route = *USBMuxControlRoute::make(40000, Bytes(32, 0x33));
    Link link;
    std::vector<PhoneMicCable::Status> statuses;

    CableLink() { EXPECT_TRUE(lane.routeMic(route)); }
    void start() {
        PhoneMicReceiver::Callbacks callbacks;
        callbacks.onFirstFrame = [this] { ++link.firstFrames; };
        callbacks.onFrame = [this](double) { ++link.frames; };
        callbacks.onEnd = [this](End end) {
            if (++link.ends == 1) link.ended.set_value(end);
        };
        link.receiver.startLane(lane, callbacks, [this](const PhoneMicCable::Status& s) { statuses.push_back(s); });
    }
    // The phone's side up to its status answer; the secret of the start record.
    std::pair<net::Fd, Bytes> answer(const Bytes& status) {
        net::Fd socket = net::connectTcp("127.0.0.1", route.micPort);
        const ByteView token = route.micToken.view();
        EXPECT_EQ(net::writeAll(socket, token, uptimeNow() + 5), net::IoStatus::ok);
        Bytes record(41);
        EXPECT_EQ(net::readExact(socket, record, uptimeNow() + 10), net::IoStatus::ok);
        EXPECT_EQ(Bytes(record.begin(), record.begin() + 9), Bytes({'Q', 'V', 'U', 'M', 'I', 'C', '0', '1', 1}));
        EXPECT_EQ(net::writeAll(socket, status, uptimeNow() + 5), net::IoStatus::ok);
        return {std::move(socket), Bytes(record.begin() + 9, record.end())};
    }
};

Bytes statusRecord(std::uint8_t state, std::string_view reason) {
    Bytes out{'Q', 'V', 'M', 'I', 'C', 'S', 'T', '1', state, 0, 1, 1, static_cast<std::uint8_t>(reason.size())};
    for (const char c : reason) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

TEST(PhoneMicReceiverLane, StartedPhonesStreamAndRefusalsEndWithTheirReason) {
    {
        CableLink cable;
        cable.start();
        auto [socket, secret] = cable.answer(statusRecord(PhoneMicCable::started, ""));
        test::DeviceLaneClient client(secret, 6);
        ASSERT_TRUE(client.run(socket, uptimeNow() + 10));
        auto sender = client.sender();
        net::writeAll(socket, sender.seal(micFrame(480)), uptimeNow() + 5);
        net::writeAll(socket, sender.seal(micFrame(480, 480)), uptimeNow() + 5);
        socket.reset();
        EXPECT_EQ(cable.link.end(), End(Simple::transport));
        EXPECT_EQ(cable.link.frames, 2);
        ASSERT_EQ(cable.statuses.size(), 1u);
        EXPECT_EQ(cable.statuses[0].state, PhoneMicCable::started);
    }
    {
        CableLink cable;
        cable.start();
        auto answered = cable.answer(statusRecord(PhoneMicCable::stateOnly, "off"));
        EXPECT_EQ(cable.link.end(), End(PhoneMicReceiver::Refused{PhoneMicWire::Reason::off}));
        EXPECT_EQ(cable.link.feedsMade, 0);
        ASSERT_EQ(cable.statuses.size(), 1u);
        // The lane's socket went with the refusal.
        std::uint8_t byte;
        std::size_t got = 0;
        EXPECT_EQ(net::readSome(answered.first, MutableByteView(&byte, 1), uptimeNow() + 5, got), net::IoStatus::closed);
    }
    {
        // A stop while the phone has not answered yet: the status wait ends at once.
        CableLink cable;
        cable.start();
        net::Fd socket = net::connectTcp("127.0.0.1", cable.route.micPort);
        net::writeAll(socket, cable.route.micToken.view(), uptimeNow() + 5);
        Bytes record(41);
        ASSERT_EQ(net::readExact(socket, record, uptimeNow() + 10), net::IoStatus::ok);
        cable.link.receiver.cancel();
        EXPECT_EQ(cable.link.end(), End(Simple::stopped));
        EXPECT_TRUE(cable.statuses.empty());
    }
}

}  // namespace receiver_test
}  // namespace tandril

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <string>

#include "app/camera/usb/CameraUSBChannel.h"
#include "secure-frame/SecureWire.h"
#include "support/link/DeviceLane.h"

namespace tandril {
namespace {

using Message = CameraControlMessage;
using Role = CameraControlRole;
using State = CameraControlState;
using Json = nlohmann::json;

constexpr std::uint8_t cameraMode = 5;
const Bytes secret(32, 0x5C);

CameraControlBinding binding(std::uint32_t generation = 9) {
    Uuid request, session;
    request.bytes.fill(0x31);
    session.bytes.fill(0x42);
    return CameraControlBinding(request, session, generation);
}

// The phone's end of the lane: the handshake, then sealed envelopes both ways.
struct Phone {
    Fd socket;
    std::optional<test::DeviceFrameCodec> sender, receiver;

    bool handshake(std::uint8_t mode = cameraMode) {
        test::DeviceLaneClient client(secret, mode);
        if (!client.run(socket, uptimeNow() + 10)) return false;
        sender.emplace(client.sender());
        receiver.emplace(client.receiver());
        return true;
    }
    void send(const Bytes& envelope) {
        const Bytes frame = sender->seal(envelope);
        ASSERT_EQ(net::writeAll(socket.get(), frame, uptimeNow() + 5), net::IoStatus::ok);
    }
    void send(const CameraUSBRecord& record) { send(record.encoded(Role::android)); }
    // The next record the computer wrote, as "type[ state][ revision N]". The watchdog publishes
    // the current status again on its own schedule (at once, then every 2 s), so a repeat of the
    // status just read is skipped.
    std::string lastStatus;
    std::string next(Seconds within = 5) {
        for (;;) {
            std::string record = nextRecord(within);
            if (record.starts_with("camera-status") && record == lastStatus) continue;
            if (record.starts_with("camera-status")) lastStatus = record;
            return record;
        }
    }
    std::string nextRecord(Seconds within) {
        Bytes prefix(4);
        if (net::readExact(socket.get(), prefix, uptimeNow() + within) != net::IoStatus::ok) return "nothing";
        Bytes frame = prefix;
        frame.resize(4 + SecureWire::decode32(prefix));
        if (net::readExact(socket.get(), MutableByteView(frame).subspan(4), uptimeNow() + within) != net::IoStatus::ok)
            return "cut";
        const auto envelope = receiver->open(frame);
        if (!envelope || envelope->empty() || (*envelope)[0] != 2) return "bad";
        const auto json = Json::parse(envelope->begin() + 1, envelope->end());
        std::string out = json.at("type");
        if (json.contains("state")) out += " " + json.at("state").get<std::string>();
        if (json.contains("revision")) out += " revision " + std::to_string(json.at("revision").get<int>());
        return out;
    }
};

struct Cable {
    std::shared_ptr<CameraSocketCancellation> token = std::make_shared<CameraSocketCancellation>();
    Phone phone;
    int computerEnd = -1;

    Cable() {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        computerEnd = pair[0];
        phone.socket.reset(pair[1]);
    }
    std::shared_ptr<CameraUSBChannel> open(Seconds preparationAt, Seconds readyAt, std::uint8_t mode = cameraMode) {
        // The phone is ready after the preparation began; a reading before it ends the session.
        auto handshake = std::async(std::launch::async, [&] { return phone.handshake(mode); });
        auto channel =
            CameraUSBChannel::authenticate(computerEnd, PairingSecret(secret), binding(), preparationAt, readyAt, token);
        EXPECT_TRUE(handshake.get());
        return channel;
    }
};

CameraSocketFailure failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CameraSocketError& error) {
        return error.failure();
    }
    ADD_FAILURE() << "no socket failure";
    return CameraSocketFailure::transport;
}

TEST(CameraUSBChannel, AWrongHelloOrProofIsRefusedAndTheSocketShutDown) {
    {
        Cable cable;
        auto phone = std::async(std::launch::async, [&] {
            test::DeviceLaneClient client(secret, 4);  // the files mode
            return net::writeAll(cable.phone.socket.get(), client.clientHello(), uptimeNow() + 5);
        });
        EXPECT_EQ(failureOf([&] {
                      const Seconds now = uptimeNow();
                      (void)CameraUSBChannel::authenticate(cable.computerEnd, PairingSecret(secret), binding(), now,
                                                           now, cable.token);
                  }),
                  CameraSocketFailure::invalidFrame);
        EXPECT_TRUE(cable.token->stopped());
        phone.get();
    }
    {
        Cable cable;
        auto phone = std::async(std::launch::async, [&] {
            test::DeviceLaneClient client(secret, cameraMode);
            EXPECT_EQ(net::writeAll(cable.phone.socket.get(), client.clientHello(), uptimeNow() + 5), net::IoStatus::ok);
            Bytes serverHello(70);
            EXPECT_EQ(net::readExact(cable.phone.socket.get(), serverHello, uptimeNow() + 5), net::IoStatus::ok);
            return net::writeAll(cable.phone.socket.get(), Bytes(32, 0), uptimeNow() + 5);  // a proof that fails
        });
        EXPECT_EQ(failureOf([&] {
                      const Seconds now = uptimeNow();
                      (void)CameraUSBChannel::authenticate(cable.computerEnd, PairingSecret(secret), binding(), now,
                                                           now, cable.token);
                  }),
                  CameraSocketFailure::invalidFrame);
        EXPECT_TRUE(cable.token->stopped());
        phone.get();
    }
}

TEST(CameraUSBChannel, WritesCapabilitiesFirstAnswersThePhonesRevisionAndTellsFramesOnce) {
    Cable cable;
    const Seconds now = uptimeNow();
    auto channel = cable.open(now, now);
    EXPECT_EQ(cable.phone.next(), "camera-capabilities");
    EXPECT_EQ(cable.phone.next(), "camera-status connecting");
    EXPECT_EQ(channel->cameraRevision(), 1);

    cable.phone.send(CameraUSBRecord{Message{Message::Capabilities{5}}});
    const auto capabilities = channel->receive();
    ASSERT_TRUE(capabilities);
    EXPECT_FALSE(capabilities->isMedia());
    EXPECT_EQ(cable.phone.next(), "camera-capabilities revision 3");
    EXPECT_EQ(cable.phone.next(), "camera-status ready-to-start");
    EXPECT_EQ(channel->cameraRevision(), 3);

    // A status of another session is dropped and the channel stays open.
    cable.phone.send(CameraUSBRecord{Message{Message::Status{binding(10), State::capturing, 0}}});
    EXPECT_FALSE(channel->receive());
    cable.phone.send(CameraUSBRecord{Message{Message::Status{binding(), State::capturing, 0}}});
    ASSERT_TRUE(channel->receive());

    channel->framesSubmitted();
    channel->framesSubmitted();
    channel->requestSwitch();
    EXPECT_EQ(cable.phone.next(), "camera-status frames-submitted");
    EXPECT_EQ(cable.phone.next(), "camera-switch");

    // The phone's stream to its end: the end packet is returned and the channel closes normally.
    const auto media = cameraSessionID(binding().sessionBytes(), binding().generation());
    cable.phone.send(CameraUSBRecord{CameraPacket{media, 0, CameraHello{}}});
    cable.phone.send(CameraUSBRecord{CameraPacket{media, 1, CameraConfig{{0x67, 1}, {0x68, 1}}}});
    cable.phone.send(CameraUSBRecord{CameraPacket{media, 2, CameraAccessUnit{10, true, {{0x65, 1}}}}});
    cable.phone.send(CameraUSBRecord{CameraPacket{media, 3, CameraEnd{1}}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel->receive());
    const auto end = channel->receive();
    ASSERT_TRUE(end && end->isMedia());
    EXPECT_TRUE(std::holds_alternative<CameraEnd>(std::get<CameraPacket>(end->content).body));
    EXPECT_EQ(failureOf([&] { channel->requestSwitch(); }), CameraSocketFailure::transport);
    EXPECT_TRUE(cable.token->stopped());
    EXPECT_TRUE(channel->finish());
}

TEST(CameraUSBChannel, TheWatchdogEndsAStalledSessionWithATimeout) {
    Cable cable;
    // Prepared almost two minutes ago and the phone's hello never comes.
    const Seconds now = uptimeNow();
    auto channel = cable.open(now - CameraUSBProtocol::preparationSeconds + 0.4, now);
    auto blocked = std::async(std::launch::async, [&] { return failureOf([&] { (void)channel->receive(); }); });
    EXPECT_EQ(blocked.get(), CameraSocketFailure::transport) << "the read is woken by the cancelled token";
    EXPECT_EQ(failureOf([&] { channel->framesSubmitted(); }), CameraSocketFailure::timeout);
    EXPECT_TRUE(channel->finish());
    EXPECT_EQ(channel->writerSnapshot().scheduled, 0);
}

TEST(CameraUSBChannel, AFrameTooLongForThePhoneIsRefusedBeforeItsBodyIsRead) {
    Cable cable;
    const Seconds now = uptimeNow();
    auto channel = cable.open(now, now);
    const auto prefix = SecureWire::be32(static_cast<std::uint32_t>(CameraUSBProtocol::maximumMediaBody + 1));
    ASSERT_EQ(net::writeAll(cable.phone.socket.get(), prefix, uptimeNow() + 5), net::IoStatus::ok);
    try {
        (void)channel->receive();
        ADD_FAILURE();
    } catch (const CameraUSBError& error) {
        EXPECT_EQ(error.which(), CameraUSBError::Case::invalid);
    }
    EXPECT_TRUE(cable.token->stopped());
}

}  // namespace
}  // namespace tandril

#include <gtest/gtest.h>

#include "FileFailures.h"
#include <unistd.h>

#include <array>
#include <future>

#include "app/files/FileSocketChannel.h"
#include "secure-frame/LaneAdmission.h"
#include "support/Wait.h"
#include "support/files/FilePhone.h"

namespace tandril {

namespace file_lane_test {

using test::failureOf;

using test::FilePhone;

const Bytes secret(32, 0x42);

// The desktop's lane on a loopback listener, admitted as the files session admits the phone.
// `raw`, when given, gets a second descriptor of the phone's socket for bytes a test writes itself.
std::unique_ptr<FileSocketChannel> admittedLane(FilePhone& phone, net::Fd* raw = nullptr) {
    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0, 1);
    net::Fd socket = net::connectTcp("127.0.0.1", net::localPort(listener));
    if (raw) *raw = net::Fd(::dup(socket.get()));
    auto device = std::async(std::launch::async, [&] { return phone.adopt(std::move(socket)); });
    LaneAdmission admission(listener.get(), PairingSecret(secret), CorvaneMode::files);
    auto admitted = admission.admit(uptimeNow() + 10);
    EXPECT_TRUE(device.get());
    if (!admitted) return nullptr;
    return FileSocketChannel::admitted(admitted->socket.release(), admitted->handshake);
}

TEST(FileLane, CarriesPacketsBothWays) {
    FilePhone phone(secret);
    auto channel = admittedLane(phone);
    ASSERT_TRUE(channel);
    phone.sendPacket({9, 3, Bytes(16, 1), {0, 7}});
    EXPECT_EQ(channel->receive(), (FilePacket{3, Bytes(16, 1), file_message::Cancel{7}}));
    channel->send(FilePacket{3, Bytes(16, 1), file_message::Cancelled{7}});
    auto back = phone.readPacket();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, 10);
}

TEST(FileLane, FrameLengthBoundsAndDeadAfterAFailedReceive) {
    for (std::uint32_t length : {52u, 65'602u}) {
        FilePhone phone(secret);
        net::Fd raw;
        auto channel = admittedLane(phone, &raw);
        ASSERT_TRUE(channel);
        const auto b = std::array<std::uint8_t, 4>{std::uint8_t(length >> 24), std::uint8_t(length >> 16),
                                                   std::uint8_t(length >> 8), std::uint8_t(length)};
        ASSERT_EQ(net::writeAll(raw, b, uptimeNow() + 5), net::IoStatus::ok);
        EXPECT_EQ(failureOf([&] { (void)channel->receive(); }), FileTransferFailure());
        EXPECT_EQ(failureOf([&] { channel->send(FilePacket{1, Bytes(16, 1), file_message::Cancel{7}}); }),
                  FileTransferFailure(4, "Connection write interrupted"));
    }
}

TEST(FileLane, LookAheadNeedsAWholeFrame) {
    FilePhone phone(secret);
    net::Fd raw;
    auto channel = admittedLane(phone, &raw);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->receiveIfAvailable());
    const Bytes frame = phone.seal({9, 1, Bytes(16, 1), {0, 7}});
    const auto write = [&](std::size_t from, std::size_t to) {
        ASSERT_EQ(net::writeAll(raw, ByteView(frame).subspan(from, to - from), uptimeNow() + 5), net::IoStatus::ok);
    };
    write(0, 3);
    EXPECT_FALSE(channel->receiveIfAvailable());
    write(3, frame.size() / 2);
    EXPECT_FALSE(channel->receiveIfAvailable());
    write(frame.size() / 2, frame.size());
    std::optional<FilePacket> packet;
    test::waitUntil([&] { return (packet = channel->receiveIfAvailable()).has_value(); });
    EXPECT_EQ(packet, (FilePacket{1, Bytes(16, 1), file_message::Cancel{7}}));
    phone.close();
    raw.reset();
    EXPECT_EQ(failureOf([&] { (void)channel->receiveIfAvailable(); }), FileTransferFailure(4, "Connection closed before commit"));
}

TEST(FileLane, PhaseTimeoutBounds) {
    FilePhone phone(secret);
    auto channel = admittedLane(phone);
    ASSERT_TRUE(channel);
    EXPECT_EQ(failureOf([&] { channel->setPhaseTimeout(0); }), FileTransferFailure());
    EXPECT_EQ(failureOf([&] { channel->setPhaseTimeout(301); }), FileTransferFailure());
    EXPECT_NO_THROW(channel->setPhaseTimeout(300));
}

}  // namespace file_lane_test
}  // namespace tandril

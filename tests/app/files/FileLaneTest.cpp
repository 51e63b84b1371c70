#include <gtest/gtest.h>

#include "FileFailures.h"
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/files/FileSocketChannel.h"
#include "app/files/FileTransferCancellation.h"
#include "secure-frame/Handshake.h"
#include "platform/crypto/Crypto.h"
#include "support/Wait.h"
#include "support/files/FilePhone.h"

namespace tandril {

namespace {

using test::failureOf;

using test::FilePhone;

const Bytes secret(32, 0x42);

struct Pair {
    net::Fd mac;
    net::Fd phone;
};
Pair pair() {
    auto [a, b] = net::socketPair();
    return {std::move(a), std::move(b)};
}

// Bytes the desktop wrote back, read without waiting.
std::size_t pendingBytes(const net::Fd& fd) {
    std::uint8_t buffer[256];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

TEST(FileLane, AuthenticatesBothWaysAndCarriesPackets) {
    Pair p = pair();
    FilePhone phone(secret);
    auto device = std::async(std::launch::async, [&] { return phone.adopt(std::move(p.phone)); });
    auto channel = FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true);
    ASSERT_TRUE(device.get());
    phone.sendPacket({9, 3, Bytes(16, 1), {0, 7}});
    EXPECT_EQ(channel->receive(), (FilePacket{3, Bytes(16, 1), file_message::Cancel{7}}));
    channel->send(FilePacket{3, Bytes(16, 1), file_message::Cancelled{7}});
    auto back = phone.readPacket();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, 10);
}

TEST(FileLane, WrongHelloIsRefusedBeforeAnythingIsWrittenBack) {
    for (std::uint8_t mode : {1, 4}) {
        Pair p = pair();
        Bytes hello{'Q', 'V', 'S', mode == 4 ? std::uint8_t('2') : std::uint8_t('1'), 1, mode};
        hello.resize(38, 9);
        ASSERT_EQ(net::writeAll(p.phone, hello, uptimeNow() + 5), net::IoStatus::ok);
        EXPECT_EQ(failureOf([&] { (void)FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true); }),
                  FileTransferFailure(9, "Files authentication required"));
        EXPECT_EQ(pendingBytes(p.phone), 0u);
    }
}

TEST(FileLane, WrongSecretFailsTheProofOnBothEnds) {
    {
        // The phone holds another secret: it refuses the desktop's proof.
        Pair p = pair();
        FilePhone phone(Bytes(32, 0x43));
        auto device = std::async(std::launch::async, [&] { return phone.adopt(std::move(p.phone)); });
        auto mac = std::async(std::launch::async, [&] {
            return failureOf([&] { (void)FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true, 2); });
        });
        EXPECT_FALSE(device.get());
        phone.close();
        EXPECT_EQ(mac.get().code(), 4);
    }
    {
        // A client that proves with another secret: the desktop refuses it.
        Pair p = pair();
        auto client = std::async(std::launch::async, [&] {
            const auto nonce = Handshake::randomNonce();
            Bytes hello{'Q', 'V', 'S', '1', 1, 4};
            hello.insert(hello.end(), nonce.begin(), nonce.end());
            (void)net::writeAll(p.phone, hello, uptimeNow() + 5);
            Bytes server(70);
            if (net::readExact(p.phone, server, uptimeNow() + 5) != net::IoStatus::ok) return;
            Handshake wrong(PairingSecret(Bytes(32, 0x43)), CorvaneMode::files, nonce, ByteView(server).subspan(6, 32));
            const auto proof = wrong.clientFinish();
            (void)net::writeAll(p.phone, proof, uptimeNow() + 5);
        });
        EXPECT_EQ(failureOf([&] { (void)FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true); }),
                  FileTransferFailure(9, "Authentication failed"));
        client.get();
    }
}

TEST(FileLane, SilentOrTricklingPeerFailsAtTheAuthenticationDeadline) {
    Pair p = pair();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::uint8_t byte = 'Q';
        while (!stop) {
            (void)::send(p.phone.get(), &byte, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { (void)FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true, 1); }),
              FileTransferFailure(4, "Connection operation timed out"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    trickle.join();
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 5.0);
}

TEST(FileLane, CancelWhileAuthenticatingEndsTheWaitAtOnce) {
    Pair p = pair();
    FileTransferCancellation cancellation;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancellation.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] {
                  (void)FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true, 30, &cancellation);
              }),
              FileTransferFailure(4, "Connection read interrupted"));
    canceller.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

struct Linked {
    std::unique_ptr<FileSocketChannel> channel;
    FilePhone phone{secret};
    net::Fd raw;  // the phone's socket when a test writes raw bytes
};

std::unique_ptr<Linked> linked() {
    auto l = std::make_unique<Linked>();
    Pair p = pair();
    auto device = std::async(std::launch::async, [&] { return l->phone.adopt(std::move(p.phone)); });
    l->channel = FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true);
    EXPECT_TRUE(device.get());
    return l;
}

TEST(FileLane, FrameLengthBoundsAndDeadAfterAFailedReceive) {
    for (std::uint32_t length : {52u, 65'602u}) {
        Pair p = pair();
        FilePhone phone(secret);
        auto device = std::async(std::launch::async, [&] {
            bool ok = phone.adopt(net::Fd(::dup(p.phone.get())));
            const auto b = std::array<std::uint8_t, 4>{std::uint8_t(length >> 24), std::uint8_t(length >> 16),
                                                       std::uint8_t(length >> 8), std::uint8_t(length)};
            (void)net::writeAll(p.phone, b, uptimeNow() + 5);
            return ok;
        });
        auto channel = FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true);
        ASSERT_TRUE(device.get());
        EXPECT_EQ(failureOf([&] { (void)channel->receive(); }), FileTransferFailure());
        EXPECT_EQ(failureOf([&] { channel->send(FilePacket{1, Bytes(16, 1), file_message::Cancel{7}}); }),
                  FileTransferFailure(4, "Connection write interrupted"));
    }
}

TEST(FileLane, LookAheadNeedsAWholeFrame) {
    Pair p = pair();
    FilePhone phone(secret);
    net::Fd raw(::dup(p.phone.get()));
    auto device = std::async(std::launch::async, [&] { return phone.adopt(std::move(p.phone)); });
    auto channel = FileSocketChannel::authenticate(p.mac.release(), PairingSecret(secret), true);
    ASSERT_TRUE(device.get());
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
    auto l = linked();
    EXPECT_EQ(failureOf([&] { l->channel->setPhaseTimeout(0); }), FileTransferFailure());
    EXPECT_EQ(failureOf([&] { l->channel->setPhaseTimeout(301); }), FileTransferFailure());
    EXPECT_NO_THROW(l->channel->setPhaseTimeout(300));
}

}  // namespace
}  // namespace tandril

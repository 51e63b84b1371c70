// Media records through the cable camera record channel on loopback: the phone's sealed records of
// 64 KiB access units are opened, checked in order and decoded as packets by the channel, then
// re-encoded and checked again as the receive pipeline does before a decoder, and handed to an
// output that drops them. Beside it, in the same run, the limit: opening records of the same size
// with the secure frame codec alone, without sockets or order checks.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "app/camera/protocol/CameraPacketCodec.h"
#include "app/camera/usb/CameraUSBChannel.h"
#include "platform/net/Socket.h"
#include "secure-frame/Handshake.h"
#include "support/link/DeviceLane.h"

using namespace tandril;

namespace {

constexpr std::size_t unitBytes = 64 * 1024;
constexpr int records = 1500;
constexpr int rounds = 3;  // best of, against the noise of a shared machine

using Message = CameraControlMessage;

CameraControlBinding binding(std::uint32_t generation) {
    Uuid request, session;
    request.bytes.fill(0x31);
    session.bytes.fill(0x42);
    return CameraControlBinding(request, session, generation);
}

// The phone's plaintext records: capabilities, hello, parameter sets, then the access units.
std::vector<Bytes> phoneRecords(const CameraControlBinding& binding) {
    const auto media = cameraSessionID(binding.sessionBytes(), binding.generation());
    std::vector<Bytes> out;
    out.push_back(CameraUSBRecord{Message{Message::Capabilities{3}}}.encoded(CameraControlRole::android));
    out.push_back(CameraUSBRecord{CameraPacket{media, 0, CameraHello{}}}.encoded(CameraControlRole::android));
    out.push_back(
        CameraUSBRecord{CameraPacket{media, 1, CameraConfig{{0x67, 0x42, 0x00, 0x1F}, {0x68, 0xCE}}}}.encoded(
            CameraControlRole::android));
    for (int i = 0; i < records; ++i) {
        Bytes nal(unitBytes - 8, 0x5A);
        nal[0] = i == 0 ? 0x65 : 0x41;
        const CameraAccessUnit unit{static_cast<std::uint64_t>(i) * 33'333, i == 0, {std::move(nal)}};
        out.push_back(CameraUSBRecord{CameraPacket{media, static_cast<std::uint64_t>(i) + 2, unit}}.encoded(
            CameraControlRole::android));
    }
    return out;
}

struct Figures {
    double recordsPerSecond = 0;
    double bytesPerSecond = 0;
};

// One pass through the channel on a loopback TCP connection.
Figures throughChannel(std::uint32_t generation) {
    const Bytes secret(32, 0x5C);
    const auto bind = binding(generation);
    const std::vector<Bytes> plain = phoneRecords(bind);

    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0);
    const std::uint16_t port = net::localPort(listener);
    auto phoneSide = std::async(std::launch::async, [&] {
        net::Fd socket = net::connectTcp("127.0.0.1", port);
        test::DeviceLaneClient client(secret, 5);
        if (!client.run(socket, uptimeNow() + 10)) return false;
        test::DeviceFrameCodec sender = client.sender();
        std::vector<Bytes> sealed;
        sealed.reserve(plain.size());
        for (const auto& record : plain) sealed.push_back(sender.seal(record));
        for (const auto& frame : sealed)
            if (net::writeAll(socket, frame, uptimeNow() + 30) != net::IoStatus::ok) return false;
        // Stay until the computer has read everything and closes.
        std::uint8_t byte;
        std::size_t got = 0;
        while (net::readSome(socket, MutableByteView(&byte, 1), uptimeNow() + 30, got) == net::IoStatus::ok) {
        }
        return true;
    });
    auto accepted = net::acceptConnection(listener, uptimeNow() + 10);
    if (!accepted) return {};
    auto token = std::make_shared<CameraSocketCancellation>();
    const Seconds now = uptimeNow();
    auto channel = CameraUSBChannel::authenticate(accepted->release(), PairingSecret(secret), bind, now, now, token);

    const auto media = cameraSessionID(bind.sessionBytes(), bind.generation());
    CameraPacketSequence sequence(media);
    std::atomic<std::uint64_t> dropped{0};
    auto output = [&dropped](const CameraPacket& packet) {
        if (const auto* unit = std::get_if<CameraAccessUnit>(&packet.body)) dropped += unit->nals.size();
    };

    // The clock starts with the first record: the phone seals all of them before it sends any, and
    // that wait is not the lane's.
    std::optional<Seconds> start;
    std::uint64_t units = 0, bytes = 0;
    while (units < static_cast<std::uint64_t>(records)) {
        const auto record = channel->receive();
        if (!start) start = uptimeNow();
        if (!record || !record->isMedia()) continue;
        const Bytes encoded = encodeCameraPacket(std::get<CameraPacket>(record->content));
        const CameraPacket packet = sequence.accept(encoded);
        output(packet);
        if (std::holds_alternative<CameraAccessUnit>(packet.body)) {
            ++units;
            bytes += encoded.size();
        }
    }
    const Seconds elapsed = uptimeNow() - *start;
    channel->finish();
    channel.reset();
    phoneSide.get();
    return {static_cast<double>(units) / elapsed, static_cast<double>(bytes) / elapsed};
}

// The same number of records of the same size, opened by the frame codec alone.
Figures codecAlone() {
    const auto bind = binding(1);
    const std::vector<Bytes> plain = phoneRecords(bind);
    const auto clientNonce = Handshake::randomNonce();
    const auto serverNonce = Handshake::randomNonce();
    const Handshake handshake(PairingSecret(Bytes(32, 0x5C)), CorvaneMode::camera, clientNonce, serverNonce);
    SecureFrameCodec sender(handshake, FrameDirection::androidToMac);
    SecureFrameCodec receiver(handshake, FrameDirection::androidToMac);
    std::vector<Bytes> sealed;
    for (const auto& record : plain) sealed.push_back(sender.seal(record));
    const Seconds start = uptimeNow();
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        const MutableByteView opened = receiver.openInPlace(sealed[i]);
        if (i >= 3) bytes += opened.size() - 1;
    }
    const Seconds elapsed = uptimeNow() - start;
    return {static_cast<double>(records) / elapsed, static_cast<double>(bytes) / elapsed};
}

}  // namespace

int main() {
    Figures ours, limit;
    for (int round = 0; round < rounds; ++round) {
        const Figures channel = throughChannel(static_cast<std::uint32_t>(round) + 10);
        if (channel.recordsPerSecond > ours.recordsPerSecond) ours = channel;
        const Figures alone = codecAlone();
        if (alone.recordsPerSecond > limit.recordsPerSecond) limit = alone;
    }
    std::printf("channel on loopback: %.0f records/s, %.1f MB/s\n", ours.recordsPerSecond, ours.bytesPerSecond / 1e6);
    std::printf("frame codec alone:   %.0f records/s, %.1f MB/s\n", limit.recordsPerSecond, limit.bytesPerSecond / 1e6);
    std::printf("camera-usb-lane: ours=%.0f limit=%.0f ratio=%.3f\n", ours.recordsPerSecond, limit.recordsPerSecond,
                ours.recordsPerSecond / limit.recordsPerSecond);
    return 0;
}

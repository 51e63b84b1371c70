#include "support/mirror/MirrorDevice.h"

#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Clock.h"

#include <algorithm>

namespace tandril::test {

namespace {

void putBE(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

MirrorDevice::MirrorDevice(net::Fd socket, DeviceFrameCodec sender, DeviceFrameCodec receiver)
    : socket_(std::move(socket)), sender_(std::move(sender)), receiver_(std::move(receiver)) {}

std::unique_ptr<MirrorDevice> MirrorDevice::connect(std::uint16_t port, ByteView secret, Seconds timeout) {
    return connect("127.0.0.1", port, secret, timeout);
}

std::unique_ptr<MirrorDevice> MirrorDevice::connect(const std::string& host, std::uint16_t port, ByteView secret,
                                                    Seconds timeout) {
    net::Fd socket;
    try {
        socket = net::connectTcp(host, port, timeout);
    } catch (const std::exception&) {
        return nullptr;
    }
    DeviceLaneClient client(secret, mirrorMode);
    if (!client.run(socket, uptimeNow() + timeout)) return nullptr;
    return std::unique_ptr<MirrorDevice>(new MirrorDevice(std::move(socket), client.sender(), client.receiver()));
}

bool MirrorDevice::send(ByteView plaintext) { return sendRaw(sender_.seal(plaintext)); }

bool MirrorDevice::sendRaw(ByteView bytes) {
    return net::writeAll(socket_, bytes, uptimeNow() + 5) == net::IoStatus::ok;
}

std::optional<Bytes> MirrorDevice::receive(Seconds timeout) {
    const Seconds deadline = uptimeNow() + timeout;
    Bytes frame(4);
    if (net::readExact(socket_, frame, deadline) != net::IoStatus::ok) return std::nullopt;
    const std::uint32_t length = (std::uint32_t(frame[0]) << 24) | (std::uint32_t(frame[1]) << 16) |
                                 (std::uint32_t(frame[2]) << 8) | frame[3];
    if (length > 4'194'331) return std::nullopt;
    frame.resize(4 + length);
    if (net::readExact(socket_, MutableByteView(frame).subspan(4), deadline) != net::IoStatus::ok) return std::nullopt;
    return receiver_.open(frame);
}

bool MirrorDevice::awaitFrame(const Bytes& wanted, Seconds timeout) {
    const Seconds deadline = uptimeNow() + timeout;
    while (uptimeNow() < deadline) {
        auto frame = receive(deadline - uptimeNow());
        if (!frame) return false;
        if (*frame == wanted) return true;
        seen.push_back(std::move(*frame));
    }
    return false;
}

bool MirrorDevice::awaitClosed(Seconds timeout) {
    const Seconds deadline = uptimeNow() + timeout;
    std::uint8_t byte[256];
    for (;;) {
        std::size_t got = 0;
        const auto status = net::readSome(socket_, byte, deadline, got);
        if (status == net::IoStatus::closed || status == net::IoStatus::failed) return true;
        if (status == net::IoStatus::timedOut) return false;
    }
}

Bytes MirrorDevice::streamConfiguration(std::uint16_t width, std::uint16_t height, std::uint8_t format) {
    Bytes out{0x01};
    putBE(out, width, 2);
    putBE(out, height, 2);
    out.push_back(format);
    return out;
}

Bytes MirrorDevice::accessUnit(std::uint64_t ptsUs, ByteView annexB) {
    Bytes out{0x02};
    putBE(out, ptsUs, 8);
    out.push_back(0);
    out.insert(out.end(), annexB.begin(), annexB.end());
    return out;
}

Bytes MirrorDevice::clipboardText(std::string_view text) {
    Bytes out(2 + text.size());
    out[0] = 0x7E;
    out[1] = 0x01;
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

Bytes MirrorDevice::inputCapability(std::uint8_t status, std::uint32_t epoch, std::uint16_t width, std::uint16_t height) {
    Bytes out{0x75, 0x01, status};
    putBE(out, epoch, 4);
    putBE(out, width, 2);
    putBE(out, height, 2);
    return out;
}

Bytes mirrorClientHello(std::uint8_t mode) {
    Bytes hello{'Q', 'V', 'S', '1', 1, mode};
    const Bytes nonce = crypto::randomBytes(32);
    hello.insert(hello.end(), nonce.begin(), nonce.end());
    return hello;
}

}  // namespace tandril::test

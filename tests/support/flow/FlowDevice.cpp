#include "support/flow/FlowDevice.h"

#include "platform/common/BigEndian.h"

namespace tandril::test {

FlowDevice::FlowDevice(net::Fd socket, DeviceFrameCodec sender, DeviceFrameCodec receiver)
    : socket_(std::move(socket)), sender_(std::move(sender)), receiver_(std::move(receiver)) {}

std::unique_ptr<FlowDevice> FlowDevice::connect(std::uint16_t port, ByteView secret, Seconds timeout) {
    net::Fd socket;
    try {
        socket = net::connectTcp("127.0.0.1", port, timeout);
    } catch (const std::exception&) {
        return nullptr;
    }
    DeviceLaneClient client(secret, flowMode);
    if (!client.run(socket, uptimeNow() + timeout)) return nullptr;
    return std::unique_ptr<FlowDevice>(new FlowDevice(std::move(socket), client.sender(), client.receiver()));
}

bool FlowDevice::send(ByteView packet) { return sendRaw(sender_.seal(packet)); }

bool FlowDevice::sendRaw(ByteView bytes) { return net::writeAll(socket_, bytes, uptimeNow() + 5) == net::IoStatus::ok; }

std::optional<Bytes> FlowDevice::receive(Seconds timeout) {
    const Seconds deadline = uptimeNow() + timeout;
    for (;;) {
        Bytes frame(4);
        if (net::readExact(socket_, frame, deadline) != net::IoStatus::ok) return std::nullopt;
        const auto length = loadBigEndian<std::uint32_t>(frame.data());
        if (length > 4'194'331) return std::nullopt;
        frame.resize(4 + length);
        if (net::readExact(socket_, MutableByteView(frame).subspan(4), deadline) != net::IoStatus::ok)
            return std::nullopt;
        auto packet = receiver_.open(frame);
        if (!packet) return std::nullopt;
        if (packet->size() == 5 && (*packet)[0] == 0x07) {
            ++pings;
            if (echo) {
                Bytes ack = *packet;
                ack[0] = 0x82;
                if (!send(ack)) return std::nullopt;
                continue;
            }
        }
        return packet;
    }
}

std::optional<Bytes> FlowDevice::awaitOpcode(std::uint8_t opcode, Seconds timeout) {
    const Seconds deadline = uptimeNow() + timeout;
    while (uptimeNow() < deadline) {
        auto packet = receive(deadline - uptimeNow());
        if (!packet) return std::nullopt;
        if (!packet->empty() && (*packet)[0] == opcode) return packet;
        seen.push_back(std::move(*packet));
    }
    return std::nullopt;
}

bool FlowDevice::awaitClosed(Seconds timeout) {
    const Seconds deadline = uptimeNow() + timeout;
    std::uint8_t bytes[256];
    for (;;) {
        std::size_t got = 0;
        const auto status = net::readSome(socket_, bytes, deadline, got);
        if (status == net::IoStatus::closed || status == net::IoStatus::failed) return true;
        if (status == net::IoStatus::timedOut) return false;
    }
}

Bytes FlowDevice::hello(bool sharedArrangement) {
    const std::string_view tag = sharedArrangement ? "QVFLOW3" : "QVFLOW2";
    Bytes out;
    out.reserve(1 + tag.size());
    out.push_back(0x80);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

Bytes FlowDevice::profile(std::string_view json) {
    Bytes out;
    out.reserve(1 + json.size());
    out.push_back(0x83);
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

Bytes FlowDevice::focus(std::uint32_t epoch, std::uint32_t generation, std::uint8_t request) {
    Bytes out(10);
    out[0] = 0x84;
    storeBigEndian(out.data() + 1, epoch);
    storeBigEndian(out.data() + 5, generation);
    out[9] = request;
    return out;
}

std::string FlowDevice::profileJson(std::string_view uuid, int width, int height, int zoom) {
    return "{\"displayUUID\":\"" + std::string(uuid) + "\",\"screen\":\"main\",\"width\":" + std::to_string(width) +
           ",\"height\":" + std::to_string(height) + ",\"zoom\":" + std::to_string(zoom) + ",\"orientation\":0}";
}

}  // namespace tandril::test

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

bool FlowDevice::send(ByteView packet) {
    std::lock_guard lock(sending_);
    return net::writeAll(socket_, sender_.seal(packet), uptimeNow() + 5) == net::IoStatus::ok;
}

bool FlowDevice::sendRaw(ByteView bytes) {
    std::lock_guard lock(sending_);
    return net::writeAll(socket_, bytes, uptimeNow() + 5) == net::IoStatus::ok;
}

std::optional<Bytes> FlowDevice::readPacket(Seconds deadline) {
    Bytes frame(4);
    if (net::readExact(socket_, frame, deadline) != net::IoStatus::ok) return std::nullopt;
    const auto length = loadBigEndian<std::uint32_t>(frame.data());
    if (length > 4'194'331) return std::nullopt;
    frame.resize(4 + length);
    if (net::readExact(socket_, MutableByteView(frame).subspan(4), deadline) != net::IoStatus::ok) return std::nullopt;
    return receiver_.open(frame);
}

bool FlowDevice::answer(const Bytes& ping) {
    ++pings;
    if (!echo) return true;
    Bytes ack = ping;
    ack[0] = 0x82;
    return send(ack);
}

std::optional<Bytes> FlowDevice::receive(Seconds timeout) {
    if (!held_.empty()) {
        Bytes packet = std::move(held_.front());
        held_.pop_front();
        return packet;
    }
    if (ended_) return std::nullopt;
    const Seconds deadline = uptimeNow() + timeout;
    for (;;) {
        auto packet = readPacket(deadline);
        if (!packet) return std::nullopt;
        if (packet->size() == 5 && (*packet)[0] == 0x07) {
            if (!answer(*packet)) return std::nullopt;
            if (echo) continue;
        }
        return packet;
    }
}

FlowDevice::Answering::Answering(FlowDevice& device) : device_(device) {
    thread_ = std::thread([this] {
        while (!stopping_ && !device_.ended_) {
            const auto readable = net::waitReadable(device_.socket_.get(), uptimeNow() + 0.05);
            if (readable == net::PollResult::timedOut) continue;  // a look at stopping_ now and then
            auto packet = device_.readPacket(uptimeNow() + 5);
            if (!packet) {
                device_.ended_ = true;
            } else if (packet->size() == 5 && (*packet)[0] == 0x07) {
                if (!device_.answer(*packet)) device_.ended_ = true;
                else if (!device_.echo) device_.held_.push_back(std::move(*packet));
            } else {
                device_.held_.push_back(std::move(*packet));
            }
        }
    });
}

FlowDevice::Answering::~Answering() {
    stopping_ = true;
    thread_.join();
}

std::unique_ptr<FlowDevice::Answering> FlowDevice::answerPingsMeanwhile() { return std::make_unique<Answering>(*this); }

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
    if (ended_) return true;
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

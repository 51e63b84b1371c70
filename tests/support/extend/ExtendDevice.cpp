#include "support/extend/ExtendDevice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "platform/common/BigEndian.h"

namespace tandril::test {

struct ExtendDevice::Decoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (context && avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
    }
    ~Decoder() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

ExtendDevice::Pixel ExtendDevice::Picture::at(int x, int y) const {
    const std::size_t offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

ExtendDevice::ExtendDevice(ByteView secret, std::uint16_t port, const std::string& host)
    : socket_(net::connectTcp(host, port)), lane_(secret, 2), decoder_(std::make_unique<Decoder>()) {}

ExtendDevice::~ExtendDevice() = default;

bool ExtendDevice::handshake(Seconds deadline) {
    if (!lane_.run(socket_, deadline)) return false;
    sender_.emplace(lane_.sender());
    receiver_.emplace(lane_.receiver());
    return true;
}

bool ExtendDevice::send(ByteView plaintext) {
    return sender_ && net::writeAll(socket_, sender_->seal(plaintext), uptimeNow() + 5) == net::IoStatus::ok;
}

bool ExtendDevice::sendRequest(const std::string& json) {
    Bytes packet{0x20};
    packet.insert(packet.end(), json.begin(), json.end());
    return send(packet);
}

std::optional<Bytes> ExtendDevice::next(Seconds deadline) {
    if (!receiver_) return std::nullopt;
    std::array<std::uint8_t, 4> prefix{};
    if (net::readExact(socket_, prefix, deadline) != net::IoStatus::ok) return std::nullopt;
    const auto length = loadBigEndian<std::uint32_t>(prefix.data());
    if (length > 64u << 20) return std::nullopt;
    Bytes frame(4 + length);
    std::copy(prefix.begin(), prefix.end(), frame.begin());
    if (net::readExact(socket_, MutableByteView(frame).subspan(4), deadline) != net::IoStatus::ok) return std::nullopt;
    auto packet = receiver_->open(frame);
    if (!packet || packet->empty()) return std::nullopt;
    switch (packet->front()) {
    case 0x01:
        ++configurations;
        configuration = *packet;
        break;
    case 0x03: endOfStream = true; break;
    case 0x7F: refusal = Bytes(packet->begin() + 1, packet->end()); break;
    default: break;
    }
    return packet;
}

std::optional<ExtendDevice::Picture> ExtendDevice::consume(const Bytes& packet) {
    if (packet.size() < 11 || packet[0] != 0x02 || !decoder_->context) return std::nullopt;
    const auto time = loadBigEndian<std::uint64_t>(packet.data() + 1);
    if (videoPackets > 0 && time <= lastTime) timesIncreasing = false;
    lastTime = time;
    if (videoPackets++ == 0) firstVideoWasKeyframe = packet[9] == 1;
    keyframes += packet[9] == 1;
    Decoder& d = *decoder_;
    if (av_new_packet(d.packet, static_cast<int>(packet.size() - 10)) < 0) return std::nullopt;
    std::copy(packet.begin() + 10, packet.end(), d.packet->data);
    const int sent = avcodec_send_packet(d.context, d.packet);
    av_packet_unref(d.packet);
    if (sent < 0 || avcodec_receive_frame(d.context, d.frame) < 0) return std::nullopt;
    Picture picture;
    picture.width = d.frame->width;
    picture.height = d.frame->height;
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
    d.scaler = sws_getCachedContext(d.scaler, picture.width, picture.height, static_cast<AVPixelFormat>(d.frame->format),
                                    picture.width, picture.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!d.scaler) return std::nullopt;
    std::uint8_t* planes[1] = {picture.rgb.data()};
    const int strides[1] = {picture.width * 3};
    sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, picture.height, planes, strides);
    av_frame_unref(d.frame);
    return picture;
}

}  // namespace tandril::test

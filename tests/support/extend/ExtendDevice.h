#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceLane.h"

namespace tandril::test {

// The device's half of an extend stream: the lane handshake, the display request, every packet
// the helper sends opened in order, and the video packets decoded by libavcodec into pictures.
class ExtendDevice {
public:
    struct Pixel {
        std::uint8_t r = 0, g = 0, b = 0;
    };
    struct Picture {
        int width = 0, height = 0;
        Bytes rgb;  // rows of width × 3 bytes
        Pixel at(int x, int y) const;
    };

    ExtendDevice(ByteView secret, std::uint16_t port, const std::string& host = "127.0.0.1");
    ~ExtendDevice();

    bool handshake(Seconds deadline);
    bool sendRequest(const std::string& json);
    bool send(ByteView plaintext);
    // The next whole packet (opened), or none at the end of the stream, on a bad frame or at the deadline.
    std::optional<Bytes> next(Seconds deadline);
    // Reads packets until a decoded picture passes `accept`; the last picture decoded, or none.
    // Counts what went by.
    template <typename Accept>
    std::optional<Picture> pictureUntil(Accept accept, Seconds deadline) {
        std::optional<Picture> last;
        while (auto packet = next(deadline)) {
            auto picture = consume(*packet);
            if (!picture) continue;
            last = std::move(picture);
            if (accept(*last)) return last;
        }
        return last;
    }
    // One packet given to the decoder when it is video; the picture it completed.
    std::optional<Picture> consume(const Bytes& packet);

    int videoPackets = 0, keyframes = 0, configurations = 0;
    Bytes configuration;  // the latest configuration packet
    bool firstVideoWasKeyframe = false;
    std::uint64_t lastTime = 0;
    bool timesIncreasing = true;
    std::optional<Bytes> refusal;  // the text of a 0x7F packet
    bool endOfStream = false;

    const net::Fd& socket() const { return socket_; }

private:
    struct Decoder;
    net::Fd socket_;
    DeviceLaneClient lane_;
    std::optional<DeviceFrameCodec> sender_, receiver_;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace tandril::test

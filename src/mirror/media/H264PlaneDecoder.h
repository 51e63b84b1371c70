#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "MirrorVideoFormat.h"
#include "platform/common/Bytes.h"

struct AVFrame;

namespace tandril::mirror {

// Decodes one access unit at a time to a picture in planes (libavcodec's H.264 decoder, pictures
// out as soon as they are decoded, one thread). For callers that want the picture itself rather
// than a displayed layer: the camera receive path turns it into the virtual camera's frames.
class H264PlaneDecoder {
public:
    // Nothing when libavcodec refuses the format's configuration.
    static std::unique_ptr<H264PlaneDecoder> open(const MirrorVideoFormat& format);
    ~H264PlaneDecoder();
    H264PlaneDecoder(const H264PlaneDecoder&) = delete;
    H264PlaneDecoder& operator=(const H264PlaneDecoder&) = delete;

    struct Result {
        int submitStatus = 0;                 // avcodec_send_packet
        std::optional<int> pictureStatus;     // avcodec_receive_frame; none when no picture came
        const AVFrame* picture = nullptr;     // valid until the next decode; damaged pictures are refused
    };
    // `accessUnit` holds the units with 4-byte big-endian length prefixes.
    Result decode(ByteView accessUnit, std::int64_t pts);

private:
    H264PlaneDecoder() = default;
    struct Codec;
    std::unique_ptr<Codec> codec_;
};

}  // namespace tandril::mirror

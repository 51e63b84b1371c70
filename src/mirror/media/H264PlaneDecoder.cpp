#include "H264PlaneDecoder.h"

#include <climits>
#include <cstring>

#include "LibavRuntime.h"

namespace tandril::mirror {

struct H264PlaneDecoder::Codec {
    explicit Codec(const LibavRuntime& runtime) : av(runtime) {}
    const LibavRuntime& av;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Codec() {
        av.av_frame_free(&frame);
        av.av_packet_free(&packet);
        av.avcodec_free_context(&context);
    }
};

std::unique_ptr<H264PlaneDecoder> H264PlaneDecoder::open(const MirrorVideoFormat& format) {
    const LibavRuntime* runtime = libavRuntime();
    if (!runtime) return nullptr;
    const LibavRuntime& av = *runtime;
    std::unique_ptr<H264PlaneDecoder> decoder(new H264PlaneDecoder);
    decoder->codec_ = std::make_unique<Codec>(av);
    Codec& c = *decoder->codec_;
    const AVCodec* codec = av.avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return nullptr;
    c.context = av.avcodec_alloc_context3(codec);
    c.packet = av.av_packet_alloc();
    c.frame = av.av_frame_alloc();
    if (!c.context || !c.packet || !c.frame) return nullptr;
    const Bytes config = format.decoderConfiguration();
    c.context->extradata = static_cast<std::uint8_t*>(av.av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c.context->extradata) return nullptr;
    std::memcpy(c.context->extradata, config.data(), config.size());
    c.context->extradata_size = static_cast<int>(config.size());
    c.context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c.context->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
    c.context->thread_count = 1;
    c.context->max_pixels = std::int64_t{mirrorMaximumPictureSide} * mirrorMaximumPictureSide;
    if (av.avcodec_open2(c.context, codec, nullptr) < 0) return nullptr;
    return decoder;
}

H264PlaneDecoder::~H264PlaneDecoder() = default;

H264PlaneDecoder::Result H264PlaneDecoder::decode(ByteView accessUnit, std::int64_t pts) {
    Result result;
    Codec& c = *codec_;
    const LibavRuntime& av = c.av;
    av.av_frame_unref(c.frame);
    if (accessUnit.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av.av_new_packet(c.packet, static_cast<int>(accessUnit.size())) < 0) {
        result.submitStatus = AVERROR(ENOMEM);
        return result;
    }
    std::memcpy(c.packet->data, accessUnit.data(), accessUnit.size());
    c.packet->pts = pts;
    result.submitStatus = av.avcodec_send_packet(c.context, c.packet);
    av.av_packet_unref(c.packet);
    if (result.submitStatus < 0) return result;
    const int received = av.avcodec_receive_frame(c.context, c.frame);
    if (received == AVERROR(EAGAIN)) return result;
    result.pictureStatus = received;
    if (received < 0) return result;
    if ((c.frame->flags & AV_FRAME_FLAG_CORRUPT) || c.frame->decode_error_flags != 0) {
        result.pictureStatus = AVERROR_INVALIDDATA;
        return result;
    }
    result.picture = c.frame;
    return result;
}

}  // namespace tandril::mirror

#include "mirror/media/MirrorAudioDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mirror/media/MirrorAudioOutput.h"
#include "mirror/media/MirrorAudioWire.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tandril::mirror {

struct MirrorCompressedBuffer {
    std::shared_ptr<const MirrorAudioInputFormat> format;
    std::size_t maximumPacketSize = 0;
    AVPacket* packet = nullptr;
    ~MirrorCompressedBuffer() { av_packet_free(&packet); }
};

struct MirrorAudioDecoder::Converter {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* resampler = nullptr;
    // The input layout the resampler was set up for.
    int resamplerRate = 0;
    int resamplerFormat = -1;
    int resamplerChannels = 0;
    ~Converter() {
        swr_free(&resampler);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

MirrorAudioDecoder::MirrorAudioDecoder() = default;
MirrorAudioDecoder::~MirrorAudioDecoder() = default;

bool MirrorAudioDecoder::hasConverter() const { return converter_ != nullptr; }

std::size_t MirrorAudioDecoder::reusableMaximumPacketSize() const {
    return reusable_ ? reusable_->maximumPacketSize : 0;
}

const MirrorAudioInputFormat* MirrorAudioDecoder::reusableFormat() const {
    return reusable_ ? reusable_->format.get() : nullptr;
}

void MirrorAudioDecoder::reset() {
    converter_.reset();
    inputFormat_.reset();
    reusable_.reset();
}

void MirrorAudioDecoder::configure(std::uint8_t codec, ByteView payload) {
    if (codec != MirrorAudioWire::aac && codec != MirrorAudioWire::opus) return;
    auto format = std::make_shared<MirrorAudioInputFormat>();
    format->codec = codec;
    format->codecConfig.assign(payload.begin(), payload.end());
    if (codec == MirrorAudioWire::aac) {
        format->formatID = fourCharCode("aac ");
        format->formatFlags = 2;
        format->framesPerPacket = 1024;
        format->magicCookie = MirrorAudioWire::esds(payload);
    } else {
        format->formatID = fourCharCode("opus");
        format->framesPerPacket = 960;
        format->magicCookie = format->codecConfig;
    }
    inputFormat_ = format;
    converter_.reset();

    auto converter = std::make_unique<Converter>();
    const AVCodec* decoder = avcodec_find_decoder(codec == MirrorAudioWire::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_OPUS);
    bool ok = decoder != nullptr;
    if (ok) {
        converter->context = avcodec_alloc_context3(decoder);
        converter->frame = av_frame_alloc();
        ok = converter->context && converter->frame;
    }
    if (ok) {
        AVCodecContext* c = converter->context;
        c->sample_rate = 48000;
        av_channel_layout_default(&c->ch_layout, 2);
        c->thread_count = 1;
        // The AudioSpecificConfig is what the ES descriptor carries; libavcodec takes it bare. An
        // empty config gives no extradata.
        if (!payload.empty()) {
            c->extradata = static_cast<std::uint8_t*>(av_mallocz(payload.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            ok = c->extradata != nullptr;
            if (ok) {
                std::memcpy(c->extradata, payload.data(), payload.size());
                c->extradata_size = static_cast<int>(payload.size());
            }
        }
        ok = ok && avcodec_open2(c, decoder, nullptr) >= 0;
    }
    if (ok) {
        converter_ = std::move(converter);
    } else {
        audioLog().error("Mirror audio decoder unavailable codec=" + std::to_string(codec));
    }
}

namespace {

// Copies or resamples one decoded frame into the player's output format.
bool convertFrame(AVFrame* frame, SwrContext*& resampler, int& rate, int& sampleFormat, int& channels,
                  MirrorPCMBuffer& out) {
    const int inChannels = frame->ch_layout.nb_channels;
    if (frame->nb_samples <= 0 || inChannels <= 0) return false;
    if (frame->format == AV_SAMPLE_FMT_FLTP && frame->sample_rate == 48000 && inChannels <= 2) {
        const auto n = static_cast<std::uint32_t>(std::min<int>(frame->nb_samples, static_cast<int>(out.frameCapacity())));
        for (int c = 0; c < 2; ++c) {
            const auto* plane = reinterpret_cast<const float*>(frame->extended_data[inChannels == 1 ? 0 : c]);
            std::memcpy(out.channel(c), plane, n * sizeof(float));
        }
        out.setFrameLength(n);
        return n > 0;
    }
    if (!resampler || rate != frame->sample_rate || sampleFormat != frame->format || channels != inChannels) {
        swr_free(&resampler);
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, 48000, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler) < 0) {
            swr_free(&resampler);
            return false;
        }
        rate = frame->sample_rate;
        sampleFormat = frame->format;
        channels = inChannels;
    }
    std::uint8_t* planes[2] = {reinterpret_cast<std::uint8_t*>(out.channel(0)),
                               reinterpret_cast<std::uint8_t*>(out.channel(1))};
    const int got = swr_convert(resampler, planes, static_cast<int>(out.frameCapacity()),
                                const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got <= 0) return false;
    out.setFrameLength(static_cast<std::uint32_t>(got));
    return true;
}

}  // namespace

MirrorPCMBufferPtr MirrorAudioDecoder::decode(ByteView payload) {
    if (!converter_ || !inputFormat_ || payload.empty()) return nullptr;
    if (payload.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return nullptr;
    if (!reusable_ || reusable_->maximumPacketSize < payload.size() || reusable_->format != inputFormat_) {
        auto buffer = std::make_unique<MirrorCompressedBuffer>();
        buffer->format = inputFormat_;
        buffer->maximumPacketSize = std::max(payload.size(), minimumPacketSize);
        buffer->packet = av_packet_alloc();
        if (!buffer->packet || av_new_packet(buffer->packet, static_cast<int>(buffer->maximumPacketSize)) < 0)
            return nullptr;
        reusable_ = std::move(buffer);
    }
    AVPacket* packet = reusable_->packet;
    // The decoder may still hold a reference to the last packet's data: never write under it.
    if (!av_buffer_is_writable(packet->buf)) {
        av_packet_unref(packet);
        if (av_new_packet(packet, static_cast<int>(reusable_->maximumPacketSize)) < 0) {
            reusable_.reset();
            return nullptr;
        }
    }
    std::memcpy(packet->buf->data, payload.data(), payload.size());
    std::memset(packet->buf->data + payload.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = packet->buf->data;
    packet->size = static_cast<int>(payload.size());

    Converter& c = *converter_;
    if (avcodec_send_packet(c.context, packet) < 0) return nullptr;
    MirrorPCMBufferPtr out;
    // One packet gives one frame with these codecs; anything further that comes out belongs to the
    // same packet and is appended.
    while (avcodec_receive_frame(c.context, c.frame) >= 0) {
        const std::uint32_t needed = static_cast<std::uint32_t>(std::max(0, c.frame->nb_samples)) * 2 + 64;
        auto piece = MirrorPCMBuffer::make(48000, 2, std::max(outputCapacity, needed));
        const bool converted = convertFrame(c.frame, c.resampler, c.resamplerRate, c.resamplerFormat,
                                            c.resamplerChannels, *piece);
        av_frame_unref(c.frame);
        if (!converted) continue;
        if (!out) {
            out = piece;
            continue;
        }
        auto joined = MirrorPCMBuffer::make(48000, 2, out->frameLength() + piece->frameLength());
        for (int ch = 0; ch < 2; ++ch) {
            std::memcpy(joined->channel(ch), out->channel(ch), out->frameLength() * sizeof(float));
            std::memcpy(joined->channel(ch) + out->frameLength(), piece->channel(ch), piece->frameLength() * sizeof(float));
        }
        joined->setFrameLength(out->frameLength() + piece->frameLength());
        out = joined;
    }
    if (!out || out->frameLength() == 0) return nullptr;
    return out;
}

bool mirrorAudioRoundTripSelfTest() {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) return false;
    AVCodecContext* context = avcodec_alloc_context3(encoder);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<Bytes> packets;
    bool ok = context && frame && packet;
    if (ok) {
        context->sample_rate = 48000;
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&context->ch_layout, 2);
        ok = avcodec_open2(context, encoder, nullptr) >= 0;
    }
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) >= 0) {
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    if (ok) {
        const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
        constexpr int total = 48000;
        for (int start = 0; ok && start < total; start += frameSize) {
            frame->nb_samples = std::min(frameSize, total - start);
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = 48000;
            av_channel_layout_default(&frame->ch_layout, 2);
            ok = av_frame_get_buffer(frame, 0) >= 0;
            if (!ok) break;
            for (int i = 0; i < frame->nb_samples; ++i) {
                const float s = 0.5f * std::sin(static_cast<float>(start + i) * 2.0f * static_cast<float>(M_PI) * 440.0f / 48000.0f);
                reinterpret_cast<float*>(frame->data[0])[i] = s;
                reinterpret_cast<float*>(frame->data[1])[i] = s;
            }
            frame->pts = start;
            ok = avcodec_send_frame(context, frame) >= 0;
            av_frame_unref(frame);
            drain();
        }
        if (ok) {
            avcodec_send_frame(context, nullptr);
            drain();
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (!ok || packets.size() <= 20) return false;

    MirrorAudioDecoder decoder;
    const Bytes config{0x11, 0x90};
    decoder.configure(MirrorAudioWire::aac, config);
    double frames = 0;
    float energy = 0;
    for (const auto& bytes : packets) {
        auto pcm = decoder.decode(bytes);
        if (!pcm) continue;
        frames += pcm->frameLength();
        const float* s = pcm->channel(0);
        for (std::uint32_t i = 0; i < pcm->frameLength(); ++i) energy += s[i] * s[i];
    }
    const double rms = frames > 0 ? std::sqrt(static_cast<double>(energy) / frames) : 0;
    return frames > 40000 && rms > 0.25 && rms < 0.45;
}

}  // namespace tandril::mirror

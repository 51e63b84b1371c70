#pragma once
#include <cstdint>
#include <memory>

#include "mirror/media/MirrorPCMBuffer.h"
#include "platform/common/Bytes.h"

namespace tandril::mirror {

// The description of the phone's packets made from a codec-config frame. Compared by identity: a
// new config frame makes a new one even with equal content.
struct MirrorAudioInputFormat {
    std::uint8_t codec = 0;        // 1 Opus, 2 AAC
    double sampleRate = 48000;
    std::uint32_t formatID = 0;    // 'aac ' or 'opus'
    std::uint32_t formatFlags = 0; // 2 (AAC LC) for AAC
    std::uint32_t framesPerPacket = 0;
    std::uint32_t channelsPerFrame = 2;
    Bytes magicCookie;             // AAC: the ES descriptor around the config; Opus: the config itself
    Bytes codecConfig;             // the config payload as it came
};

// One packet of compressed input kept from one media frame to the next.
struct MirrorCompressedBuffer;

// The decoding half of the audio player: libavcodec's "aac" and "opus" decoders, with the
// AudioSpecificConfig (AAC) or the phone's stream header (Opus) as extradata, and conversion to
// 32-bit float, 48 kHz, stereo, non-interleaved. Used on one thread at a time.
class MirrorAudioDecoder {
public:
    static constexpr std::size_t minimumPacketSize = 1536;
    static constexpr std::uint32_t outputCapacity = 2048;

    MirrorAudioDecoder();
    ~MirrorAudioDecoder();
    MirrorAudioDecoder(const MirrorAudioDecoder&) = delete;
    MirrorAudioDecoder& operator=(const MirrorAudioDecoder&) = delete;

    // A codec-config frame for `codec`; codecs other than 1 and 2 are ignored.
    void configure(std::uint8_t codec, ByteView payload);
    // One media frame's packet; none when there is no decoder, the payload is empty, or it does not
    // decode to any samples.
    MirrorPCMBufferPtr decode(ByteView payload);
    // Forgets decoder, input format and kept input buffer.
    void reset();

    const std::shared_ptr<const MirrorAudioInputFormat>& inputFormat() const { return inputFormat_; }
    bool hasConverter() const;
    // The kept input buffer's room in bytes (0 when none), and the format it was made for.
    std::size_t reusableMaximumPacketSize() const;
    const MirrorAudioInputFormat* reusableFormat() const;

private:
    struct Converter;
    std::shared_ptr<const MirrorAudioInputFormat> inputFormat_;
    std::unique_ptr<Converter> converter_;
    std::unique_ptr<MirrorCompressedBuffer> reusable_;
};

// Encodes one second of a 440 Hz tone with libavcodec's AAC encoder and decodes it back through
// MirrorAudioDecoder with the config 11 90; true when more than 20 packets came out and the decoded
// level is right.
bool mirrorAudioRoundTripSelfTest();

}  // namespace tandril::mirror

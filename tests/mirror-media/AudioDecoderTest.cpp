#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "mirror/media/MirrorAudioDecoder.h"
#include "mirror/media/MirrorAudioPlayer.h"
#include "mirror/media/MirrorAudioWire.h"
#include "support/media/MediaEncoders.h"

using namespace tandril;
using namespace tandril::mirror;
namespace media = tandril::testing::media;

namespace audio_decoder_test {

std::mutex logMutex;
std::vector<std::string> logLines;
void captureLog(LogLevel, std::string_view, std::string_view, std::string_view message) {
    std::lock_guard lock(logMutex);
    logLines.emplace_back(message);
}

double rmsOf(const MirrorPCMBuffer& b, int channel) {
    double sum = 0;
    for (std::uint32_t i = 0; i < b.frameLength(); ++i) sum += double(b.channel(channel)[i]) * b.channel(channel)[i];
    return b.frameLength() ? std::sqrt(sum / b.frameLength()) : 0;
}

struct Decoded {
    std::size_t buffers = 0;
    std::uint64_t frames = 0;
    double lastRms = 0;
};
Decoded decodeAll(MirrorAudioDecoder& decoder, const std::vector<Bytes>& packets) {
    Decoded d;
    for (const auto& p : packets) {
        auto pcm = decoder.decode(p);
        if (!pcm) continue;
        ++d.buffers;
        d.frames += pcm->frameLength();
        EXPECT_EQ(pcm->channelCount(), 2);
        EXPECT_EQ(pcm->sampleRate(), 48000);
        if (d.buffers == 20) d.lastRms = rmsOf(*pcm, 1);  // well inside the tone
    }
    return d;
}

}  // namespace audio_decoder_test
using namespace audio_decoder_test;

TEST(AudioDecoder, DecodesRealAacAndOpusToStereoAt48k) {
    struct Case {
        const char* name;
        std::uint8_t codec;
        media::EncodedAudio audio;
        std::uint32_t framesPerPacket;
    };
    const Case cases[] = {
        {"aac stereo", MirrorAudioWire::aac, media::encodeAAC(1.0), 1024},
        {"aac mono", MirrorAudioWire::aac, media::encodeAAC(1.0, 440, 0.5f, 1), 1024},
        {"opus stereo", MirrorAudioWire::opus, media::encodeOpus(1.0), 960},
        {"opus mono", MirrorAudioWire::opus, media::encodeOpus(1.0, 440, 0.5f, 1), 960},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MirrorAudioDecoder decoder;
        decoder.configure(c.codec, c.audio.config);
        ASSERT_TRUE(decoder.hasConverter());
        const auto d = decodeAll(decoder, c.audio.packets);
        EXPECT_GE(d.buffers, c.audio.packets.size() - 2);
        EXPECT_GE(d.frames, 44000u);
        EXPECT_NEAR(d.lastRms, 0.354, 0.06) << "the tone's level comes through on both channels";
    }
}

TEST(AudioDecoder, OpusWithoutAStreamHeaderDecodesAsStereo) {
    const auto audio = media::encodeOpus(0.5);
    MirrorAudioDecoder decoder;
    decoder.configure(MirrorAudioWire::opus, Bytes{});
    ASSERT_TRUE(decoder.hasConverter());
    EXPECT_GE(decodeAll(decoder, audio.packets).frames, 20000u);
}

TEST(AudioDecoder, ResamplesOtherRatesTo48k) {
    const auto audio = media::encodeAAC(1.0, 440, 0.5f, 2, 44100);
    MirrorAudioDecoder decoder;
    decoder.configure(MirrorAudioWire::aac, audio.config);
    const auto d = decodeAll(decoder, audio.packets);
    EXPECT_NEAR(static_cast<double>(d.frames), 48000, 2500);
}

TEST(AudioDecoder, InputFormatAndCookie) {
    MirrorAudioDecoder decoder;
    decoder.configure(0, Bytes{0x11, 0x90});
    EXPECT_EQ(decoder.inputFormat(), nullptr) << "no codec: the config is ignored";
    decoder.configure(MirrorAudioWire::aac, Bytes{0x11, 0x90});
    ASSERT_TRUE(decoder.inputFormat());
    EXPECT_EQ(decoder.inputFormat()->magicCookie, MirrorAudioWire::esds(Bytes{0x11, 0x90}));
    EXPECT_EQ(decoder.inputFormat()->magicCookie.size(), 27u);
    EXPECT_EQ(decoder.inputFormat()->framesPerPacket, 1024u);
    EXPECT_EQ(decoder.inputFormat()->formatID, fourCharCode("aac "));

    const auto opus = media::encodeOpus(0.1);
    decoder.configure(MirrorAudioWire::opus, opus.config);
    EXPECT_EQ(decoder.inputFormat()->magicCookie, opus.config);
    EXPECT_EQ(decoder.inputFormat()->framesPerPacket, 960u);
}

TEST(AudioDecoder, KeepsOneInputBufferWhileFramesFit) {
    MirrorAudioDecoder decoder;
    EXPECT_EQ(decoder.decode(Bytes(300, 1)), nullptr) << "no decoder yet";
    decoder.configure(MirrorAudioWire::aac, Bytes{0x11, 0x90});
    EXPECT_EQ(decoder.decode(Bytes{}), nullptr);
    EXPECT_EQ(decoder.reusableMaximumPacketSize(), 0u) << "an empty payload leaves the buffer alone";
    decoder.decode(Bytes(300, 1));
    EXPECT_EQ(decoder.reusableMaximumPacketSize(), 1536u);
    decoder.decode(Bytes(2000, 1));
    EXPECT_EQ(decoder.reusableMaximumPacketSize(), 2000u);
    decoder.decode(Bytes(1000, 1));
    EXPECT_EQ(decoder.reusableMaximumPacketSize(), 2000u);
    const auto* before = decoder.inputFormat().get();
    EXPECT_EQ(decoder.reusableFormat(), before);
    decoder.configure(MirrorAudioWire::aac, Bytes{0x11, 0x90});
    decoder.decode(Bytes(100, 1));
    EXPECT_EQ(decoder.reusableFormat(), decoder.inputFormat().get()) << "a new config gives a new buffer";
    EXPECT_EQ(decoder.reusableMaximumPacketSize(), 1536u);
}

TEST(AudioDecoder, DamagedPacketsYieldNothingAndDecodingGoesOn) {
    const auto audio = media::encodeAAC(0.5);
    MirrorAudioDecoder decoder;
    decoder.configure(MirrorAudioWire::aac, audio.config);
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        Bytes junk(1 + random() % 3000);
        for (auto& b : junk) b = static_cast<std::uint8_t>(random());
        decoder.decode(junk);
        const auto& real = audio.packets[static_cast<std::size_t>(i) % audio.packets.size()];
        decoder.decode(Bytes(real.begin(), real.begin() + static_cast<long>(real.size() / 2)));
    }
    // The decoder may need a packet or two to settle after garbage.
    const auto d = decodeAll(decoder, audio.packets);
    EXPECT_GE(d.buffers, audio.packets.size() - 3);
    EXPECT_NEAR(d.lastRms, 0.354, 0.06);
}

TEST(AudioDecoder, AConfigThatDoesNotParseLeavesNoDecoderAndLogsIt) {
    {
        std::lock_guard lock(logMutex);
        logLines.clear();
    }
    setLogSink(captureLog);
    MirrorAudioDecoder decoder;
    decoder.configure(MirrorAudioWire::opus, Bytes{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 9});
    setLogSink(nullptr);
    EXPECT_FALSE(decoder.hasConverter());
    EXPECT_EQ(decoder.decode(Bytes(50, 1)), nullptr);
    std::lock_guard lock(logMutex);
    EXPECT_EQ(logLines, (std::vector<std::string>{"Mirror audio decoder unavailable codec=1"}));
}

TEST(AudioDecoder, RoundTripSelfTestPasses) { EXPECT_TRUE(MirrorAudioPlayer::roundTripSelfTest()); }

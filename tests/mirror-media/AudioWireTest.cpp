#include <gtest/gtest.h>

#include "mirror/media/MirrorAudioWire.h"

using namespace tandril;
using namespace tandril::mirror;
namespace wire = tandril::mirror::MirrorAudioWire;

TEST(AudioWire, Offers) {
    EXPECT_EQ(wire::parseOffer(Bytes{0x7A, 1, 3, 2, 0, 0, 0xBB, 0x80}), (wire::Offer{3, 2, 48000}));
    const Bytes refused[] = {
        {0x7A, 1, 0, 2, 0, 0, 0xBB, 0x80},    {0x7A, 2, 3, 2, 0, 0, 0xBB, 0x80}, {0x7A, 1, 3, 3, 0, 0, 0xBB, 0x80},
        {0x7A, 1, 3, 2, 0, 0, 0, 1},          {0x7A, 1, 3},                      {0x7A, 1, 3, 2, 0, 1, 0x77, 0x01},
        {0x7A, 1, 3, 2, 0, 0, 0xBB, 0x80, 0}, {0x79, 1, 3, 2, 0, 0, 0xBB, 0x80}, {0x7A, 1, 4, 2, 0, 0, 0xBB, 0x80},
        {0x7A, 2, 1, 0},
    };
    for (const auto& p : refused) EXPECT_EQ(wire::parseOffer(p), std::nullopt) << toHex(p);
    EXPECT_EQ(wire::parseOffer(Bytes{0x7A, 1, 1, 1, 0, 0, 0x1F, 0x40})->sampleRate, 8000);
    EXPECT_EQ(wire::parseOffer(Bytes{0x7A, 1, 2, 1, 0, 1, 0x77, 0x00})->sampleRate, 96000);
}

TEST(AudioWire, Frames) {
    auto config = wire::parseFrame(Bytes{0x79, 1, 1, 0, 0, 0, 0, 0x49, 0x96, 0x02, 0xD2, 9, 8});
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->config);
    EXPECT_EQ(config->ptsUs, 1234567890);
    EXPECT_EQ(config->payload, (Bytes{9, 8}));

    auto empty = wire::parseFrame(Bytes{0x79, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->config);
    EXPECT_TRUE(empty->payload.empty());

    auto negative = wire::parseFrame(Bytes{0x79, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 1});
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->ptsUs, -2);

    for (const Bytes& p : {Bytes{0x79, 1, 2, 0, 0, 0, 0, 0, 0, 0, 1}, Bytes{0x79, 1, 0}, Bytes{0x79, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                           Bytes{0x7A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, Bytes{}}) {
        EXPECT_EQ(wire::parseFrame(p), std::nullopt) << toHex(p);
    }
}

TEST(AudioWire, SoundStates) {
    EXPECT_EQ(wire::parseSoundState(Bytes{0x7A, 2, 1, 0}), true);
    EXPECT_EQ(wire::parseSoundState(Bytes{0x7A, 2, 0, 0}), false);
    for (const Bytes& p : {Bytes{0x7A, 2, 2, 0}, Bytes{0x7A, 2, 1, 1}, Bytes{0x7A, 1, 1, 0}, Bytes{0x7A, 2, 1},
                           Bytes{0x7A, 1, 3, 2, 0, 0, 0xBB, 0x80}}) {
        EXPECT_EQ(wire::parseSoundState(p), std::nullopt) << toHex(p);
    }
}

TEST(AudioWire, BuildersAndCodecChoice) {
    EXPECT_EQ(wire::controlBytes(true, 2), (Bytes{0x7B, 1, 1, 2}));
    EXPECT_EQ(wire::controlBytes(false, 2), (Bytes{0x7B, 1, 0, 0}));
    EXPECT_EQ(wire::choiceBytes(true), (Bytes{0x7B, 2, 1, 0}));
    EXPECT_EQ(wire::choiceBytes(false), (Bytes{0x7B, 2, 0, 0}));
    EXPECT_EQ(wire::pauseMediaBytes(), (Bytes{0x7B, 3, 0, 0}));

    struct Case {
        std::uint8_t codecs;
        bool allowOpus;
        std::optional<std::uint8_t> expected;
    };
    for (const Case& c : {Case{3, false, 2}, Case{3, true, 1}, Case{1, false, std::nullopt}, Case{1, true, 1},
                          Case{2, true, 2}}) {
        EXPECT_EQ(wire::choose({c.codecs, 2, 48000}, c.allowOpus), c.expected)
            << int(c.codecs) << " " << c.allowOpus;
    }
}

TEST(AudioWire, EsdsWrapsTheConfigWithMinimalLengths) {
    // ES 03 19, id and flags; decoder config 04 11 40 15, buffer size, maximum and average rate;
    // specific info 05 02 11 90; SL 06 01 02.
    EXPECT_EQ(toHex(wire::esds(Bytes{0x11, 0x90})),
              "031900000004114015" "000000" "0001f400" "0001f400" "05021190" "060102");
    const Bytes empty = wire::esds(Bytes{});
    EXPECT_EQ(empty[20], 0x05);
    EXPECT_EQ(empty[21], 0x00);

    const Bytes big = wire::esds(Bytes(200, 0xAB));
    // Lengths: specific 200 (81 48), decoder config 216 (81 58), outer 225 (81 61).
    EXPECT_EQ(big[0], 0x03);
    EXPECT_EQ(big[1], 0x81);
    EXPECT_EQ(big[2], 0x61);
    EXPECT_EQ(big[6], 0x04);
    EXPECT_EQ(big[7], 0x81);
    EXPECT_EQ(big[8], 0x58);
    EXPECT_EQ(big[22], 0x05);
    EXPECT_EQ(big[23], 0x81);
    EXPECT_EQ(big[24], 0x48);
    EXPECT_EQ(big.size(), 228u);
    EXPECT_EQ((Bytes(big.end() - 3, big.end())), (Bytes{6, 1, 2}));
}

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "extend/helper/H264ParameterSets.h"
#include "platform/media/AnnexB.h"
#include "support/media/MediaEncoders.h"

namespace tandril::extend {
namespace {

using PS = H264ParameterSets;

std::string ue(std::uint32_t v) {
    const std::uint64_t c = std::uint64_t{v} + 1;
    std::string bits;
    for (std::uint64_t x = c; x; x >>= 1) bits.insert(bits.begin(), (x & 1) ? '1' : '0');
    return std::string(bits.size() - 1, '0') + bits;
}

std::string bitsOf(std::uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
}

// A NAL unit from a bit string: header byte 0x67, the bits, the stop bit and zero padding.
Bytes nal(const std::string& bits) {
    std::string all = bits + "1";
    while (all.size() % 8) all += '0';
    Bytes rbsp;
    for (std::size_t i = 0; i < all.size(); i += 8) rbsp.push_back(static_cast<std::uint8_t>(std::stoi(all.substr(i, 8), nullptr, 2)));
    std::array<std::uint8_t, 600> escaped{};
    const std::size_t n = PS::escape(rbsp, escaped.data(), escaped.size());
    Bytes out;
    out.reserve(1 + n);
    out.push_back(0x67);
    out.insert(out.end(), escaped.begin(), escaped.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// Baseline, level 3.0, 320x240, picture order type 2, with `refs` references; the VUI flag last.
std::string baselineHead(std::uint32_t refs) {
    return bitsOf(66, 8) + bitsOf(0, 8) + bitsOf(30, 8) + ue(0) + ue(0) + ue(2) + ue(refs) + "0" + ue(19) + ue(14) + "1" +
           "1" + "0";
}

Bytes rewrite(const Bytes& sps, std::uint32_t refs) {
    std::array<std::uint8_t, 600> out{};
    const std::size_t n = PS::lowLatency(sps, out.data(), out.size(), refs);
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(H264ParameterSets, WithoutVUIGainsExactlyTheRestriction) {
    const Bytes sps = nal(baselineHead(3) + "0");
    EXPECT_FALSE(PS::isLowLatency(sps));
    const std::string restriction = "1" + std::string(8, '0') + "1" + "1" + ue(2) + ue(1) + ue(16) + ue(16);
    EXPECT_EQ(rewrite(sps, 1), nal(baselineHead(1) + restriction + ue(0) + ue(1)));
    for (std::uint32_t refs : {1u, 2u}) {
        const Bytes low = rewrite(sps, refs);
        const auto i = PS::inspect(low);
        EXPECT_TRUE(i.ok && i.hasVUI && i.hasBitstreamRestriction) << refs;
        EXPECT_EQ(i.maxNumRefFrames, refs);
        EXPECT_EQ(i.maxDecFrameBuffering, refs);
        EXPECT_TRUE(PS::isLowLatency(low)) << refs;
    }
    // 0 keeps the parsed count; a parsed 0 still buffers one frame.
    EXPECT_EQ(PS::inspect(rewrite(sps, 0)).maxNumRefFrames, 3u);
    const auto none = PS::inspect(rewrite(nal(baselineHead(0) + "0"), 0));
    EXPECT_EQ(none.maxNumRefFrames, 0u);
    EXPECT_EQ(none.maxDecFrameBuffering, 1u);
}

TEST(H264ParameterSets, VUITimingAndOldRestrictionValuesAreKept) {
    // VUI with timing information and a restriction whose five size values must survive.
    const std::string timing = "0" + std::string("0") + "0" + "0" + "1" + bitsOf(1, 32) + bitsOf(60, 32) + "1" + "0" + "0" + "0";
    const std::string oldRestriction = "1" + std::string("0") + ue(5) + ue(7) + ue(11) + ue(13) + ue(2) + ue(4);
    const Bytes sps = nal(baselineHead(2) + "1" + timing + oldRestriction);
    const auto before = PS::inspect(sps);
    ASSERT_TRUE(before.ok);
    EXPECT_EQ(before.maxNumReorderFrames, 2u);
    const std::string kept = "1" + std::string("0") + ue(5) + ue(7) + ue(11) + ue(13);
    EXPECT_EQ(rewrite(sps, 1), nal(baselineHead(1) + "1" + timing + kept + ue(0) + ue(1)));
}

TEST(H264ParameterSets, HRDParametersOfUpTo32BuffersAreReadThroughAndKept) {
    // A VUI with NAL HRD parameters of `buffers` coded picture buffers, no timing and no restriction.
    const auto vuiWithHrd = [](std::uint32_t buffers) {
        std::string hrd = ue(buffers - 1) + bitsOf(4, 4) + bitsOf(6, 4);
        for (std::uint32_t i = 0; i < buffers; ++i) hrd += ue(i) + ue(2 * i) + "1";
        hrd += bitsOf(23, 5) + bitsOf(23, 5) + bitsOf(23, 5) + bitsOf(24, 5);
        return std::string("00000") + "1" + hrd + "0" + "0" + "0";
    };
    const std::string restriction = "1" + std::string("1") + ue(2) + ue(1) + ue(16) + ue(16);
    for (std::uint32_t buffers : {1u, 32u}) {
        const Bytes sps = nal(baselineHead(2) + "1" + vuiWithHrd(buffers) + "0");
        EXPECT_TRUE(PS::inspect(sps).ok) << buffers;
        EXPECT_EQ(rewrite(sps, 1), nal(baselineHead(1) + "1" + vuiWithHrd(buffers) + restriction + ue(0) + ue(1))) << buffers;
    }
    const Bytes tooMany = nal(baselineHead(2) + "1" + vuiWithHrd(33) + "0");
    EXPECT_FALSE(PS::inspect(tooMany).ok);
    EXPECT_TRUE(rewrite(tooMany, 1).empty());
}

TEST(H264ParameterSets, EncoderOutputBecomesLowLatency) {
    for (const char* profile : {"baseline", "high"}) {
        testing::media::H264Options options;
        options.frames = 1;
        options.profile = profile;
        Bytes sps;
        for (const auto& unit : splitAnnexB(testing::media::encodeH264(options).at(0).annexB))
            if ((unit.at(0) & 0x1F) == 7) sps = unit;
        ASSERT_FALSE(sps.empty()) << profile;
        ASSERT_TRUE(PS::inspect(sps).ok) << profile;
        const Bytes low = rewrite(sps, 1);
        ASSERT_FALSE(low.empty()) << profile;
        EXPECT_TRUE(PS::isLowLatency(low)) << profile;
        // A rewrite of the rewrite changes nothing more.
        EXPECT_EQ(rewrite(low, 1), low) << profile;
    }
}

TEST(H264ParameterSets, HighProfileScalingListsAreReadThrough) {
    // High profile, 4:2:0, a scaling matrix with the first list present (16 deltas of +1, the
    // codes "010") and the rest absent.
    std::string lists = "1";
    for (int i = 0; i < 16; ++i) lists += "010";
    lists += std::string(7, '0');
    const std::string head = bitsOf(100, 8) + bitsOf(0, 8) + bitsOf(31, 8) + ue(0) + ue(1) + ue(0) + ue(0) + "0" + "1" + lists +
                             ue(0) + ue(2) + ue(1) + "0" + ue(19) + ue(14) + "1" + "1" + "0" + "0";
    const auto i = PS::inspect(nal(head));
    EXPECT_TRUE(i.ok);
    EXPECT_EQ(i.maxNumRefFrames, 1u);

    // 4:4:4 has twelve lists: here only the last, of 64 unchanged scales, is present.
    const std::string twelve = "1" + std::string(11, '0') + "1" + std::string(64, '1');
    const std::string full = bitsOf(244, 8) + bitsOf(0, 8) + bitsOf(31, 8) + ue(0) + ue(3) + "0" + ue(0) + ue(0) + "0" +
                             twelve + ue(0) + ue(2) + ue(3) + "0" + ue(19) + ue(14) + "1" + "1" + "0" + "0";
    const auto j = PS::inspect(nal(full));
    EXPECT_TRUE(j.ok);
    EXPECT_EQ(j.maxNumRefFrames, 3u);
}

TEST(H264ParameterSets, PictureOrderCyclesAndVUIDescriptionsAreReadThrough) {
    // Picture order type 1 with a cycle of `cycle` offsets, and 2 references after it.
    const auto orderType1 = [](std::uint32_t cycle, std::uint32_t refs) {
        std::string head = bitsOf(66, 8) + bitsOf(0, 8) + bitsOf(30, 8) + ue(0) + ue(0) + ue(1) + "0" + ue(1) + ue(2) + ue(cycle);
        for (std::uint32_t i = 0; i < cycle; ++i) head += ue(3);
        return head + ue(refs) + "0" + ue(19) + ue(14) + "1" + "1" + "0";
    };
    for (std::uint32_t cycle : {1u, 255u}) {
        const Bytes sps = nal(orderType1(cycle, 2) + "0");
        const auto i = PS::inspect(sps);
        EXPECT_TRUE(i.ok) << cycle;
        EXPECT_EQ(i.maxNumRefFrames, 2u) << cycle;
        const Bytes low = rewrite(sps, 1);
        EXPECT_EQ(PS::inspect(low).maxNumRefFrames, 1u) << cycle;
        EXPECT_TRUE(PS::isLowLatency(low)) << cycle;
    }
    EXPECT_FALSE(PS::inspect(nal(orderType1(256, 2) + "0")).ok);
    EXPECT_TRUE(rewrite(nal(orderType1(256, 2) + "0"), 1).empty());

    // VUIs that open with a sample aspect ratio (an extended one carries its own two sizes), the
    // overscan flags and a video signal type with and without its colour description: each is kept
    // as it was, and the restriction follows it.
    const std::string rest = "0" + std::string("0") + "0" + "0" + "0";  // no chroma location, timing, HRD, picture structure
    const std::vector<std::string> vuis{
        "1" + bitsOf(255, 8) + bitsOf(4, 16) + bitsOf(3, 16) + "0" + "0" + rest,
        "1" + bitsOf(1, 8) + "0" + "0" + rest,
        "0" + std::string("1") + "1" + "1" + bitsOf(5, 3) + "0" + "1" + bitsOf(0x010106, 24) + rest,
        "0" + std::string("1") + "0" + "1" + bitsOf(5, 3) + "1" + "0" + "1" + ue(1) + ue(1) + "0" + "0" + "0" + "0",
    };
    const std::string restriction = "1" + std::string("1") + ue(2) + ue(1) + ue(16) + ue(16);
    for (const auto& vui : vuis) {
        const Bytes sps = nal(baselineHead(2) + "1" + vui + "0");
        const auto i = PS::inspect(sps);
        EXPECT_TRUE(i.ok && i.hasVUI && !i.hasBitstreamRestriction) << vui;
        EXPECT_EQ(rewrite(sps, 1), nal(baselineHead(1) + "1" + vui + restriction + ue(0) + ue(1))) << vui;
    }
}

TEST(H264ParameterSets, EmulationPreventionAndRefusals) {
    std::array<std::uint8_t, 16> out{};
    const Bytes escaped{0x00, 0x00, 0x03, 0x00, 0x05};
    ASSERT_EQ(PS::unescape(escaped, out.data()), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 5}));
    out.fill(0);
    const Bytes plain{0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(PS::escape(plain, out.data(), out.size()), 8u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0, 0, 3, 1, 0, 0, 3, 0}));
    EXPECT_EQ(PS::escape(plain, out.data(), 7), 0u);

    Bytes pps = nal(baselineHead(1) + "0");
    pps[0] = 0x68;
    Bytes big = nal(baselineHead(1) + "0");
    big.resize(513, 0x55);
    Bytes big512 = nal(baselineHead(1) + "0");
    big512.resize(512, 0x55);
    for (const Bytes& bad : {pps, Bytes{0x67, 66, 0, 30}, big}) {
        EXPECT_FALSE(PS::inspect(bad).ok) << bad.size();
        EXPECT_TRUE(rewrite(bad, 1).empty()) << bad.size();
    }
    EXPECT_TRUE(PS::inspect(big512).ok);  // trailing bytes after the fields are not read
    // Unknown profile, and picture order type 3.
    EXPECT_FALSE(PS::inspect(nal(bitsOf(99, 8) + baselineHead(1).substr(8) + "0")).ok);
    EXPECT_FALSE(PS::inspect(nal(bitsOf(66, 8) + bitsOf(0, 8) + bitsOf(30, 8) + ue(0) + ue(0) + ue(3) + ue(1))).ok);
    // Too small an output buffer.
    std::array<std::uint8_t, 4> tiny{};
    EXPECT_EQ(PS::lowLatency(nal(baselineHead(1) + "0"), tiny.data(), tiny.size(), 1), 0u);
}

}  // namespace
}  // namespace tandril::extend

#include <gtest/gtest.h>

#include <vector>

#include "extend/helper/Nv12Conversion.h"

namespace tandril::extend {
namespace {

struct Yuv {
    int y, u, v;
};

TEST(Nv12Conversion, VideoRangeColoursOfSolidPictures) {
    // BT.601 video range, as libswscale gives them.
    const struct {
        std::uint8_t b, g, r;
        Yuv want;
    } cases[] = {{0, 0, 0, {16, 128, 128}},     {255, 255, 255, {235, 128, 128}}, {0, 0, 255, {82, 90, 240}},
                 {0, 255, 0, {145, 54, 34}},    {255, 0, 0, {41, 240, 110}},      {128, 128, 128, {126, 128, 128}}};
    SliceWorkers one(1);
    for (const auto& c : cases) {
        constexpr int w = 8, h = 4;
        std::vector<std::uint8_t> bgra(w * h * 4);
        for (int i = 0; i < w * h; ++i) bgra[i * 4] = c.b, bgra[i * 4 + 1] = c.g, bgra[i * 4 + 2] = c.r, bgra[i * 4 + 3] = 255;
        std::vector<std::uint8_t> luma(w * h), chroma(w * h / 2);
        bgraToNv12(one, bgra.data(), w * 4, w, h, 0, h, luma.data(), w, chroma.data(), w);
        for (int i = 0; i < w * h; ++i) EXPECT_NEAR(luma[i], c.want.y, 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        for (int i = 0; i < w * h / 2; i += 2) {
            EXPECT_NEAR(chroma[i], c.want.u, 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_NEAR(chroma[i + 1], c.want.v, 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
    }
}

TEST(Nv12Conversion, BandsOnSeveralThreadsMatchOneThreadAndStayInTheirRows) {
    // Padded rows on both sides, an odd band start, and a height the slices do not divide evenly.
    constexpr int w = 70, h = 302, stride = w * 4 + 24, lumaStride = w + 10, chromaStride = w + 6;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * h);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    auto convert = [&](int threads, int first, int end) {
        SliceWorkers workers(threads);
        std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> out{std::vector<std::uint8_t>(lumaStride * h, 7),
                                                                            std::vector<std::uint8_t>(chromaStride * h / 2, 7)};
        for (int round = 0; round < 3; ++round)
            bgraToNv12(workers, bgra.data(), stride, w, h, first, end, out.first.data(), lumaStride, out.second.data(),
                       chromaStride);
        return out;
    };
    const auto whole = convert(1, 0, h);
    EXPECT_EQ(convert(4, 0, h), whole);
    EXPECT_EQ(convert(3, 0, h), whole);

    const auto band = convert(4, 101, 233);  // widened to rows 100 to 233
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * lumaStride + x;
            EXPECT_EQ(band.first[at], y >= 100 && y < 234 ? whole.first[at] : 7) << x << "," << y;
        }
    for (int y = 0; y < h / 2; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * chromaStride;
        EXPECT_EQ(band.second[at], y >= 50 && y < 117 ? whole.second[at] : 7) << y;
        EXPECT_EQ(band.second[at + w], 7) << "the row's padding stays as it was";
    }
}

}  // namespace
}  // namespace tandril::extend

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "app/camera/receive/CameraFrameOutput.h"
#include "app/camera/receive/CameraVideoDecoder.h"
#include "app/camera/receive/MatrixTo709.h"
#include "mirror/media/H264PlaneDecoder.h"
#include "mirror/media/LibavRuntime.h"
#include "platform/media/AnnexB.h"
#include "support/media/PhoneCameraStream.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraWireError.h"

namespace tandril {
namespace {


std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "ok";
}

struct ManualHostClock {
    double seconds = 100;
    CameraVideoDecoder::Now now() {
        return [this] { return MediaTime::fromSeconds(seconds); };
    }
};

int luma(const CameraSample& sample, int x, int y) { return (*sample.pixels)[std::size_t(y) * 1280 + x]; }

// A BT.601 video-range sample (chroma centred on 0) as BT.709 video range gives it, in floating
// point and unclipped: Y'CbCr to R'G'B' by the one matrix, and that to Y'CbCr by the other.
std::array<double, 3> to709(double luma, double cb, double cr) {
    const double l = (luma - 16) / 219, pb = cb / 224, pr = cr / 224;
    const double r = l + 1.402 * pr, g = l - 0.344136 * pb - 0.714136 * pr, b = l + 1.772 * pb;
    const double l709 = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * l709, 128 + 224 * (b - l709) / 1.8556, 128 + 224 * (r - l709) / 1.5748};
}

int offBy(int got, double wanted) { return int(std::abs(got - std::clamp(std::lround(wanted), 0L, 255L))); }

TEST(CameraVideoDecoder, ConfigurationChecksTheParameterSets) {
    const auto stream = encode(1280, 720, 1, media::solidCycle());
    const Bytes big(4097, 0x67), exact = [&] {
        Bytes sps = stream.sps;
        sps.resize(4096, 0);
        return sps;
    }();
    const struct {
        const char* name;
        Bytes sps, pps;
        std::string expected;
    } cases[] = {
        {"4097-byte SPS", big, stream.pps, "H264 parameter set bounds"},
        {"empty PPS", stream.sps, {}, "H264 parameter set bounds"},
        {"swapped", stream.pps, stream.sps, "H264 parameter set bounds"},
        {"4096-byte SPS passes the bounds", exact, stream.pps, "ok"},
        {"garbage SPS", Bytes{0x67, 0xFF}, stream.pps, "H264 parameter sets"},
    };
    for (const auto& c : cases) {
        CameraVideoDecoder decoder({0, false});
        EXPECT_EQ(failure([&] { decoder.configure(c.sps, c.pps); }), c.expected) << c.name;
    }
    const auto hd = encode(1920, 1080, 1, media::solidCycle());
    CameraVideoDecoder wrongSize({0, false});
    EXPECT_EQ(failure([&] { wrongSize.configure(hd.sps, hd.pps); }), "H264 dimensions 1920x1080");

    CameraVideoDecoder decoder({0, false});
    EXPECT_EQ(failure([&] { decoder.decode(1, stream.units[0]); }), "decoder has no configuration");
    decoder.configure(stream.sps, stream.pps);
    EXPECT_EQ(failure([&] { decoder.configure(stream.sps, stream.pps); }), "decoder reconfiguration");
    EXPECT_TRUE(decoder.decode(1, stream.units[0]));  // the running session is untouched
    decoder.close();
    EXPECT_EQ(failure([&] { decoder.decode(2, stream.units[0]); }), "decoder has no configuration");
}

TEST(CameraVideoDecoder, RefusesAccessUnitsOutOfBounds) {
    const auto stream = encode(1280, 720, 1, media::solidCycle());
    CameraVideoDecoder decoder({0, false});
    decoder.configure(stream.sps, stream.pps);
    const std::vector<Bytes> tooMany(65, Bytes{0x09, 0x10});
    const std::vector<Bytes> withEmpty{Bytes{0x09, 0x10}, Bytes{}};
    const std::vector<Bytes> tooLarge{Bytes(1'100'000, 0x41), Bytes(1'000'000, 0x41)};
    for (const auto* unit : {&tooMany, &withEmpty, &tooLarge})
        EXPECT_EQ(failure([&] { decoder.decode(1, *unit); }), "decoder access unit bounds");
    EXPECT_EQ(failure([&] { decoder.decode(std::uint64_t(1) << 63, stream.units[0]); }), "decoder access unit bounds");
    // 64 units pass the bounds and reach the decoder, which finds no picture in them.
    const std::vector<Bytes> delimiters(64, Bytes{0x09, 0x10});
    EXPECT_EQ(failure([&] { decoder.decode(1, delimiters); }).rfind("H264 decode failed (submit ", 0), 0u);
}

TEST(CameraVideoDecoder, DecodesToTimedVideoRangeNv12Frames) {
    const auto stream = encode(1280, 720, 40, media::solidCycle(10));  // red, green, blue, white
    ManualHostClock host;
    CameraVideoDecoder decoder({0, false}, host.now());
    decoder.configure(stream.sps, stream.pps);
    std::vector<int> lumaOf(4);
    for (int i = 0; i < 40; ++i) {
        host.seconds = 100 + i * 0.034;
        const auto frame = decoder.decode(5'000'000 + std::uint64_t(i) * 33'333, stream.units[i]);
        ASSERT_TRUE(frame);
        EXPECT_NO_THROW(CameraSampleValidation::validate(*frame, MediaTime::fromSeconds(host.seconds)));
        EXPECT_NEAR(frame->presentationTime.seconds(), 100 + i * 0.033333, 1e-6);
        lumaOf[i / 10] = luma(*frame, 640, 360);
        EXPECT_EQ(luma(*frame, 10, 10), lumaOf[i / 10]) << i;  // one colour across the picture
    }
    // Video range, and the colours in their order of brightness: blue, red, green, white.
    EXPECT_GE(*std::min_element(lumaOf.begin(), lumaOf.end()), 16);
    EXPECT_LE(*std::max_element(lumaOf.begin(), lumaOf.end()), 235);
    EXPECT_LT(lumaOf[2], lumaOf[0]);
    EXPECT_LT(lumaOf[0], lumaOf[1]);
    EXPECT_LT(lumaOf[1], lumaOf[3]);
}

// The phone's encoder tags no matrix (so BT.601): the frames carry each colour as BT.709 video
// range gives it, copied in upright and from a scaler made once for the stream when turned.
TEST(CameraVideoDecoder, GivesBt709ColoursFromOneScalerPerStream) {
    const auto stream = encode(1280, 720, 40, media::solidCycle(10));
    const media::Rgb colours[] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 220}, {235, 235, 235}};
    for (const std::uint16_t rotation : {0, 90}) {
        SCOPED_TRACE(rotation);
        // The host clock keeps pace with the stream's, as a phone's frames arrive; a real clock
        // would run past the drift bound whenever decoding is slower than the stream.
        ManualHostClock host;
        CameraVideoDecoder decoder({rotation, false}, host.now());
        decoder.configure(stream.sps, stream.pps);
        for (int i = 0; i < 40; ++i) {
            host.seconds = 100 + i * 0.033333;
            const auto frame = decoder.decode(1 + std::uint64_t(i) * 33'333, stream.units[i]);
            ASSERT_TRUE(frame);
            if (i % 10 != 9) continue;
            const auto& c = colours[i / 10];
            const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
            const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const std::size_t chroma = std::size_t(1280) * 720 + std::size_t(180) * 1280 + 640;
            SCOPED_TRACE(i / 10);
            EXPECT_NEAR(luma(*frame, 640, 360), 16 + 219 * y, 3);
            EXPECT_NEAR((*frame->pixels)[chroma], 128 + 224 * (b - y) / 1.8556, 3);
            EXPECT_NEAR((*frame->pixels)[chroma + 1], 128 + 224 * (r - y) / 1.5748, 3);
        }
        EXPECT_EQ(decoder.geometry().scalersBuilt(), rotation == 0 ? 0 : 1);
    }
}

TEST(CameraFrameGeometry, CopiesAFrameSizedPictureToTheScalersBytes) {
    // Colour noise that reaches both ends of every sample's range, so that clamping shows.
    const auto stream = encode(1280, 720, 1, [](int, int x, int y) {
        const auto hash = (std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u) * 2654435761u;
        return media::Rgb{static_cast<std::uint8_t>(hash >> 24), static_cast<std::uint8_t>(hash >> 16),
                          static_cast<std::uint8_t>(hash >> 8)};
    });
    const auto* av = mirror::libavRuntime();
    ASSERT_TRUE(av);
    auto decoder = mirror::H264PlaneDecoder::open(*mirror::makeMirrorVideoFormat(stream.sps, stream.pps).format);
    ASSERT_TRUE(decoder);
    const auto decoded = decoder->decode(avccUnit(stream.units[0]), 0);
    ASSERT_TRUE(decoded.picture);
    const struct {
        const char* name;
        AVColorSpace matrix;
        AVColorRange range;
        std::uint16_t rotation;
        bool scaled;  // the scaler is still needed
    } cases[] = {
        {"untagged (BT.601), corrected on the way", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 0, false},
        {"BT.601 turned half a turn", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 180, false},
        {"BT.709, copied as it is", AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED, 0, false},
        {"full range", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 0, true},
        {"turned a quarter, scaled to fill", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 90, true},
    };
    for (const auto& c : cases) {
        AVFrame* picture = av->av_frame_alloc();
        ASSERT_TRUE(picture);
        picture->format = decoded.picture->format;
        picture->width = decoded.picture->width;
        picture->height = decoded.picture->height;
        for (int p = 0; p < 3; ++p) {
            picture->data[p] = decoded.picture->data[p];
            picture->linesize[p] = decoded.picture->linesize[p];
        }
        picture->colorspace = c.matrix;
        picture->color_range = c.range;
        CameraFrameGeometry direct, scaler(CameraFrameGeometry::Conversion::scaler);
        std::vector<std::uint8_t> copied(CameraContract::frameBytes, 1), scaled(CameraContract::frameBytes, 2);
        EXPECT_TRUE(direct.oriented(*picture, c.rotation, false, copied.data())) << c.name;
        EXPECT_TRUE(scaler.oriented(*picture, c.rotation, false, scaled.data())) << c.name;
        EXPECT_EQ(direct.scalersBuilt(), c.scaled ? 1 : 0) << c.name;
        const auto differ = std::mismatch(copied.begin(), copied.end(), scaled.begin());
        EXPECT_TRUE(differ.first == copied.end())
            << c.name << ": byte " << (differ.first - copied.begin()) << " is " << int(*differ.first) << ", the scaler gives "
            << int(*differ.second);
        if (c.rotation == 0 && !c.scaled) {
            // Each sample as the two matrices give it, in floating point: BT.601 Y'CbCr to R'G'B'
            // and that to BT.709, both video range, unclipped; one step off at most for rounding.
            const bool correct = c.matrix != AVCOL_SPC_BT709;
            int worst = 0;
            for (int y = 0; y < 720; ++y)
                for (int x = 0; x < 1280; ++x) {
                    const double luma = picture->data[0][y * picture->linesize[0] + x];
                    const double cb = picture->data[1][y / 2 * picture->linesize[1] + x / 2] - 128.0;
                    const double cr = picture->data[2][y / 2 * picture->linesize[2] + x / 2] - 128.0;
                    const auto wanted = correct ? to709(luma, cb, cr) : std::array<double, 3>{luma, cb + 128, cr + 128};
                    const std::size_t pair = std::size_t(1280) * 720 + std::size_t(y / 2) * 1280 + std::size_t(x / 2) * 2;
                    const int got[3] = {copied[std::size_t(y) * 1280 + x], copied[pair], copied[pair + 1]};
                    for (int k = 0; k < 3; ++k) worst = std::max(worst, offBy(got[k], wanted[k]));
                }
            EXPECT_LE(worst, 1) << c.name;
        }
        av->av_frame_free(&picture);
    }
}

// Each pass of the correction on its own, on whatever machine runs the tests, and the three in the
// turn the frame takes them: every pair and luma sample as the two matrices give it, and nothing
// past what a pass says it did touched. The rows hold both ends of each sample's range.
TEST(MatrixTo709, EveryPassGivesTheColoursOfBothMatrices) {
    const MatrixTo709 matrix;
    constexpr int pairs = 16 * 4 + 8 + 5;
    std::vector<std::uint8_t> chroma(2 * pairs), topIn(2 * pairs), bottomIn(2 * pairs);
    for (std::size_t i = 0; i < chroma.size(); ++i) {
        const auto hash = [&](std::uint32_t salt) {
            const std::uint32_t h = (std::uint32_t(i) * 2654435761u ^ salt) * 2246822519u;
            return static_cast<std::uint8_t>(i % 11 == 0 ? 0 : i % 13 == 0 ? 255 : h >> 24);
        };
        chroma[i] = hash(1), topIn[i] = hash(2), bottomIn[i] = hash(3);
    }
    using Pass = std::function<int(std::uint8_t*, std::uint8_t*, std::uint8_t*, int)>;
    const bool avx2 = __builtin_cpu_supports("avx2");
    const struct {
        const char* name;
        int given, done;  // pairs handed to the pass, and those it does
        Pass pass;
    } cases[] = {
        {"AVX2", pairs, avx2 ? 64 : 0,
         [&](std::uint8_t* pair, std::uint8_t* top, std::uint8_t* bottom, int n) {
             return matrix.widest(pair, topIn.data(), bottomIn.data(), top, bottom, n);
         }},
        {"SSE2", pairs, 72,
         [&](std::uint8_t* pair, std::uint8_t* top, std::uint8_t* bottom, int n) {
             return matrix.wide(pair, topIn.data(), bottomIn.data(), top, bottom, n);
         }},
        {"one pair at a time", pairs, pairs,
         [&](std::uint8_t* pair, std::uint8_t* top, std::uint8_t* bottom, int n) {
             matrix.narrow(pair, topIn.data(), bottomIn.data(), top, bottom, n);
             return n;
         }},
        {"all in turn", pairs, pairs,
         [&](std::uint8_t* pair, std::uint8_t* top, std::uint8_t* bottom, int n) {
             matrix.rows(pair, topIn.data(), bottomIn.data(), top, bottom, n);
             return n;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> pair = chroma, top(2 * pairs, 7), bottom(2 * pairs, 7);
        ASSERT_EQ(c.pass(pair.data(), top.data(), bottom.data(), c.given), c.done);
        int wrong = 0;
        std::string first;
        const auto check = [&](bool right, const std::string& what, int got) {
            if (right) return;
            if (wrong++ == 0) first = what + " is " + std::to_string(got);
        };
        for (int i = 0; i < pairs; ++i) {
            const double cb = chroma[2 * i] - 128.0, cr = chroma[2 * i + 1] - 128.0;
            const auto wanted = to709(0, cb, cr);
            for (int k = 0; k < 2; ++k) {
                const std::size_t at = std::size_t(2 * i + k);
                const std::string where = " of pair " + std::to_string(i);
                if (i >= c.done) {
                    check(pair[at] == chroma[at], (k ? "Cr" : "Cb") + where + ", not the pass's to change,", pair[at]);
                    check(top[at] == 7 && bottom[at] == 7, "luma" + where + ", not the pass's to write,", top[at]);
                    continue;
                }
                check(offBy(pair[at], wanted[1 + k]) <= 1, (k ? "Cr" : "Cb") + where, pair[at]);
                check(offBy(top[at], to709(topIn[at], cb, cr)[0]) <= 1, "top luma" + where, top[at]);
                check(offBy(bottom[at], to709(bottomIn[at], cb, cr)[0]) <= 1, "bottom luma" + where, bottom[at]);
            }
        }
        EXPECT_EQ(wrong, 0) << "samples off by more than one step; the first: " << first;
    }
    if (!avx2) std::cout << "[ NOTE     ] this processor has no AVX2: its pass did nothing, as it must\n";
}

TEST(CameraVideoDecoder, TurnsThePictureClockwiseAndNeverMirrors) {
    // Upper half bright, lower half dark; left quarter bright in the second stream.
    const auto topBright = encode(1280, 720, 1, [](int, int, int y) {
        return y < 360 ? media::Rgb{255, 255, 255} : media::Rgb{0, 0, 0};
    });
    const auto leftBright = encode(1280, 720, 1, [](int, int x, int) {
        return x < 320 ? media::Rgb{255, 255, 255} : media::Rgb{0, 0, 0};
    });
    const auto decoded = [](const PhoneStream& stream, CameraOrientation orientation) {
        CameraVideoDecoder decoder(orientation);
        decoder.configure(stream.sps, stream.pps);
        return *decoder.decode(1, stream.units[0]);
    };
    const auto upright = decoded(topBright, {0, false});
    EXPECT_GT(luma(upright, 640, 100), 200);
    EXPECT_LT(luma(upright, 640, 620), 40);
    // Turned clockwise the top goes right; the 720-wide picture is scaled to fill 1280 and cut.
    const auto turned = decoded(topBright, {90, false});
    EXPECT_LT(luma(turned, 100, 360), 40);
    EXPECT_GT(luma(turned, 1180, 360), 200);
    const auto upsideDown = decoded(topBright, {180, false});
    EXPECT_LT(luma(upsideDown, 640, 100), 40);
    EXPECT_GT(luma(upsideDown, 640, 620), 200);
    const auto mirrored = decoded(leftBright, {0, true});
    EXPECT_GT(luma(mirrored, 100, 360), 200);
    EXPECT_LT(luma(mirrored, 1180, 360), 40);

    CameraVideoDecoder decoder({0, false});
    EXPECT_EQ(failure([&] { decoder.setOrientation({45, false}); }), "orientation");
    EXPECT_EQ(decoder.orientation().rotation, 0);
}

TEST(CameraVideoDecoder, DropsFramesWhileTheCameraAppHoldsEveryOutputFrame) {
    const auto stream = encode(1280, 720, 75, media::solidCycle());
    std::vector<std::string> lines;
    CameraReceiverLog::record() = [&](const std::string& line) { lines.push_back(line); };
    ManualHostClock host;
    CameraVideoDecoder decoder({0, false}, host.now());
    decoder.configure(stream.sps, stream.pps);
    std::vector<CameraSample> held;
    int unit = 0;
    const auto next = [&] {
        host.seconds += 0.001;
        const std::uint64_t pts = 5'000'000 + std::uint64_t(unit) * 1000;
        return decoder.decode(pts, stream.units[unit++]);
    };
    for (int i = 0; i < 8; ++i) held.push_back(*next());
    for (int skip = 1; skip <= 60; ++skip) EXPECT_FALSE(next()) << skip;
    EXPECT_EQ(lines, (std::vector<std::string>{"output full: skipped 1 frames", "output full: skipped 30 frames",
                                               "output full: skipped 60 frames"}));
    held.pop_back();  // a frame comes back: the next one goes through, and the full spell ends
    auto back = next();
    ASSERT_TRUE(back);
    held.push_back(*back);
    host.seconds += 5;
    EXPECT_FALSE(next());  // a new spell begins here, counting on from 60
    EXPECT_EQ(decoder.skippedFrames(), 61);
    host.seconds += 2.0;
    EXPECT_EQ(failure([&] { next(); }), "camera app held all 8 frames for 2.0 s (61 skipped)");
    CameraReceiverLog::record() = nullptr;
}

}  // namespace
}  // namespace tandril

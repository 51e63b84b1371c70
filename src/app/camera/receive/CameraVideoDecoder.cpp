#include "CameraVideoDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "CameraFrameOutput.h"
#include "mirror/media/H264PlaneDecoder.h"
#include "mirror/media/LibavRuntime.h"
#include "mirror/media/MirrorVideoFormat.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraWireError.h"

namespace tandril {

std::shared_ptr<std::vector<std::uint8_t>> CameraFramePool::take() {
    for (const auto& frame : frames_)
        if (frame.use_count() == 1) return frame;
    if (frames_.size() == outputBuffers) return nullptr;
    frames_.push_back(std::make_shared<std::vector<std::uint8_t>>(CameraContract::frameBytes));
    return frames_.back();
}

CameraFrameGeometry::~CameraFrameGeometry() {
    // A scaler exists only once the runtime has loaded.
    if (scaler_) mirror::libavRuntime()->sws_freeContext(scaler_);
}

namespace {

// Turns one plane clockwise by `rotation` degrees into `out` (which gets the turned size).
void turnPlane(const std::uint8_t* in, int stride, int width, int height, std::uint16_t rotation, std::uint8_t* out) {
    const int outWidth = rotation % 180 ? height : width;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = in + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            int ox = x, oy = y;
            switch (rotation) {
            case 90: ox = height - 1 - y, oy = x; break;
            case 180: ox = width - 1 - x, oy = height - 1 - y; break;
            case 270: ox = y, oy = width - 1 - x; break;
            default: break;
            }
            out[std::ptrdiff_t(oy) * outWidth + ox] = row[x];
        }
    }
}

// BT.601 to BT.709, both video range, on 8-bit samples: swscale keeps the matrix of a YUV-to-YUV
// conversion, so the frame it made is corrected in place. The correction is linear in the chroma
// pair (Cb − 128, Cr − 128): it gives the new pair and a luma offset, the same for the four pixels
// that share the pair (both matrices weigh R, G and B to a luma of 1). Fixed point with 14 bits of
// fraction, eight pairs at a time where SSE2 is there, so that it costs a fraction of the decode.
// The same pass also reads its luma from the picture's own rows and writes the frame's, when the
// picture needs no scaling and is copied into the frame rather than scaled.
struct MatrixTo709 {
    static constexpr int bits = 14;
    static constexpr int half = 1 << (bits - 1);
    // Per unit of Cb and of Cr: the luma offset, the new Cb and the new Cr.
    std::int16_t lumaCb, lumaCr, cbCb, cbCr, crCb, crCr;

    MatrixTo709() {
        // R, G, B from 601's pb and pr, then 709's luma and colour differences of them.
        const double a = 0.7152 * -0.344136 + 0.0722 * 1.772, b = 0.2126 * 1.402 + 0.7152 * -0.714136;
        const auto fixed = [](double v) { return static_cast<std::int16_t>(std::lround(v * (1 << bits))); };
        lumaCb = fixed(219.0 / 224 * a);
        lumaCr = fixed(219.0 / 224 * b);
        cbCb = fixed((1.772 - a) / 1.8556);
        cbCr = fixed(-b / 1.8556);
        crCb = fixed(-a / 1.5748);
        crCr = fixed((1.402 - b) / 1.5748);
    }

    void apply(std::uint8_t* nv12, int width, int height) const {
        std::uint8_t* uv = nv12 + std::size_t(width) * height;
        for (int y = 0; y < height / 2; ++y) {
            std::uint8_t* top = nv12 + std::size_t(2 * y) * width;
            rows(uv + std::size_t(y) * width, top, top + width, top, top + width, width / 2);
        }
    }

    // One chroma row, corrected in place, and the two luma rows that share it, from `topIn` and
    // `bottomIn` into `top` and `bottom` (the same rows for a correction in place).
    void rows(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
              std::uint8_t* bottom, int pairs) const {
        int done = widest(pair, topIn, bottomIn, top, bottom, pairs);
        done += wide(pair + 2 * done, topIn + 2 * done, bottomIn + 2 * done, top + 2 * done, bottom + 2 * done,
                     pairs - done);
        narrow(pair + 2 * done, topIn + 2 * done, bottomIn + 2 * done, top + 2 * done, bottom + 2 * done, pairs - done);
    }

    // One pair at a time, for what the wide pass leaves; the same arithmetic.
    void narrow(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
                std::uint8_t* bottom, int pairs) const {
        for (int i = 0; i < pairs; ++i, pair += 2, topIn += 2, bottomIn += 2, top += 2, bottom += 2) {
            const int cb = pair[0] - 128, cr = pair[1] - 128;
            const int offset = (lumaCb * cb + lumaCr * cr + half) >> bits;
            pair[0] = byte(128 + ((cbCb * cb + cbCr * cr + half) >> bits));
            pair[1] = byte(128 + ((crCb * cb + crCr * cr + half) >> bits));
            top[0] = byte(topIn[0] + offset);
            top[1] = byte(topIn[1] + offset);
            bottom[0] = byte(bottomIn[0] + offset);
            bottom[1] = byte(bottomIn[1] + offset);
        }
    }
    static std::uint8_t byte(int value) { return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

#if defined(__SSE2__)
    // Eight pairs and their 32 luma samples at a time; returns how many pairs it did.
    int wide(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
             std::uint8_t* bottom, int pairs) const {
        const auto weights = [](std::int16_t cb, std::int16_t cr) { return _mm_set1_epi32(weightPair(cb, cr)); };
        const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128), round = _mm_set1_epi32(half);
        const __m128i toLuma = weights(lumaCb, lumaCr), toCb = weights(cbCb, cbCr), toCr = weights(crCb, crCr);
        const int wide = pairs / 8 * 8;
        for (int i = 0; i < wide; i += 8) {
            auto* chroma = reinterpret_cast<__m128i*>(pair + 2 * i);
            const __m128i both = _mm_loadu_si128(chroma);
            // Cb, Cr of four pairs each, centred on 0, as 16-bit lanes.
            const __m128i first = _mm_sub_epi16(_mm_unpacklo_epi8(both, zero), centre);
            const __m128i second = _mm_sub_epi16(_mm_unpackhi_epi8(both, zero), centre);
            const auto mix = [&](__m128i weight) {
                const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(first, weight), round), bits);
                const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(second, weight), round), bits);
                return _mm_packs_epi32(a, b);
            };
            const __m128i offset = mix(toLuma);
            const __m128i cb = _mm_packus_epi16(_mm_add_epi16(mix(toCb), centre), zero);
            const __m128i cr = _mm_packus_epi16(_mm_add_epi16(mix(toCr), centre), zero);
            _mm_storeu_si128(chroma, _mm_unpacklo_epi8(cb, cr));
            const __m128i left = _mm_unpacklo_epi16(offset, offset), right = _mm_unpackhi_epi16(offset, offset);
            const std::pair<const std::uint8_t*, std::uint8_t*> lumaRows[] = {{topIn, top}, {bottomIn, bottom}};
            for (const auto& [in, out] : lumaRows) {
                const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
                const __m128i a = _mm_add_epi16(_mm_unpacklo_epi8(samples, zero), left);
                const __m128i b = _mm_add_epi16(_mm_unpackhi_epi8(samples, zero), right);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packus_epi16(a, b));
            }
        }
        return wide;
    }
#else
    int wide(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*, int) const {
        return 0;
    }
#endif

#if defined(__x86_64__) && defined(__GNUC__)
    // Sixteen pairs and their 64 luma samples at a time where the processor has AVX2: the same
    // steps as `wide` on twice the width. Each step works within the two 128-bit halves, and the
    // halves hold pairs 0 to 7 and 8 to 15, so every sample stays in its place.
    int widest(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
               std::uint8_t* bottom, int pairs) const {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        return avx2 ? widestAvx2(pair, topIn, bottomIn, top, bottom, pairs) : 0;
    }
    static std::int32_t weightPair(std::int16_t cb, std::int16_t cr) {
        return static_cast<std::int32_t>(static_cast<std::uint16_t>(cb) |
                                         static_cast<std::uint32_t>(static_cast<std::uint16_t>(cr)) << 16);
    }
    __attribute__((target("avx2"))) static __m256i mixAvx2(__m256i first, __m256i second, __m256i weight) {
        const __m256i round = _mm256_set1_epi32(half);
        const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(first, weight), round), bits);
        const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(second, weight), round), bits);
        return _mm256_packs_epi32(a, b);
    }
    __attribute__((target("avx2"))) int widestAvx2(std::uint8_t* pair, const std::uint8_t* topIn,
                                                   const std::uint8_t* bottomIn, std::uint8_t* top,
                                                   std::uint8_t* bottom, int pairs) const {
        const __m256i zero = _mm256_setzero_si256(), centre = _mm256_set1_epi16(128);
        const __m256i toLuma = _mm256_set1_epi32(weightPair(lumaCb, lumaCr));
        const __m256i toCb = _mm256_set1_epi32(weightPair(cbCb, cbCr));
        const __m256i toCr = _mm256_set1_epi32(weightPair(crCb, crCr));
        const int wide = pairs / 16 * 16;
        for (int i = 0; i < wide; i += 16) {
            auto* chroma = reinterpret_cast<__m256i*>(pair + 2 * i);
            const __m256i both = _mm256_loadu_si256(chroma);
            const __m256i first = _mm256_sub_epi16(_mm256_unpacklo_epi8(both, zero), centre);
            const __m256i second = _mm256_sub_epi16(_mm256_unpackhi_epi8(both, zero), centre);
            const __m256i offset = mixAvx2(first, second, toLuma);
            const __m256i cb = _mm256_packus_epi16(_mm256_add_epi16(mixAvx2(first, second, toCb), centre), zero);
            const __m256i cr = _mm256_packus_epi16(_mm256_add_epi16(mixAvx2(first, second, toCr), centre), zero);
            _mm256_storeu_si256(chroma, _mm256_unpacklo_epi8(cb, cr));
            const __m256i left = _mm256_unpacklo_epi16(offset, offset), right = _mm256_unpackhi_epi16(offset, offset);
            const std::uint8_t* ins[2] = {topIn, bottomIn};
            std::uint8_t* outs[2] = {top, bottom};
            for (int row = 0; row < 2; ++row) {
                const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ins[row] + 2 * i));
                const __m256i a = _mm256_add_epi16(_mm256_unpacklo_epi8(samples, zero), left);
                const __m256i b = _mm256_add_epi16(_mm256_unpackhi_epi8(samples, zero), right);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[row] + 2 * i), _mm256_packus_epi16(a, b));
            }
        }
        return wide;
    }
#else
    int widest(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*, int) const {
        return 0;
    }
#endif
};

// One chroma row of the picture's two planes interleaved into the frame's Cb, Cr pairs.
void interleave(const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* pairs, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * i), _mm_unpacklo_epi8(b, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * i + 16), _mm_unpackhi_epi8(b, r));
    }
#endif
    for (std::uint8_t* pair = pairs + 2 * i; i < count; ++i) {
        *pair++ = cb[i];
        *pair++ = cr[i];
    }
}

// A video-range picture of the frame's own size into the frame without the scaler: its luma
// copied, its chroma interleaved and, for a BT.601 picture, both corrected on the way, in one pass
// over the picture rather than the scaler's and then the correction's.
void copyInto(const std::uint8_t* const planes[3], const int strides[3], bool correct, std::uint8_t* nv12) {
    static const MatrixTo709 matrix;
    constexpr int width = CameraContract::width, height = CameraContract::height;
    std::uint8_t* uv = nv12 + std::size_t(width) * height;
    for (int y = 0; y < height / 2; ++y) {
        const std::uint8_t* topIn = planes[0] + std::ptrdiff_t(2 * y) * strides[0];
        const std::uint8_t* bottomIn = topIn + strides[0];
        std::uint8_t* top = nv12 + std::size_t(2 * y) * width;
        std::uint8_t* bottom = top + width;
        std::uint8_t* pairs = uv + std::size_t(y) * width;
        interleave(planes[1] + std::ptrdiff_t(y) * strides[1], planes[2] + std::ptrdiff_t(y) * strides[2], pairs,
                   width / 2);
        if (correct) {
            matrix.rows(pairs, topIn, bottomIn, top, bottom, width / 2);
        } else {
            std::memcpy(top, topIn, width);
            std::memcpy(bottom, bottomIn, width);
        }
    }
}

}  // namespace

bool CameraFrameGeometry::oriented(const AVFrame& picture, std::uint16_t rotation, bool mirrored, std::uint8_t* nv12) {
    const auto format = static_cast<AVPixelFormat>(picture.format);
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) return false;
    const mirror::LibavRuntime* runtime = mirror::libavRuntime();
    if (!runtime) return false;
    const mirror::LibavRuntime& av = *runtime;
    const int width = picture.width, height = picture.height;
    const std::uint8_t* planes[3] = {picture.data[0], picture.data[1], picture.data[2]};
    int strides[3] = {picture.linesize[0], picture.linesize[1], picture.linesize[2]};
    int turnedWidth = width, turnedHeight = height;
    if (rotation != 0 || mirrored) {
        turnedWidth = rotation % 180 ? height : width;
        turnedHeight = rotation % 180 ? width : height;
        const std::size_t luma = std::size_t(width) * height, chroma = luma / 4;
        turned_.resize(luma + 2 * chroma);
        std::uint8_t* out[3] = {turned_.data(), turned_.data() + luma, turned_.data() + luma + chroma};
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? width / 2 : width, ph = p ? height / 2 : height;
            turnPlane(planes[p], strides[p], pw, ph, rotation, out[p]);
            const int tw = rotation % 180 ? ph : pw, th = rotation % 180 ? pw : ph;
            if (mirrored)
                for (int y = 0; y < th; ++y) std::reverse(out[p] + std::ptrdiff_t(y) * tw, out[p] + std::ptrdiff_t(y + 1) * tw);
            planes[p] = out[p];
            strides[p] = tw;
        }
    }
    // Fill the frame: keep the middle part of the picture with the frame's shape.
    int cropWidth = turnedWidth, cropHeight = turnedHeight;
    if (std::int64_t(turnedWidth) * CameraContract::height > std::int64_t(turnedHeight) * CameraContract::width)
        cropWidth = int(std::int64_t(turnedHeight) * CameraContract::width / CameraContract::height) & ~1;
    else
        cropHeight = int(std::int64_t(turnedWidth) * CameraContract::height / CameraContract::width) & ~1;
    const int left = ((turnedWidth - cropWidth) / 2) & ~1, top = ((turnedHeight - cropHeight) / 2) & ~1;
    const std::uint8_t* source[3] = {planes[0] + std::ptrdiff_t(top) * strides[0] + left,
                                     planes[1] + std::ptrdiff_t(top / 2) * strides[1] + left / 2,
                                     planes[2] + std::ptrdiff_t(top / 2) * strides[2] + left / 2};

    const bool fullRange = format == AV_PIX_FMT_YUVJ420P || picture.color_range == AVCOL_RANGE_JPEG;
    // Another matrix (an unsigned stream counts as BT.601) is brought to BT.709.
    const bool correct = picture.colorspace != AVCOL_SPC_BT709;
    // Nothing to scale and the range already the frame's: the scaler would only copy the planes.
    if (conversion_ == Conversion::direct && !fullRange && cropWidth == CameraContract::width &&
        cropHeight == CameraContract::height) {
        copyInto(source, strides, correct, nv12);
        return true;
    }
    std::uint8_t* destination[2] = {nv12, nv12 + std::size_t(CameraContract::width) * CameraContract::height};
    const int destinationStrides[2] = {CameraContract::width, CameraContract::width};
    // One scaler per stream format: scale, interleave and bring the range to video range in one pass.
    const Format wanted{cropWidth, cropHeight, format, fullRange};
    if (!scaler_ || !(format_ == wanted)) {
        if (scaler_) av.sws_freeContext(scaler_);
        scaler_ = av.sws_getCachedContext(nullptr, cropWidth, cropHeight, format, CameraContract::width,
                                          CameraContract::height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                                          nullptr);
        if (!scaler_) return false;
        const int* table = av.sws_getCoefficients(SWS_CS_ITU709);
        av.sws_setColorspaceDetails(scaler_, table, fullRange ? 1 : 0, table, 0, 0, 1 << 16, 1 << 16);
        format_ = wanted;
        ++scalersBuilt_;
    }
    const int rows = av.sws_scale(scaler_, source, strides, 0, cropHeight, destination, destinationStrides);
    if (rows != CameraContract::height) return false;
    if (correct) {
        static const MatrixTo709 matrix;
        matrix.apply(nv12, CameraContract::width, CameraContract::height);
    }
    return true;
}

CameraVideoDecoder::CameraVideoDecoder(CameraOrientation hello, Now now) : orientation_(hello), now_(std::move(now)) {}

CameraVideoDecoder::~CameraVideoDecoder() { close(); }

void CameraVideoDecoder::configure(ByteView sps, ByteView pps) {
    if (session_) throw CameraWireError("decoder reconfiguration");
    if (sps.empty() || sps.size() > 4096 || pps.empty() || pps.size() > 4096 || (sps[0] & 0x1F) != 7 ||
        (pps[0] & 0x1F) != 8)
        throw CameraWireError("H264 parameter set bounds");
    const auto made = mirror::makeMirrorVideoFormat(sps, pps);
    if (!made.format) throw CameraWireError("H264 parameter sets");
    if (made.format->width != CameraContract::width || made.format->height != CameraContract::height)
        throw CameraWireError("H264 dimensions " + std::to_string(made.format->width) + "x" +
                              std::to_string(made.format->height));
    auto session = mirror::H264PlaneDecoder::open(*made.format);
    if (!session) throw CameraDecoderAvailabilityError(-1);
    session_ = std::move(session);
    pool_ = std::make_unique<CameraFramePool>();
}

std::optional<CameraSample> CameraVideoDecoder::decode(std::uint64_t ptsUs, const std::vector<Bytes>& nals) {
    decodePicture(ptsUs, nals);
    return frame();
}

void CameraVideoDecoder::decodePicture(std::uint64_t ptsUs, const std::vector<Bytes>& nals) {
    picture_ = nullptr;
    if (!session_ || !pool_) throw CameraWireError("decoder has no configuration");
    std::size_t total = 0;
    bool bounded = ptsUs <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && !nals.empty() &&
                   nals.size() <= 64;
    for (const auto& nal : nals) {
        bounded = bounded && !nal.empty() && nal.size() <= 2'000'000;
        total += nal.size() + 4;
    }
    if (!bounded || total > 2'097'152) throw CameraWireError("decoder access unit bounds");

    Bytes unit;
    unit.reserve(total);
    for (const auto& nal : nals) {
        const auto length = static_cast<std::uint32_t>(nal.size());
        for (int shift = 24; shift >= 0; shift -= 8) unit.push_back(static_cast<std::uint8_t>(length >> shift));
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    const auto result = session_->decode(unit, static_cast<std::int64_t>(ptsUs));
    if (result.submitStatus != 0 || !result.picture) {
        throw CameraWireError("H264 decode failed (submit " + std::to_string(result.submitStatus) + ", wait 0, frame " +
                              (result.pictureStatus ? std::to_string(*result.pictureStatus) : std::string("none")) +
                              ")");
    }
    if (result.picture->width != CameraContract::width || result.picture->height != CameraContract::height)
        throw CameraWireError("decoded dimensions changed");
    picture_ = result.picture;
    picturePTS_ = ptsUs;
}

std::optional<CameraSample> CameraVideoDecoder::frame() {
    if (!picture_ || !pool_) throw CameraWireError("decoder has no configuration");
    auto frame = pool_->take();
    if (!frame) {
        picture_ = nullptr;
        const double now = now_().seconds();
        const double since = outputFullSince_.value_or(now);
        outputFullSince_ = since;
        if (now - since < heldOutputSeconds) {
            ++skippedFrames_;
            if ((skippedFrames_ == 1 || skippedFrames_ % 30 == 0) && CameraReceiverLog::record())
                CameraReceiverLog::record()("output full: skipped " + std::to_string(skippedFrames_) + " frames");
            return std::nullopt;
        }
        char held[32];
        std::snprintf(held, sizeof held, "%.1f", now - since);
        throw CameraWireError("camera app held all " + std::to_string(CameraFramePool::outputBuffers) + " frames for " +
                              held + " s (" + std::to_string(skippedFrames_) + " skipped)");
    }
    outputFullSince_.reset();
    CameraSample sample = frameInto(frame->data());
    sample.pixels = std::move(frame);
    return sample;
}

CameraSample CameraVideoDecoder::frameInto(std::uint8_t* nv12) {
    if (!picture_) throw CameraWireError("decoder has no configuration");
    const AVFrame& picture = *std::exchange(picture_, nullptr);
    if (!geometry_.oriented(picture, orientation_.rotation, CameraFrameGeometry::outputMirrored(orientation_), nv12))
        throw CameraWireError("output format");
    const MediaTime time = clock_.map(picturePTS_, now_());
    CameraSample sample = CameraSample::frame(nullptr, time);
    sample.dataSize = CameraContract::frameBytes;
    return sample;
}

void CameraVideoDecoder::setOrientation(const CameraOrientation& orientation) {
    if (!CameraOrientation::validRotation(orientation.rotation)) throw CameraWireError("orientation");
    orientation_ = orientation;
}

void CameraVideoDecoder::close() {
    picture_ = nullptr;
    session_.reset();
    pool_.reset();
}

}  // namespace tandril

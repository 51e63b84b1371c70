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

#include "CameraFrameOutput.h"
#include "MatrixTo709.h"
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

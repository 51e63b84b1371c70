#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/common/Bytes.h"
#include "webcam/CameraOrientation.h"
#include "webcam/CameraSample.h"
#include "webcam/CameraTimestampMapper.h"

struct AVFrame;
struct SwsContext;

namespace tandril {

namespace mirror {
class H264PlaneDecoder;
}

// libavcodec refused to make a decoder for the stream: "unavailable(STATUS)".
class CameraDecoderAvailabilityError : public std::runtime_error {
public:
    explicit CameraDecoderAvailabilityError(int status)
        : std::runtime_error("unavailable(" + std::to_string(status) + ")"), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// At most eight output frames alive at once: a frame is free again when nobody else holds it.
class CameraFramePool {
public:
    static constexpr std::size_t outputBuffers = 8;
    // Nothing when all eight are held downstream.
    std::shared_ptr<std::vector<std::uint8_t>> take();

private:
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> frames_;
};

// The picture's way into the 1280×720 frame: turned clockwise, scaled uniformly to fill the
// frame and cut to its middle, converted to NV12 in BT.709 video range. A video-range picture of
// the frame's own size is copied in without the scaler, to the same bytes.
class CameraFrameGeometry {
public:
    // `scaler` sends every picture through the scaler: the reference the direct copy must match.
    enum class Conversion { direct, scaler };
    explicit CameraFrameGeometry(Conversion conversion = Conversion::direct) : conversion_(conversion) {}
    ~CameraFrameGeometry();
    CameraFrameGeometry(const CameraFrameGeometry&) = delete;
    CameraFrameGeometry& operator=(const CameraFrameGeometry&) = delete;

    static bool outputMirrored(const CameraOrientation&) { return false; }
    // False when the picture's pixel format cannot be converted.
    bool oriented(const AVFrame& picture, std::uint16_t rotation, bool mirrored, std::uint8_t* nv12);
    // How many times a scaler was made: once per stream format that needs one.
    int scalersBuilt() const { return scalersBuilt_; }

private:
    // What the scaler was made for.
    struct Format {
        int width = 0, height = 0, pixelFormat = -1;
        bool fullRange = false;
        bool operator==(const Format&) const = default;
    };
    Conversion conversion_;
    SwsContext* scaler_ = nullptr;
    Format format_;
    int scalersBuilt_ = 0;
    std::vector<std::uint8_t> turned_;
};

// One stream's H.264 decoder: configured once from its parameter sets, then one access unit at a
// time into a pooled NV12 frame on the host clock. Used by one receive thread.
class CameraVideoDecoder {
public:
    static constexpr double heldOutputSeconds = 2.0;
    using Now = std::function<MediaTime()>;

    explicit CameraVideoDecoder(CameraOrientation hello, Now now = hostClockNow);
    ~CameraVideoDecoder();

    // Throws CameraWireError or CameraDecoderAvailabilityError.
    void configure(ByteView sps, ByteView pps);
    // Nothing when the frame was dropped because every output frame is still held downstream.
    std::optional<CameraSample> decode(std::uint64_t ptsUs, const std::vector<Bytes>& nals);
    // `decode` in two steps, for an output that lends its own memory for the frame: the access
    // unit decoded and checked, then its picture either into a pooled frame (`frame`, as `decode`
    // gives it) or into the lent memory (`frameInto`: CameraContract::frameBytes long; the sample
    // it returns has no pixels of its own, its bytes stay there). Each picture makes one frame.
    void decodePicture(std::uint64_t ptsUs, const std::vector<Bytes>& nals);
    std::optional<CameraSample> frame();
    CameraSample frameInto(std::uint8_t* nv12);
    void setOrientation(const CameraOrientation& orientation);
    void close();

    const CameraOrientation& orientation() const { return orientation_; }
    int skippedFrames() const { return skippedFrames_; }
    const CameraFrameGeometry& geometry() const { return geometry_; }

private:
    CameraOrientation orientation_;
    Now now_;
    std::unique_ptr<mirror::H264PlaneDecoder> session_;
    std::unique_ptr<CameraFramePool> pool_;
    CameraFrameGeometry geometry_;
    CameraTimestampMapper clock_;
    // The decoded picture that waits for its frame, valid until the next decode, and its time.
    const AVFrame* picture_ = nullptr;
    std::uint64_t picturePTS_ = 0;
    std::optional<double> outputFullSince_;
    int skippedFrames_ = 0;
};

}  // namespace tandril

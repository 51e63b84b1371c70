#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"

struct AVFrame;

namespace tandril::extend {

// libx264 through libavcodec, set up for a picture that must reach the device at once: zero
// latency tuning (no B-frames, no lookahead, slice threads), two references, a key frame every
// fps × 60 frames or when asked, and a rate ceiling (a one-frame buffer for the low-latency attempt).
// BGRA pictures at the encoder's size are converted to NV12 straight into the encoder's picture, in
// bands on `threads` threads; other sizes are scaled by libswscale.
// Not for concurrent use.
class H264Encoder {
public:
    struct Settings {
        int width = 0, height = 0;  // even
        int fps = 60;
        bool highProfile = true;    // else constrained baseline
        int bitRate = 20'000'000;   // bits per second
        bool lowLatencyBuffer = true;  // VBV of one frame; else one second
        int threads = 4;
        // libx264's speed preset: superfast, the least work that still gives the high profile the
        // device asks for (ultrafast drops CABAC and the 8x8 transform, so its streams are
        // baseline). On a desktop scrolling and dragging at 1080p and 20 Mbit/s it takes about two
        // thirds of veryfast's time for 1.4 dB less PSNR (48 dB, SSIM 0.996); bench/extend-capture-encode
        // prints the table.
        std::string preset = "superfast";
    };
    struct AccessUnit {
        Bytes annexB;         // the encoder's access unit, start codes included
        bool keyframe = false;
        std::int64_t pts = 0;
    };

    // None when libavcodec has no libx264 or refuses the settings; `error` says why.
    static std::unique_ptr<H264Encoder> open(const Settings& settings, std::string* error = nullptr);
    ~H264Encoder();

    // The parameter sets the encoder keeps out of band (its global header), without start codes.
    const Bytes& sps() const { return sps_; }
    const Bytes& pps() const { return pps_; }
    const Settings& settings() const { return settings_; }

    // Takes a BGRA picture of any size; scaled to the encoder's. `keyframe` forces an IDR.
    // None when the encoder fails; a unit with no bytes when it skipped the picture. Zero latency
    // tuning gives one unit per picture.
    std::optional<AccessUnit> encode(const std::uint8_t* bgra, int width, int height, int stride, bool keyframe);

    // An NV12 picture at the encoder's size, so that one thread can fill the next picture while
    // another encodes the last: `fill` (the conversion, on threads of the encoder's own) and
    // `encode` of different pictures may run at once, each from one thread.
    class Picture {
    public:
        ~Picture();
        Picture(const Picture&) = delete;
        Picture& operator=(const Picture&) = delete;

    private:
        friend class H264Encoder;
        Picture() = default;
        AVFrame* frame_ = nullptr;
    };
    // None when out of memory.
    std::unique_ptr<Picture> newPicture() const;
    bool fill(Picture& picture, const std::uint8_t* bgra, int width, int height, int stride);
    std::optional<AccessUnit> encode(Picture& picture, bool keyframe);
    // An NV12 picture already at the encoder's size.
    std::optional<AccessUnit> encodeNV12(const std::uint8_t* luma, int lumaStride, const std::uint8_t* chroma,
                                         int chromaStride, bool keyframe);
    // The average rate of an encoder that is running, with a ceiling half again as high (the
    // Wi-Fi route adapts it).
    void setBitRate(int bitsPerSecond);

    struct Impl;
    struct Converter;

private:
    explicit H264Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Converter> converter_;
    std::unique_ptr<Picture> own_;  // the picture of the one-call encode
    Settings settings_;
    Bytes sps_, pps_;
};

}  // namespace tandril::extend

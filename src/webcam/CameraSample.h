#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "MediaTime.h"

namespace tandril {

// One camera frame as it travels between the app and the camera program: the picture's pixel
// format, size and bytes (NV12: luma rows, then interleaved chroma rows, no padding) with its
// presentation time on the host clock and its duration.
struct CameraSample {
    bool valid = true;
    bool dataReady = true;
    int sampleCount = 1;
    bool hasImage = true;
    std::uint32_t pixelFormat = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t dataSize = 0;
    MediaTime presentationTime;
    MediaTime duration;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;

    // A 1280×720 '420v' sample around the given bytes, stamped with `pts` and lasting 1/30 s.
    static CameraSample frame(std::shared_ptr<const std::vector<std::uint8_t>> pixels, MediaTime pts);
};

// The frame check both processes run: the app before it queues a frame, the camera program before
// it passes one on. Returns the presentation time in nanoseconds; throws CameraError 10 or 11.
namespace CameraSampleValidation {
inline constexpr std::size_t maxDataBytes = 8 * 1024 * 1024;
std::uint64_t validate(const CameraSample& sample, const MediaTime& now);
}  // namespace CameraSampleValidation

}  // namespace tandril

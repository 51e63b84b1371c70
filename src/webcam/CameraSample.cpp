#include "CameraSample.h"

#include <cmath>

#include "CameraContract.h"

namespace tandril {

CameraSample CameraSample::frame(std::shared_ptr<const std::vector<std::uint8_t>> pixels, MediaTime pts) {
    CameraSample sample;
    sample.pixelFormat = CameraContract::pixelFormat;
    sample.width = CameraContract::width;
    sample.height = CameraContract::height;
    sample.dataSize = pixels ? pixels->size() : 0;
    sample.presentationTime = pts;
    sample.duration = CameraContract::frameDuration;
    sample.pixels = std::move(pixels);
    return sample;
}

std::uint64_t CameraSampleValidation::validate(const CameraSample& sample, const MediaTime& now) {
    static constexpr std::string_view invalidSample = "Invalid local camera sample";
    static constexpr std::string_view staleTime = "Invalid or stale camera timestamp";
    if (!sample.valid || !sample.dataReady || sample.sampleCount != 1) throw CameraContract::failure(10, invalidSample);
    if (!sample.hasImage || sample.pixelFormat != CameraContract::pixelFormat || sample.width != CameraContract::width ||
        sample.height != CameraContract::height || sample.dataSize > maxDataBytes)
        throw CameraContract::failure(10, invalidSample);
    const MediaTime& pts = sample.presentationTime;
    if (!pts.numeric() || pts.seconds() < 0) throw CameraContract::failure(11, staleTime);
    if (!sample.duration.numeric() || !sample.duration.sameAs(CameraContract::frameDuration))
        throw CameraContract::failure(11, staleTime);
    if (!now.numeric()) throw CameraContract::failure(11, staleTime);
    const long double distance = std::fabs(static_cast<long double>(pts.value) / pts.timescale -
                                           static_cast<long double>(now.value) / now.timescale);
    if (!(distance <= 2.0L)) throw CameraContract::failure(11, staleTime);
    const auto ptsNs = pts.valueOn(1'000'000'000);
    if (!ptsNs || *ptsNs < 0) throw CameraContract::failure(11, "Camera timestamp overflow");
    return static_cast<std::uint64_t>(*ptsNs);
}

}  // namespace tandril

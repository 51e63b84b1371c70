#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct spa_pod;

namespace tandril::pipewire {

// The one raw video format the camera streams speak: NV12 at a fixed size and frame rate.
struct VideoFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t framerateNum = 0;  // frames per `framerateDen` seconds
    std::uint32_t framerateDen = 1;
    bool nv12 = false;
};

// Stream parameters for an NV12 stream of `width`×`height` at `fps`, with `buffers` buffers of
// one whole frame each (or as many as the peer wants between `buffers` and `maxBuffers`); built
// into `storage`, which must outlive the returned pointers.
std::vector<const spa_pod*> nv12Params(std::vector<std::uint8_t>& storage, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t fps, std::uint32_t buffers, std::uint32_t maxBuffers = 0);

// The negotiated format from a stream's Format parameter; nothing when it is not raw video.
std::optional<VideoFormat> parseVideoFormat(const spa_pod* param);

}  // namespace tandril::pipewire

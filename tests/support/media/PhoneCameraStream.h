#pragma once
#include <cstdint>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/media/AnnexB.h"
#include "support/media/MediaEncoders.h"

// A phone camera's H.264 stream as the camera media packets carry it, for the camera receive tests
// and benchmark.

namespace tandril {

namespace media = testing::media;

// A phone stream as the camera sends it: parameter sets once, then one access unit per picture.
struct PhoneStream {
    Bytes sps, pps;
    std::vector<std::vector<Bytes>> units;  // slices (and SEI) of each picture
};

inline PhoneStream encode(int width, int height, int frames, media::Painter painter) {
    media::H264Options options;
    options.width = width;
    options.height = height;
    options.frames = frames;
    options.painter = std::move(painter);
    PhoneStream stream;
    for (const auto& unit : media::encodeH264(options)) {
        std::vector<Bytes> slices;
        for (auto& nal : splitAnnexB(unit.annexB)) {
            const int type = nal[0] & 0x1F;
            if (type == 7) stream.sps = nal;
            else if (type == 8) stream.pps = nal;
            else slices.push_back(std::move(nal));
        }
        stream.units.push_back(std::move(slices));
    }
    return stream;
}

// One picture's NAL units as an access unit with 4-byte length prefixes, as the decoders take it.
inline Bytes avccUnit(const std::vector<Bytes>& nals) {
    Bytes unit;
    for (const auto& nal : nals) {
        const auto n = static_cast<std::uint32_t>(nal.size());
        for (int shift = 24; shift >= 0; shift -= 8) unit.push_back(static_cast<std::uint8_t>(n >> shift));
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    return unit;
}

}  // namespace tandril

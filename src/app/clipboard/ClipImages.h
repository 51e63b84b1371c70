#pragma once
#include <cstdint>
#include <optional>

#include "platform/common/Bytes.h"

namespace tandril {

// Re-encodes a copied picture for the wire. Stateless.
struct ClipImages {
    // Larger pictures are not decoded: a small compressed file can unpack to gigabytes.
    static constexpr std::int64_t maximumPixels = 40'000'000;
    // The JPEG compression factor 0.85 on Qt's quality scale of 0 to 100.
    static constexpr int jpegQuality = 85;

    static std::optional<Bytes> png(ByteView data);
    static std::optional<Bytes> jpeg(ByteView data);
};

}  // namespace tandril

#pragma once
// Animated PNG frames for character motions. Qt's PNG reader shows only the default image of an
// animated PNG, so the frames are taken apart here: each frame's data is wrapped as a PNG of its own,
// decoded by Qt, and composited onto the canvas with the frame's blend and dispose rules. Pure
// functions, safe on any thread.

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tandril::lumo {

// The CRC-32 of PNG chunks (and zlib): polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF.
std::uint32_t lumoCrc32(const char* data, std::size_t size, std::uint32_t crc = 0);

struct LumoApng {
    enum class Status { notAnimated, decoded, failed };
    Status status = Status::notAnimated;
    std::vector<QImage> frames;  // the whole canvas after each frame, in order
    // The first frame's delay as written (numerator ÷ denominator, a denominator of 0 counting as
    // 100), and as played: written delays below 11 ms play at 0.1 s, as in the GIF reader.
    double writtenDelay = 0;
    double playedDelay = 0;

    // Not animated: not a PNG, or a PNG without an animation control chunk. Failed: an animated PNG
    // whose chunks, frame regions or frame data do not hold together, whose frame count differs from
    // the one it declares, or whose frames would take more than maxBytes decoded.
    static LumoApng decode(const QByteArray& bytes, std::size_t maxBytes);
};

}  // namespace tandril::lumo

#pragma once
#include <cstdint>

namespace tandril {

// BT.601 to BT.709, both video range, on 8-bit samples: swscale keeps the matrix of a YUV-to-YUV
// conversion, so the frame it made is corrected in place. The correction is linear in the chroma
// pair (Cb − 128, Cr − 128): it gives the new pair and a luma offset, the same for the four pixels
// that share the pair (both matrices weigh R, G and B to a luma of 1). Fixed point with 14 bits of
// fraction, sixteen pairs at a time where the processor has AVX2 and eight with SSE2, so that it
// costs a fraction of the decode. The same pass also reads its luma from the picture's own rows
// and writes the frame's, when the picture needs no scaling and is copied into the frame rather
// than scaled.
struct MatrixTo709 {
    static constexpr int bits = 14;
    static constexpr int half = 1 << (bits - 1);
    // Per unit of Cb and of Cr: the luma offset, the new Cb and the new Cr.
    std::int16_t lumaCb, lumaCr, cbCb, cbCr, crCb, crCr;

    MatrixTo709();

    // An NV12 frame of `width` × `height`, corrected in place.
    void apply(std::uint8_t* nv12, int width, int height) const;

    // One chroma row of `pairs` Cb, Cr pairs, corrected in place, and the two luma rows that share
    // it, from `topIn` and `bottomIn` into `top` and `bottom` (the same rows for a correction in
    // place): the widest pass the processor has, then the narrower ones on what it leaves.
    void rows(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
              std::uint8_t* bottom, int pairs) const;

    // The passes `rows` takes in turn, each on the same arguments, to be run on their own: the
    // wide ones return how many pairs they did (a multiple of 16 and of 8; 0 where the processor
    // lacks AVX2, or the build SSE2), `narrow` does all it is given, one pair at a time.
    int widest(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
               std::uint8_t* bottom, int pairs) const;
    int wide(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
             std::uint8_t* bottom, int pairs) const;
    void narrow(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
                std::uint8_t* bottom, int pairs) const;
};

}  // namespace tandril

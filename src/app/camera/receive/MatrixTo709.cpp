#include "MatrixTo709.h"

#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tandril {

namespace {

std::uint8_t byte(int value) { return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

std::int32_t weightPair(std::int16_t cb, std::int16_t cr) {
    return static_cast<std::int32_t>(static_cast<std::uint16_t>(cb) |
                                     static_cast<std::uint32_t>(static_cast<std::uint16_t>(cr)) << 16);
}

}  // namespace

MatrixTo709::MatrixTo709() {
    // R, G, B from 601's pb and pr, then 709's luma and colour differences of them.
    const double a = 0.7152 * -0.344136 + 0.0722 * 1.772, b = 0.2126 * 1.402 + 0.7152 * -0.714136;
    const auto fixed = [](double v) { return static_cast<std::int16_t>(std::lround(v * (1 << bits))); };
    lumaCb = fixed(219.0 / 224 * a);
    lumaCr = fixed(219.0 / 224 * b);
    cbCb = fixed((1.772 - a) / 1.8556);
    cbCr = fixed(-b / 1.8556);
    crCb = fixed(-a / 1.5748);
    crCr = fixed((1.402 - b) / 1.5748);
}

void MatrixTo709::apply(std::uint8_t* nv12, int width, int height) const {
    std::uint8_t* uv = nv12 + std::size_t(width) * height;
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* top = nv12 + std::size_t(2 * y) * width;
        rows(uv + std::size_t(y) * width, top, top + width, top, top + width, width / 2);
    }
}

void MatrixTo709::rows(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
                       std::uint8_t* bottom, int pairs) const {
    int done = widest(pair, topIn, bottomIn, top, bottom, pairs);
    done += wide(pair + 2 * done, topIn + 2 * done, bottomIn + 2 * done, top + 2 * done, bottom + 2 * done,
                 pairs - done);
    narrow(pair + 2 * done, topIn + 2 * done, bottomIn + 2 * done, top + 2 * done, bottom + 2 * done, pairs - done);
}

void MatrixTo709::narrow(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
                         std::uint8_t* bottom, int pairs) const {
    for (int i = 0; i < pairs; ++i, pair += 2, topIn += 2, bottomIn += 2, top += 2, bottom += 2) {
        const int cb = pair[0] - 128, cr = pair[1] - 128;
        const int offset = (lumaCb * cb + lumaCr * cr + half) >> bits;
        pair[0] = byte(128 + ((cbCb * cb + cbCr * cr + half) >> bits));
        pair[1] = byte(128 + ((crCb * cb + crCr * cr + half) >> bits));
        top[0] = byte(topIn[0] + offset);
        top[1] = byte(topIn[1] + offset);
        bottom[0] = byte(bottomIn[0] + offset);
        bottom[1] = byte(bottomIn[1] + offset);
    }
}

#if defined(__SSE2__)
// Eight pairs and their 32 luma samples at a time.
int MatrixTo709::wide(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
                      std::uint8_t* bottom, int pairs) const {
    const auto weights = [](std::int16_t cb, std::int16_t cr) { return _mm_set1_epi32(weightPair(cb, cr)); };
    const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128), round = _mm_set1_epi32(half);
    const __m128i toLuma = weights(lumaCb, lumaCr), toCb = weights(cbCb, cbCr), toCr = weights(crCb, crCr);
    const int wide = pairs / 8 * 8;
    for (int i = 0; i < wide; i += 8) {
        auto* chroma = reinterpret_cast<__m128i*>(pair + 2 * i);
        const __m128i both = _mm_loadu_si128(chroma);
        // Cb, Cr of four pairs each, centred on 0, as 16-bit lanes.
        const __m128i first = _mm_sub_epi16(_mm_unpacklo_epi8(both, zero), centre);
        const __m128i second = _mm_sub_epi16(_mm_unpackhi_epi8(both, zero), centre);
        const auto mix = [&](__m128i weight) {
            const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(first, weight), round), bits);
            const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(second, weight), round), bits);
            return _mm_packs_epi32(a, b);
        };
        const __m128i offset = mix(toLuma);
        const __m128i cb = _mm_packus_epi16(_mm_add_epi16(mix(toCb), centre), zero);
        const __m128i cr = _mm_packus_epi16(_mm_add_epi16(mix(toCr), centre), zero);
        _mm_storeu_si128(chroma, _mm_unpacklo_epi8(cb, cr));
        const __m128i left = _mm_unpacklo_epi16(offset, offset), right = _mm_unpackhi_epi16(offset, offset);
        const std::pair<const std::uint8_t*, std::uint8_t*> lumaRows[] = {{topIn, top}, {bottomIn, bottom}};
        for (const auto& [in, out] : lumaRows) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            const __m128i a = _mm_add_epi16(_mm_unpacklo_epi8(samples, zero), left);
            const __m128i b = _mm_add_epi16(_mm_unpackhi_epi8(samples, zero), right);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packus_epi16(a, b));
        }
    }
    return wide;
}
#else
int MatrixTo709::wide(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*, int) const {
    return 0;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

__attribute__((target("avx2"))) __m256i mixAvx2(__m256i first, __m256i second, __m256i weight) {
    const __m256i round = _mm256_set1_epi32(MatrixTo709::half);
    const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(first, weight), round), MatrixTo709::bits);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(second, weight), round), MatrixTo709::bits);
    return _mm256_packs_epi32(a, b);
}

// Sixteen pairs and their 64 luma samples at a time: the same steps as `wide` on twice the width.
// Each step works within the two 128-bit halves, and the halves hold pairs 0 to 7 and 8 to 15, so
// every sample stays in its place.
__attribute__((target("avx2"))) int widestAvx2(const MatrixTo709& matrix, std::uint8_t* pair,
                                               const std::uint8_t* topIn, const std::uint8_t* bottomIn,
                                               std::uint8_t* top, std::uint8_t* bottom, int pairs) {
    const __m256i zero = _mm256_setzero_si256(), centre = _mm256_set1_epi16(128);
    const __m256i toLuma = _mm256_set1_epi32(weightPair(matrix.lumaCb, matrix.lumaCr));
    const __m256i toCb = _mm256_set1_epi32(weightPair(matrix.cbCb, matrix.cbCr));
    const __m256i toCr = _mm256_set1_epi32(weightPair(matrix.crCb, matrix.crCr));
    const int wide = pairs / 16 * 16;
    for (int i = 0; i < wide; i += 16) {
        auto* chroma = reinterpret_cast<__m256i*>(pair + 2 * i);
        const __m256i both = _mm256_loadu_si256(chroma);
        const __m256i first = _mm256_sub_epi16(_mm256_unpacklo_epi8(both, zero), centre);
        const __m256i second = _mm256_sub_epi16(_mm256_unpackhi_epi8(both, zero), centre);
        const __m256i offset = mixAvx2(first, second, toLuma);
        const __m256i cb = _mm256_packus_epi16(_mm256_add_epi16(mixAvx2(first, second, toCb), centre), zero);
        const __m256i cr = _mm256_packus_epi16(_mm256_add_epi16(mixAvx2(first, second, toCr), centre), zero);
        _mm256_storeu_si256(chroma, _mm256_unpacklo_epi8(cb, cr));
        const __m256i left = _mm256_unpacklo_epi16(offset, offset), right = _mm256_unpackhi_epi16(offset, offset);
        const std::uint8_t* ins[2] = {topIn, bottomIn};
        std::uint8_t* outs[2] = {top, bottom};
        for (int row = 0; row < 2; ++row) {
            const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ins[row] + 2 * i));
            const __m256i a = _mm256_add_epi16(_mm256_unpacklo_epi8(samples, zero), left);
            const __m256i b = _mm256_add_epi16(_mm256_unpackhi_epi8(samples, zero), right);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[row] + 2 * i), _mm256_packus_epi16(a, b));
        }
    }
    return wide;
}

}  // namespace

int MatrixTo709::widest(std::uint8_t* pair, const std::uint8_t* topIn, const std::uint8_t* bottomIn, std::uint8_t* top,
                        std::uint8_t* bottom, int pairs) const {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? widestAvx2(*this, pair, topIn, bottomIn, top, bottom, pairs) : 0;
}
#else
int MatrixTo709::widest(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*,
                        int) const {
    return 0;
}
#endif

}  // namespace tandril

// Built with -mavx2; only called when the processor has it. Eight pixels at
// a time in 32-bit integers: the same products and sums as the plain loop,
// and the packs saturate exactly as its clamp does. The two rows of a
// chroma row share its products.
#include "io/yuv_to_bgr_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

namespace {

struct Chroma {
    __m256i blue, green, red;  // each channel's chroma sum, a lane per pixel
};

// Eight pixels of a row from their lumas and chroma sums; stores 28 bytes,
// 4 beyond their 24.
inline void storePixels(const uint8_t *y, const Chroma &c, uint8_t *out)
{
    const __m256i sixteen = _mm256_set1_epi32(16), cy = _mm256_set1_epi32(yuvCy);
    const __m256i half = _mm256_set1_epi32(yuvHalf);
    // Per 128-bit lane: b0..3 g0..3 r0..3 to b0 g0 r0 b1 g1 r1 ...
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9,
                                                2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    int64_t luma8;
    std::memcpy(&luma8, y, 8);
    const __m256i luma = _mm256_mullo_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(luma8)), sixteen),
                         _mm256_setzero_si256()),
        cy);
    const __m256i base = _mm256_add_epi32(luma, half);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(base, c.blue), yuvShift);
    const __m256i g = _mm256_srai_epi32(_mm256_add_epi32(base, c.green), yuvShift);
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(base, c.red), yuvShift);
    // Lane 0: b0..3 g0..3 r0..3 r0..3, lane 1 the same for pixels 4..7.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, r));
    const __m256i ordered = _mm256_shuffle_epi8(bytes, interleave);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 12), _mm256_extracti128_si256(ordered, 1));
}

}  // namespace

int32_t yuvRowPairAvx2(const uint8_t *y0, const uint8_t *y1, const uint8_t *u, const uint8_t *v, int32_t width,
                       uint8_t *out0, uint8_t *out1)
{
    const __m256i c128 = _mm256_set1_epi32(128), pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i cub = _mm256_set1_epi32(yuvCub), cug = _mm256_set1_epi32(yuvCug);
    const __m256i cvg = _mm256_set1_epi32(yuvCvg), cvr = _mm256_set1_epi32(yuvCvr);
    int32_t x = 0;
    for (; x + 10 <= width; x += 8) {
        int32_t u4, v4;
        std::memcpy(&u4, u + x / 2, 4);
        std::memcpy(&v4, v + x / 2, 4);
        const __m256i uu = _mm256_permutevar8x32_epi32(
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(u4)), c128), pairs);
        const __m256i vv = _mm256_permutevar8x32_epi32(
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(v4)), c128), pairs);
        const Chroma c{_mm256_mullo_epi32(cub, uu),
                       _mm256_add_epi32(_mm256_mullo_epi32(cvg, vv), _mm256_mullo_epi32(cug, uu)),
                       _mm256_mullo_epi32(cvr, vv)};
        storePixels(y0 + x, c, out0 + 3 * x);
        storePixels(y1 + x, c, out1 + 3 * x);
    }
    return x;
}

#endif

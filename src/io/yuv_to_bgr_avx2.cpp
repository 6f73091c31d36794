// Built with -mavx2; only called when the processor has it. Eight pixels at
// a time in 32-bit integers: the same products and sums as the plain loop,
// and the packs saturate exactly as its clamp does.
#include "io/yuv_to_bgr_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

int32_t yuvRowAvx2(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width, uint8_t *out)
{
    const __m256i sixteen = _mm256_set1_epi32(16), zero = _mm256_setzero_si256(), cy = _mm256_set1_epi32(yuvCy);
    const __m256i half = _mm256_set1_epi32(yuvHalf), c128 = _mm256_set1_epi32(128);
    const __m256i cub = _mm256_set1_epi32(yuvCub), cug = _mm256_set1_epi32(yuvCug);
    const __m256i cvg = _mm256_set1_epi32(yuvCvg), cvr = _mm256_set1_epi32(yuvCvr);
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    // Per 128-bit lane: b0..3 g0..3 r0..3 to b0 g0 r0 b1 g1 r1 ...
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9,
                                                2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    int32_t x = 0;
    // Each step stores 28 bytes, 4 beyond its 24.
    for (; x + 10 <= width; x += 8) {
        int64_t luma8;
        int32_t u4, v4;
        std::memcpy(&luma8, y + x, 8);
        std::memcpy(&u4, u + x / 2, 4);
        std::memcpy(&v4, v + x / 2, 4);
        const __m256i luma = _mm256_mullo_epi32(
            _mm256_max_epi32(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(luma8)), sixteen), zero), cy);
        const __m256i uu = _mm256_permutevar8x32_epi32(
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(u4)), c128), pairs);
        const __m256i vv = _mm256_permutevar8x32_epi32(
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(v4)), c128), pairs);
        const __m256i base = _mm256_add_epi32(luma, half);
        const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_mullo_epi32(cub, uu)), yuvShift);
        const __m256i g = _mm256_srai_epi32(
            _mm256_add_epi32(base, _mm256_add_epi32(_mm256_mullo_epi32(cvg, vv), _mm256_mullo_epi32(cug, uu))),
            yuvShift);
        const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_mullo_epi32(cvr, vv)), yuvShift);
        // Lane 0: b0..3 g0..3 r0..3 r0..3, lane 1 the same for pixels 4..7.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, r));
        const __m256i ordered = _mm256_shuffle_epi8(bytes, interleave);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * x), _mm256_castsi256_si128(ordered));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * x + 12), _mm256_extracti128_si256(ordered, 1));
    }
    return x;
}

#endif

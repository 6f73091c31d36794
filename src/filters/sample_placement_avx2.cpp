// Built with -mavx2; only called when the processor has AVX2. The low byte
// or the low 16 bits of each grid value: masked first, so that the packs'
// unsigned saturation never acts.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

namespace {

inline __m256i loadMasked(const int32_t *p, __m256i mask)
{
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), mask);
}

}  // namespace

// Values 0 .. count - 1 rounded down to a multiple of 32; returns how many.
int32_t lowBytesAvx2(const int32_t *grid, int32_t count, uint8_t *out)
{
    const __m256i mask = _mm256_set1_epi32(0xff);
    // The packs work within 128-bit halves: dwords of four bytes each come
    // out as a0 b0 c0 d0 a1 b1 c1 d1 and are put back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int32_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i ab = _mm256_packus_epi32(loadMasked(grid + x, mask), loadMasked(grid + x + 8, mask));
        const __m256i cd = _mm256_packus_epi32(loadMasked(grid + x + 16, mask), loadMasked(grid + x + 24, mask));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), bytes);
    }
    return x;
}

// Values 0 .. count - 1 rounded down to a multiple of 16; returns how many.
int32_t lowWordsAvx2(const int32_t *grid, int32_t count, uint16_t *out)
{
    const __m256i mask = _mm256_set1_epi32(0xffff);
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i words = _mm256_packus_epi32(loadMasked(grid + x, mask), loadMasked(grid + x + 8, mask));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_permute4x64_epi64(words, 0xd8));
    }
    return x;
}

#endif

// Built with -mavx2; only called when the processor has AVX2. The same
// integer sums as colour_blur.cpp's, sixteen at a time.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

namespace {

inline __m256i weighted(__m256i outer, __m256i inner, __m256i middle)
{
    // outer + 4 inner + 6 middle, in 16-bit lanes (no sum exceeds 2^16 - 1)
    return _mm256_add_epi16(_mm256_add_epi16(outer, _mm256_slli_epi16(inner, 2)),
                            _mm256_add_epi16(_mm256_slli_epi16(middle, 2), _mm256_slli_epi16(middle, 1)));
}

inline __m256i wide(const uint8_t *p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

inline __m256i load(const uint16_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

}  // namespace

// Bytes 0 .. n - 1 rounded down to a multiple of 16; returns how many.
int32_t binomialColumnSumsAvx2(const uint8_t *const rows[5], int32_t n, uint16_t *sums)
{
    int32_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m256i outer = _mm256_add_epi16(wide(rows[0] + c), wide(rows[4] + c));
        const __m256i inner = _mm256_add_epi16(wide(rows[1] + c), wide(rows[3] + c));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + c), weighted(outer, inner, wide(rows[2] + c)));
    }
    return c;
}

int32_t binomialRowSumsAvx2(const uint16_t *sums, int32_t n, uint8_t *out)
{
    int32_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m256i outer = _mm256_add_epi16(load(sums + c), load(sums + c + 12));
        const __m256i inner = _mm256_add_epi16(load(sums + c + 3), load(sums + c + 9));
        const __m256i sum = weighted(outer, inner, load(sums + c + 6));
        const __m256i rounded = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
        // Bytes 0 .. 7 and 8 .. 15 of the two halves' packs side by side.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(rounded, rounded), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm256_castsi256_si128(bytes));
    }
    return c;
}

#endif

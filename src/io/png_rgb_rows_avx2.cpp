// Built with -mavx2; only called when the processor has it.
#include "io/png_rgb_rows_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Five pixels a step: their 15 filtered bytes reversed in each pixel (red,
// green, blue to blue, green, red) by one shuffle, the row above's added
// byte by byte. The 16 bytes stored begin a byte before the filtered ones
// loaded, so they cover only bytes read already; the sixteenth is the next
// step's first, or the row's last byte.
size_t upRowAvx2(const uint8_t *filtered, const uint8_t *above, uint8_t *out, size_t width)
{
    const __m128i reversed = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    for (; x + 5 <= width; x += 5) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(filtered + 3 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(above + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * x), _mm_add_epi8(_mm_shuffle_epi8(d, reversed), b));
    }
    return x;
}

#endif

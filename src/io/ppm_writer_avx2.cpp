// Built with -mavx2; only called when the processor has it.
#include "io/ppm_writer_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Sixteen samples, each three times, as three shuffles of the same 16 bytes.
int32_t greyToTripletsAvx2(const uint8_t *row, int32_t width, uint8_t *out)
{
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        __m128i *to = reinterpret_cast<__m128i *>(out + 3 * x);
        _mm_storeu_si128(to, _mm_shuffle_epi8(v, first));
        _mm_storeu_si128(to + 1, _mm_shuffle_epi8(v, second));
        _mm_storeu_si128(to + 2, _mm_shuffle_epi8(v, third));
    }
    return x;
}

#endif

// Finding the valid positions of a row of the validity grid quickly: most
// rows of a level hold few of them, or none.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// visit(x) for each x in 0 .. count - 1 with valid[x] == 1.0f, ascending.
// Sixteen entries are compared at a time; the comparison is the same IEEE
// equality, so a NaN or any other value is passed over alike.
template <class Visit>
inline void forEachValid(const float *valid, int32_t count, Visit &&visit)
{
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    for (; x + 16 <= count; x += 16) {
        uint32_t mask = 0;
        for (int k = 0; k < 4; ++k)
            mask |= uint32_t(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(valid + x + 4 * k), one))) << (4 * k);
        for (; mask != 0; mask &= mask - 1)
            visit(x + int32_t(__builtin_ctz(mask)));
    }
#endif
    for (; x < count; ++x)
        if (valid[x] == 1.0f)
            visit(x);
}

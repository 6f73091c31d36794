// A pixel's channels in the low 16-bit lanes of an SSE2 register, as the
// PNG row filters are undone a pixel at a time.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

inline __m128i absoluteLanes(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i chooseLanes(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The Paeth predictor of each lane: the left (a), upper (b) or upper-left
// (c) sample nearest to a + b - c, ties in that order.
inline __m128i paethLanes(__m128i a, __m128i b, __m128i c)
{
    // p = a + b - c; p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c).
    const __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
    const __m128i da = absoluteLanes(pa), db = absoluteLanes(pb), dc = absoluteLanes(_mm_add_epi16(pa, pb));
    const __m128i least = _mm_min_epi16(dc, _mm_min_epi16(da, db));
    return chooseLanes(_mm_cmpeq_epi16(least, da), a, chooseLanes(_mm_cmpeq_epi16(least, db), b, c));
}
#endif

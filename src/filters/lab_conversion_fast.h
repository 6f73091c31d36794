// Integer CIELAB of single pixels, the same integers as convertImageToLab
// without its three pow calls per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/instruction_sets.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// L, a and b of one colour packed into one word: L in bits 0-7, a + 128 in
// bits 8-15, b + 128 in bits 16-23 (L is 0..100, a -87..99, b -108..94).
uint32_t packedLabOf(uint8_t blue, uint8_t green, uint8_t red);

// The same by way of convertImageToLab itself.
uint32_t exactPackedLabOf(uint8_t blue, uint8_t green, uint8_t red);

// packedLabOf for count pixels, the k-th at blue[k * pixelStep] (and green,
// red likewise), into out[k * outStep]; the words between stay as they are.
using PackedLabRow = void (*)(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep,
                              int32_t count, uint32_t *out, ptrdiff_t outStep);

// The row conversion for an instruction set (eight pixels at a time with
// AVX2, sixteen with AVX-512), or for the best one below it that this
// processor runs.
PackedLabRow packedLabRowFor(InstructionSet set);

// |dL| + |da| + |db| of two packed colours.
static inline int32_t packedLabDistance(uint32_t p, uint32_t q)
{
#if defined(__SSE2__)
    // The sum of the absolute differences of the bytes, in one instruction.
    return _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(int(p)), _mm_cvtsi32_si128(int(q))));
#else
    int32_t d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t u = int32_t((p >> shift) & 0xffu), v = int32_t((q >> shift) & 0xffu);
        d += u > v ? u - v : v - u;
    }
    return d;
#endif
}

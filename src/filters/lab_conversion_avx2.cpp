// Built with -mavx2 (no FMA: each product and sum keeps its own rounding).
// Only called when the processor has AVX2.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "filters/lab_conversion_fast.h"

// Eight pixels at a time in single precision, each result checked. X, Y and
// Z and their quotients t carry a few roundings of 2^-24 each (t within
// 3e-7 of the plain quotient, relative); the power t^c, c = 0.333333333, is
// the cube root from three Newton steps for t^(-1/3) in single precision
// (within a few units of 2^-24 once converged), the factor t^(c - 1/3),
// within 1.6e-9 of 1 on the range of t, left out. So each f lies within
// 1e-6 of the plain one, L within 116e-6, a within 1e-3 and b within 4e-4
// (the largest differences over all colours are 5.2e-5, 3.1e-4 and 1.2e-4).
// A value farther than its margin below from every half-integer rounds like
// the plain one, and a t farther than 1e-7 from the threshold 0.008856 takes
// the plain piece; the pixels that are not (about one in two hundred) go to
// packedLabOf. The differential test holds this to convertImageToLab on
// every 8-bit colour.

namespace {

constexpr float marginL = 2.5e-4f, marginA = 1.5e-3f, marginB = 6e-4f, marginT = 1e-7f;
constexpr float threshold = 0.008856f;

inline __attribute__((always_inline)) __m256 linear3(float cr, float cg, float cb, __m256 first, __m256 second,
                                                     __m256 third)
{
    const __m256 firstTwo = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(cr), first),
                                          _mm256_mul_ps(_mm256_set1_ps(cg), second));
    return _mm256_add_ps(firstTwo, _mm256_mul_ps(_mm256_set1_ps(cb), third));
}

// The power piece above the threshold, the linear one below. The first
// guess for t^(-1/3), to about 4 %, comes from the bits of t.
inline __attribute__((always_inline)) __m256 labF(__m256 t)
{
    const __m256i bits = _mm256_castps_si256(t);
    const __m256i third = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(bits), _mm256_set1_ps(1.0f / 3)));
    __m256 r = _mm256_castsi256_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x54a2fa8c), third));
    const __m256 t3 = _mm256_mul_ps(t, _mm256_set1_ps(1.0f / 3));
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        // r (4/3 - (t / 3) r^3)
        const __m256 product = _mm256_mul_ps(_mm256_mul_ps(t3, r), _mm256_mul_ps(r, r));
        r = _mm256_mul_ps(r, _mm256_sub_ps(_mm256_set1_ps(4.0f / 3), product));
    }
    const __m256 root = _mm256_mul_ps(_mm256_mul_ps(t, r), r);
    const __m256 linear = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(7.787f), t), _mm256_set1_ps(0.137931034f));
    return _mm256_blendv_ps(linear, root, _mm256_cmp_ps(t, _mm256_set1_ps(threshold), _CMP_GT_OQ));
}

inline __attribute__((always_inline)) __m256 nearThreshold(__m256 t)
{
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(t, _mm256_set1_ps(threshold)));
    return _mm256_cmp_ps(magnitude, _mm256_set1_ps(marginT), _CMP_LT_OQ);
}

// v rounded half away from zero; a v whose sum with 0.5 rounds up to the
// next integer lies within the margin and is caught by nearBound.
inline __attribute__((always_inline)) __m256i roundHalfAway(__m256 v)
{
    const __m256 half = _mm256_or_ps(_mm256_set1_ps(0.5f), _mm256_and_ps(v, _mm256_set1_ps(-0.0f)));
    return _mm256_cvttps_epi32(_mm256_add_ps(v, half));
}

// Lanes where v lies within the margin of a bound of the interval
// (rounded - 0.5, rounded + 0.5), or outside it: |v - rounded| >= 0.5 -
// margin. The difference is exact (Sterbenz: rounded = 0, or within 1 of v
// and >= 1 in magnitude).
inline __attribute__((always_inline)) __m256 nearBound(__m256 v, __m256i rounded, float margin)
{
    const __m256 distance = _mm256_sub_ps(v, _mm256_cvtepi32_ps(rounded));
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), distance);
    return _mm256_cmp_ps(magnitude, _mm256_set1_ps(0.5f - margin), _CMP_GE_OQ);
}

struct Channels {
    __m256i blue, green, red;  // eight pixels, widened to 32 bits
};

inline __attribute__((always_inline)) __m256i widen(__m128i bytes)
{
    return _mm256_cvtepu8_epi32(bytes);
}

inline __attribute__((always_inline)) __m128i load16(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline __attribute__((always_inline)) Channels planes(const uint8_t *blue, const uint8_t *green, const uint8_t *red)
{
    auto eight = [](const uint8_t *p) { return widen(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))); };
    return Channels{eight(blue), eight(green), eight(red)};
}

// B, G, R interleaved, pixels three bytes apart: bytes 0 .. 23 from two loads.
inline __attribute__((always_inline)) Channels interleavedByThree(const uint8_t *p)
{
    const __m128i v0 = load16(p), v1 = load16(p + 8);
    auto pick = [&](__m128i first, __m128i second) {
        return widen(_mm_or_si128(_mm_shuffle_epi8(v0, first), _mm_shuffle_epi8(v1, second)));
    };
    return Channels{pick(_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                         _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1)),
                    pick(_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                         _mm_setr_epi8(-1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1)),
                    pick(_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                         _mm_setr_epi8(-1, -1, -1, -1, -1, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1))};
}

// Every other pixel of interleaved B, G, R, six bytes apart: bytes 0 .. 44
// from three loads.
inline __attribute__((always_inline)) Channels interleavedBySix(const uint8_t *p)
{
    const __m128i v0 = load16(p), v1 = load16(p + 16), v2 = load16(p + 29);
    auto pick = [&](__m128i first, __m128i second, __m128i third) {
        return widen(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, first), _mm_shuffle_epi8(v1, second)),
                                  _mm_shuffle_epi8(v2, third)));
    };
    const char n = -1;
    return Channels{pick(_mm_setr_epi8(0, 6, 12, n, n, n, n, n, n, n, n, n, n, n, n, n),
                         _mm_setr_epi8(n, n, n, 2, 8, 14, n, n, n, n, n, n, n, n, n, n),
                         _mm_setr_epi8(n, n, n, n, n, n, 7, 13, n, n, n, n, n, n, n, n)),
                    pick(_mm_setr_epi8(1, 7, 13, n, n, n, n, n, n, n, n, n, n, n, n, n),
                         _mm_setr_epi8(n, n, n, 3, 9, 15, n, n, n, n, n, n, n, n, n, n),
                         _mm_setr_epi8(n, n, n, n, n, n, 8, 14, n, n, n, n, n, n, n, n)),
                    pick(_mm_setr_epi8(2, 8, 14, n, n, n, n, n, n, n, n, n, n, n, n, n),
                         _mm_setr_epi8(n, n, n, 4, 10, n, n, n, n, n, n, n, n, n, n, n),
                         _mm_setr_epi8(n, n, n, n, n, 3, 9, 15, n, n, n, n, n, n, n, n))};
}

// Any other layout, one pixel at a time.
inline Channels gathered(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep)
{
    alignas(32) int32_t b[8], g[8], r[8];
    for (int k = 0; k < 8; ++k) {
        b[k] = blue[k * pixelStep];
        g[k] = green[k * pixelStep];
        r[k] = red[k * pixelStep];
    }
    auto load = [](const int32_t *v) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(v)); };
    return Channels{load(b), load(g), load(r)};
}

// The eight pixels c (at blue[0], blue[pixelStep], ... for the checks that
// fail) into out[0], out[outStep], ... out[7 outStep].
inline __attribute__((always_inline)) void convertEight(const Channels &c, const uint8_t *blue, const uint8_t *green,
                                                        const uint8_t *red, ptrdiff_t pixelStep, uint32_t *out,
                                                        ptrdiff_t outStep)
{
    const __m256 B = _mm256_cvtepi32_ps(c.blue), G = _mm256_cvtepi32_ps(c.green), R = _mm256_cvtepi32_ps(c.red);
    // The sums in the order of the plain conversion.
    const __m256 tx = _mm256_mul_ps(linear3(0.412453f, 0.35758f, 0.189423f, R, G, B), _mm256_set1_ps(1 / 244.66128f));
    const __m256 ty = _mm256_mul_ps(linear3(0.71516f, 0.212671f, 0.072169f, G, R, B), _mm256_set1_ps(1 / 255.0f));
    const __m256 tz = _mm256_mul_ps(linear3(0.019334f, 0.119193f, 0.950227f, R, G, B), _mm256_set1_ps(1 / 277.63227f));
    const __m256 fx = labF(tx), fy = labF(ty), fz = labF(tz);
    const __m256 L = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(116.0f), fy), _mm256_set1_ps(16.0f));
    const __m256 a = _mm256_mul_ps(_mm256_set1_ps(500.0f), _mm256_sub_ps(fx, fy));
    const __m256 b = _mm256_mul_ps(_mm256_set1_ps(200.0f), _mm256_sub_ps(fy, fz));
    const __m256i Li = roundHalfAway(L), ai = roundHalfAway(a), bi = roundHalfAway(b);
    const __m256 nearPiece = _mm256_or_ps(_mm256_or_ps(nearThreshold(tx), nearThreshold(ty)), nearThreshold(tz));
    const __m256 nearRounding = _mm256_or_ps(_mm256_or_ps(nearBound(L, Li, marginL), nearBound(a, ai, marginA)),
                                             nearBound(b, bi, marginB));
    const int near = _mm256_movemask_ps(_mm256_or_ps(nearPiece, nearRounding));
    const __m256i offset = _mm256_set1_epi32(128);
    const __m256i packed = _mm256_or_si256(Li, _mm256_or_si256(_mm256_slli_epi32(_mm256_add_epi32(ai, offset), 8),
                                                               _mm256_slli_epi32(_mm256_add_epi32(bi, offset), 16)));
    if (outStep == 1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), packed);
    } else {
        alignas(32) uint32_t words[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(words), packed);
        for (int k = 0; k < 8; ++k)
            out[k * outStep] = words[k];
    }
    for (int lanes = near; lanes != 0; lanes &= lanes - 1) {
        const int lane = __builtin_ctz(unsigned(lanes));
        const ptrdiff_t at = lane * pixelStep;
        out[lane * outStep] = packedLabOf(blue[at], green[at], red[at]);
    }
}

}  // namespace

void packedLabRowAvx2(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep, int32_t count,
                      uint32_t *out, ptrdiff_t outStep)
{
    const bool interleaved = green == blue + 1 && red == blue + 2;
    int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const ptrdiff_t at = ptrdiff_t(x) * pixelStep;
        const uint8_t *b = blue + at, *g = green + at, *r = red + at;
        if (pixelStep == 1)
            convertEight(planes(b, g, r), b, g, r, 1, out + x * outStep, outStep);
        else if (pixelStep == 3 && interleaved)
            convertEight(interleavedByThree(b), b, g, r, 3, out + x * outStep, outStep);
        else if (pixelStep == 6 && interleaved)
            convertEight(interleavedBySix(b), b, g, r, 6, out + x * outStep, outStep);
        else
            convertEight(gathered(b, g, r, pixelStep), b, g, r, pixelStep, out + x * outStep, outStep);
    }
    for (; x < count; ++x)
        out[x * outStep] = packedLabOf(blue[x * pixelStep], green[x * pixelStep], red[x * pixelStep]);
}

#endif

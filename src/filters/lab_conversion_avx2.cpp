// Built with -mavx2 (no FMA: each product and sum keeps its own rounding).
// Only called when the processor has AVX2.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#include "filters/lab_conversion_fast.h"

// Four pixels at a time in double precision. X, Y and Z are formed exactly
// as the plain conversion forms them (the same IEEE operations, lane by
// lane); the quotients t are X times the rounded reciprocal of the white
// point instead of X divided by it (a division takes several times as long),
// which is within 2^-51 of the plain quotient, relative. The choice between
// the power and the linear piece is then the plain one wherever t lies
// farther than 1e-12 from the threshold 0.008856; a pixel with a t that close
// is converted exactly. The power t^c, c = 0.333333333, is the cube root
// from three Newton steps for t^(-1/3) (relative error below 1.4e-9 on the range of t,
// 0.008856 < t <= 1), times 1 + (c - 1/3) ln t, with ln t taken from the
// exponent and a chord for the mantissa (error below 0.06, times |c - 1/3|
// < 3.4e-10). So f is off by less than 1.5e-9 relative, L by less than 2e-7,
// a by less than 1.5e-6 and b by less than 6e-7 (the quotient's 2^-51 adds
// less than 1e-13 to each): a value farther than 1e-5
// from every half-integer rounds like the exactly computed one, and the
// pixels that are not (about one in ten thousand) are converted exactly.

namespace {

constexpr double margin = 1e-5;

// 1 / cbrt(t) to about 4 %, from the bits of t as a float.
inline __attribute__((always_inline)) __m256d inverseCubeRootGuess(__m256d t)
{
    const __m128i bits = _mm_castps_si128(_mm256_cvtpd_ps(t));
    const __m128i third = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(1.0f / 3)));
    const __m128i guess = _mm_sub_epi32(_mm_set1_epi32(0x54a2fa8c), third);
    return _mm256_cvtps_pd(_mm_castsi128_ps(guess));
}

// One Newton step for t^(-1/3), t3 = t / 3: r (4/3 - (t3 r) r^2).
inline __attribute__((always_inline)) __m256d newtonStep(__m256d t3, __m256d r)
{
    const __m256d product = _mm256_mul_pd(_mm256_mul_pd(t3, r), _mm256_mul_pd(r, r));
    const __m256d e = _mm256_sub_pd(_mm256_set1_pd(4.0 / 3.0), product);
    return _mm256_mul_pd(r, e);
}

// 1 + (c - 1/3) ln t, with ln t = (e + log2 m) ln 2 for t = 2^e m and log2 m
// taken as m - 1.
inline __attribute__((always_inline)) __m256d exponentCorrection(__m256d t)
{
    const __m256i bits = _mm256_castpd_si256(t);
    const __m256d exponent = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000))),
        _mm256_set1_pd(4503599627370496.0 + 1023.0));
    const __m256d mantissa = _mm256_castsi256_pd(_mm256_or_si256(
        _mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffff)), _mm256_set1_epi64x(0x3ff0000000000000)));
    const __m256d logT = _mm256_mul_pd(_mm256_add_pd(exponent, _mm256_sub_pd(mantissa, _mm256_set1_pd(1.0))),
                                       _mm256_set1_pd(0.69314718055994531));
    return _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(_mm256_set1_pd(0.333333333 - 1.0 / 3.0), logT));
}

inline __attribute__((always_inline)) __m256d linearPiece(__m256d t)
{
    return _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(7.787), t), _mm256_set1_pd(0.137931034));
}

inline __attribute__((always_inline)) __m256d choosePiece(__m256d t, __m256d power)
{
    return _mm256_blendv_pd(linearPiece(t), power, _mm256_cmp_pd(t, _mm256_set1_pd(0.008856), _CMP_GT_OQ));
}

// Lanes whose t lies within 1e-12 of the threshold between the pieces.
inline __attribute__((always_inline)) __m256d nearThreshold(__m256d t)
{
    const __m256d distance = _mm256_sub_pd(t, _mm256_set1_pd(0.008856));
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), distance);
    return _mm256_cmp_pd(magnitude, _mm256_set1_pd(1e-12), _CMP_LE_OQ);
}

// Pixels go through in groups of four lanes, several groups at once with
// their steps interleaved, so that their chains of dependent operations
// overlap.
constexpr int groups = 2;

struct Lanes {
    __m256d v[groups];
};

inline __attribute__((always_inline)) Lanes labF(const Lanes &t)
{
    Lanes r, t3, f;
#pragma GCC unroll 4
    for (int g = 0; g < groups; ++g) {
        r.v[g] = inverseCubeRootGuess(t.v[g]);
        t3.v[g] = _mm256_mul_pd(t.v[g], _mm256_set1_pd(1.0 / 3.0));
    }
#pragma GCC unroll 4
    for (int i = 0; i < 3; ++i)
#pragma GCC unroll 4
        for (int g = 0; g < groups; ++g)
            r.v[g] = newtonStep(t3.v[g], r.v[g]);
#pragma GCC unroll 4
    for (int g = 0; g < groups; ++g) {
        const __m256d root = _mm256_mul_pd(_mm256_mul_pd(t.v[g], r.v[g]), r.v[g]);
        f.v[g] = choosePiece(t.v[g], _mm256_mul_pd(root, exponentCorrection(t.v[g])));
    }
    return f;
}

inline __attribute__((always_inline)) __m128i roundHalfAway(__m256d v)
{
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d up = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ);
    return _mm256_cvttpd_epi32(_mm256_blendv_pd(_mm256_sub_pd(v, half), _mm256_add_pd(v, half), up));
}

// Lanes where v lies within the margin of a bound of the interval
// (rounded - 0.5, rounded + 0.5) that rounds to `rounded`.
inline __attribute__((always_inline)) __m256d nearBound(__m256d v, __m128i rounded)
{
    const __m256d r = _mm256_cvtepi32_pd(rounded), half = _mm256_set1_pd(0.5), m = _mm256_set1_pd(margin);
    return _mm256_or_pd(_mm256_cmp_pd(_mm256_sub_pd(v, _mm256_sub_pd(r, half)), m, _CMP_LT_OQ),
                        _mm256_cmp_pd(_mm256_sub_pd(_mm256_add_pd(r, half), v), m, _CMP_LT_OQ));
}

__m128i fourBytes(const uint8_t *p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

inline __attribute__((always_inline)) __m256d linear3(double cr, double cg, double cb, __m256d first, __m256d second,
                                                      __m256d third)
{
    const __m256d firstTwo = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(cr), first),
                                           _mm256_mul_pd(_mm256_set1_pd(cg), second));
    return _mm256_add_pd(firstTwo, _mm256_mul_pd(_mm256_set1_pd(cb), third));
}

// Pixels k = 0 .. 4 * groups - 1 at b[k * pixelStep] and so on, their
// channels already widened to 32 bits in blue[], green[], red[].
void convertGroups(const __m128i *blue, const __m128i *green, const __m128i *red, const uint8_t *b, const uint8_t *g,
                   const uint8_t *r, ptrdiff_t pixelStep, uint32_t *out)
{
    Lanes tx, ty, tz;
#pragma GCC unroll 4
    for (int k = 0; k < groups; ++k) {
        const __m256d B = _mm256_cvtepi32_pd(blue[k]), G = _mm256_cvtepi32_pd(green[k]);
        const __m256d R = _mm256_cvtepi32_pd(red[k]);
        // The sums in the order of the plain conversion.
        tx.v[k] = _mm256_mul_pd(linear3(0.412453, 0.35758, 0.189423, R, G, B), _mm256_set1_pd(1.0 / 244.66128));
        ty.v[k] = _mm256_mul_pd(linear3(0.71516, 0.212671, 0.072169, G, R, B), _mm256_set1_pd(1.0 / 255.0));
        tz.v[k] = _mm256_mul_pd(linear3(0.019334, 0.119193, 0.950227, R, G, B), _mm256_set1_pd(1.0 / 277.63227));
    }
    const Lanes fx = labF(tx), fy = labF(ty), fz = labF(tz);
#pragma GCC unroll 4
    for (int k = 0; k < groups; ++k) {
        const __m256d L = _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(116.0), fy.v[k]), _mm256_set1_pd(16.0));
        const __m256d a = _mm256_mul_pd(_mm256_set1_pd(500.0), _mm256_sub_pd(fx.v[k], fy.v[k]));
        const __m256d bb = _mm256_mul_pd(_mm256_set1_pd(200.0), _mm256_sub_pd(fy.v[k], fz.v[k]));
        const __m128i Li = _mm256_cvttpd_epi32(_mm256_add_pd(L, _mm256_set1_pd(0.5)));
        const __m128i ai = roundHalfAway(a), bi = roundHalfAway(bb);
        const __m256d nearPiece = _mm256_or_pd(_mm256_or_pd(nearThreshold(tx.v[k]), nearThreshold(ty.v[k])),
                                               nearThreshold(tz.v[k]));
        const int near = _mm256_movemask_pd(
            _mm256_or_pd(_mm256_or_pd(_mm256_or_pd(nearBound(L, Li), nearBound(a, ai)), nearBound(bb, bi)), nearPiece));
        const __m128i offset = _mm_set1_epi32(128);
        const __m128i packed = _mm_or_si128(Li, _mm_or_si128(_mm_slli_epi32(_mm_add_epi32(ai, offset), 8),
                                                             _mm_slli_epi32(_mm_add_epi32(bi, offset), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * k), packed);
#pragma GCC unroll 4
        for (int lane = 0; lane < 4; ++lane) {
            if (near & (1 << lane)) {
                const ptrdiff_t at = (4 * k + lane) * pixelStep;
                out[4 * k + lane] = exactPackedLabOf(b[at], g[at], r[at]);
            }
        }
    }
}

}  // namespace

void packedLabRowAvx2(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep, int32_t count,
                      uint32_t *out)
{
    constexpr int32_t step = 4 * groups;
    __m128i b[groups], g[groups], r[groups];
    int32_t x = 0;
    if (pixelStep == 1) {
        for (; x + step <= count; x += step) {
#pragma GCC unroll 4
            for (int k = 0; k < groups; ++k) {
                b[k] = fourBytes(blue + x + 4 * k);
                g[k] = fourBytes(green + x + 4 * k);
                r[k] = fourBytes(red + x + 4 * k);
            }
            convertGroups(b, g, r, blue + x, green + x, red + x, 1, out + x);
        }
    } else if (pixelStep == 3 && green == blue + 1 && red == blue + 2) {
        // B, G, R interleaved: 16 bytes hold four pixels and a bit more.
        const __m128i pickBlue = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
        const __m128i pickGreen = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
        const __m128i pickRed = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
        for (; x + step + 2 <= count; x += step) {
#pragma GCC unroll 4
            for (int k = 0; k < groups; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue + 3 * (x + 4 * k)));
                b[k] = _mm_shuffle_epi8(v, pickBlue);
                g[k] = _mm_shuffle_epi8(v, pickGreen);
                r[k] = _mm_shuffle_epi8(v, pickRed);
            }
            convertGroups(b, g, r, blue + 3 * x, green + 3 * x, red + 3 * x, 3, out + x);
        }
    }
    for (; x < count; ++x)
        out[x] = packedLabOf(blue[x * pixelStep], green[x * pixelStep], red[x * pixelStep]);
}

#endif

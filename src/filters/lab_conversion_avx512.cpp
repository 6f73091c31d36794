// Built with AVX-512 F, BW, VL, DQ and VNNI. Only called when the processor has
// them.
#if defined(__x86_64__) || defined(__i386__)

#include <cmath>

#include "filters/avx512_intrinsics.h"
#include "filters/lab_conversion_fast.h"

// Sixteen pixels at a time in single precision, each result checked, as in
// the AVX2 conversion; the approximation differs, so do the margins. Fused
// multiply-adds are written out here: each rounds once, and the bounds below
// count every rounding (u = 2^-24, the unit roundoff of a float).
//
// t = X / Xn (and Y, Z likewise) is fma(cr, R, fma(cg, G, cb B)) with the
// coefficients divided by Xn beforehand. The terms are >= 0, so four
// roundings relative to each (one of the coefficient, three of the
// operations) keep t within 4.01 u of the plain quotient, relatively.
//
// t^c, c = 0.333333333, for t = m 2^e, m in [1, 2), e in -7 .. 0 (above the
// threshold 0.008856 > 2^-7), is p(m) s(e): s(e) the float of 2^(e c), and
// p on each sixteenth of [1, 2) the cubic in h = m - (its start) through
// m^c at the four Chebyshev nodes, within 0.99/24 * 2 (1/64)^4 < 5e-9 of
// m^c. In floats p is within 5e-9 + u (its constant term) + u (the last
// multiply-add) + 2e-9 (the inner ones and the other coefficients) of
// m^c >= 1; with a rounding each for s and for the product, and the
// 4.01 u c that t carries in, p s is within 3.4e-7 of t^c, relatively.
//
// The piece is picked by the float t and the float threshold, which may
// differ from the plain choice only for t within 2.5e-9 of the threshold,
// where the two pieces lie 3.3e-7 apart: such an f is within 4.3e-7 of the
// plain one, f near 0.207. Every other f (and the linear piece, within
// 4e-8) is within 3.41e-7 f, f <= 1.0001. So L = 116 fy - 16 is within
// 116 * 4.3e-7 + 2^-18 (its rounding) < 5.4e-5; a + 128 = 500 (fx - fy) +
// 128 within 500 * (4.3e-7 + 3.41e-7 + 2^-25) + 2^-17 < 4.1e-4; b + 128
// within 200 * (4.3e-7 + 3.41e-7 + 2^-25) + 2^-17 < 1.7e-4. A value farther
// than its margin from every half-integer rounds to the plain integer (the
// plain double arithmetic is within 1e-12 of the real one); the others,
// about one pixel in 770, go to packedLabOf. The differential
// test holds this to convertImageToLab on every 8-bit colour.

namespace {

constexpr double exponent = 0.333333333;
constexpr float marginL = 5.5e-5f, marginA = 4.2e-4f, marginB = 1.7e-4f;
constexpr float threshold = 0.008856f;

// The cubics and scales, in registers.
struct PowerTables {
    __m512 c0, c1, c2, c3;  // by the top four bits of the mantissa
    __m512 scale;           // by the low four bits of the biased exponent
};

PowerTables powerTables()
{
    alignas(64) float c[4][16], s[16];
    for (int i = 0; i < 16; ++i) {
        // Newton's divided differences at the nodes, then the monomial form.
        double node[4], value[4];
        for (int k = 0; k < 4; ++k) {
            node[k] = (1.0 + std::cos((2 * k + 1) * M_PI / 8)) / 32;
            value[k] = std::pow(1.0 + i / 16.0 + node[k], exponent);
        }
        for (int j = 1; j < 4; ++j)
            for (int k = 3; k >= j; --k)
                value[k] = (value[k] - value[k - 1]) / (node[k] - node[k - j]);
        double monomial[4] = {value[3], 0, 0, 0};
        for (int k = 2; k >= 0; --k) {
            for (int j = 3; j > 0; --j)
                monomial[j] = monomial[j - 1] - node[k] * monomial[j];
            monomial[0] = value[k] - node[k] * monomial[0];
        }
        for (int k = 0; k < 4; ++k)
            c[k][i] = float(monomial[k]);
        // Biased exponents 120 .. 127 (e = -7 .. 0) have low bits 8 .. 15.
        s[i] = i >= 8 ? float(std::pow(2.0, (i - 15) * exponent)) : 0.0f;
    }
    return PowerTables{_mm512_load_ps(c[0]), _mm512_load_ps(c[1]), _mm512_load_ps(c[2]), _mm512_load_ps(c[3]),
                       _mm512_load_ps(s)};
}

// f of the conversion for t >= 0: p(m) s(e) above the threshold, the linear
// piece below.
inline __attribute__((always_inline)) __m512 labF(const PowerTables &p, __m512 t)
{
    const __m512i bits = _mm512_castps_si512(t);
    const __m512i interval = _mm512_srli_epi32(bits, 19), biased = _mm512_srli_epi32(bits, 23);
    // m with the interval's start taken away: exact.
    const __m512 m = _mm512_castsi512_ps(
        _mm512_ternarylogic_epi32(bits, _mm512_set1_epi32(0x7ffff), _mm512_set1_epi32(0x3f800000), 0xea));
    const __m512 h = _mm512_sub_ps(m, _mm512_set1_ps(1.0f));
    __m512 power = _mm512_permutexvar_ps(interval, p.c3);
    power = _mm512_fmadd_ps(power, h, _mm512_permutexvar_ps(interval, p.c2));
    power = _mm512_fmadd_ps(power, h, _mm512_permutexvar_ps(interval, p.c1));
    power = _mm512_fmadd_ps(power, h, _mm512_permutexvar_ps(interval, p.c0));
    const __m512 linear = _mm512_fmadd_ps(_mm512_set1_ps(7.787f), t, _mm512_set1_ps(0.137931034f));
    const __mmask16 above = _mm512_cmp_ps_mask(t, _mm512_set1_ps(threshold), _CMP_GT_OQ);
    return _mm512_mask_mul_ps(linear, above, power, _mm512_permutexvar_ps(biased, p.scale));
}

// Lanes of `ok` whose v lies farther than the margin from every
// half-integer; v - nearest(v) is exact.
inline __attribute__((always_inline)) __mmask16 clearOfBounds(__mmask16 ok, __m512 v, float margin)
{
    const __m512 distance = _mm512_abs_ps(_mm512_reduce_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    return _mm512_mask_cmp_ps_mask(ok, distance, _mm512_set1_ps(0.5f - margin), _CMP_LT_OQ);
}

struct Channels {
    __m512i blue, green, red;  // sixteen pixels, widened to 32 bits
};

inline __attribute__((always_inline)) __mmask64 firstBytes(int32_t n)
{
    return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1;
}

// Whole blocks of sixteen pixels load and store without masks, only a row's
// last block with them: the masked byte loads took a third of the
// conversion's time (AMD Zen 5), the plain ones read the same bytes.
inline __attribute__((always_inline)) Channels planes(const uint8_t *blue, const uint8_t *green, const uint8_t *red,
                                                      int32_t n)
{
    const __mmask16 live = __mmask16((1u << n) - 1u);
    auto sixteen = [&](const uint8_t *p) {
        return _mm512_cvtepu8_epi32(n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(p))
                                            : _mm_maskz_loadu_epi8(live, p));
    };
    return Channels{sixteen(blue), sixteen(green), sixteen(red)};
}

// Bytes 0, 3, 6, 9 (plus the channel) of each 128-bit lane to its words.
inline __attribute__((always_inline)) Channels byChannel(__m512i lanes, int stride)
{
    auto pick = [&](int c) {
        const char n = -1, s = char(stride);
        const __m128i control = _mm_setr_epi8(char(c), n, n, n, char(s + c), n, n, n, char(2 * s + c), n, n, n,
                                              char(3 * s + c), n, n, n);
        return _mm512_shuffle_epi8(lanes, _mm512_broadcast_i32x4(control));
    };
    return Channels{pick(0), pick(1), pick(2)};
}

// B, G, R interleaved, pixels three bytes apart: each 128-bit lane gets the
// twelve bytes of its four pixels.
inline __attribute__((always_inline)) Channels interleavedByThree(const uint8_t *p, int32_t n)
{
    const __m512i bytes = n == 16 ? _mm512_inserti64x2(
                              _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)), 2)
                                  : _mm512_maskz_loadu_epi8(firstBytes(3 * n), p);
    const __m512i spread = _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0),
                                                    bytes);
    return byChannel(spread, 3);
}

// Every other pixel of interleaved B, G, R, six bytes apart: the words 3k and
// 3k + 1 (B and G, then R) of pixel k to words 2k and 2k + 1.
inline __attribute__((always_inline)) Channels interleavedBySix(const uint8_t *p, int32_t n)
{
    const int32_t bytes = 6 * n - 3;
    const __m512i first = bytes >= 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(firstBytes(bytes), p);
    const __m512i second = _mm512_maskz_loadu_epi8(firstBytes(bytes - 64 > 0 ? bytes - 64 : 0), p + 64);
    const __m512i words = _mm512_permutex2var_epi16(first,
                                                    _mm512_setr_epi32(0x00010000, 0x00040003, 0x00070006, 0x000a0009,
                                                                      0x000d000c, 0x0010000f, 0x00130012, 0x00160015,
                                                                      0x00190018, 0x001c001b, 0x001f001e, 0x00220021,
                                                                      0x00250024, 0x00280027, 0x002b002a, 0x002e002d),
                                                    second);
    return byChannel(words, 4);
}

// Any other layout, one pixel at a time.
inline Channels gathered(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep, int32_t n)
{
    alignas(64) int32_t b[16] = {}, g[16] = {}, r[16] = {};
    for (int32_t k = 0; k < n; ++k) {
        b[k] = blue[k * pixelStep];
        g[k] = green[k * pixelStep];
        r[k] = red[k * pixelStep];
    }
    return Channels{_mm512_load_si512(b), _mm512_load_si512(g), _mm512_load_si512(r)};
}

inline __attribute__((always_inline)) __m512 linear3(float cr, float cg, float cb, __m512 R, __m512 G, __m512 B)
{
    const __m512 blue = _mm512_mul_ps(_mm512_set1_ps(cb), B);
    return _mm512_fmadd_ps(_mm512_set1_ps(cr), R, _mm512_fmadd_ps(_mm512_set1_ps(cg), G, blue));
}

// The first n lanes of packed to out[0], out[outStep], ...; nothing between.
inline __attribute__((always_inline)) void store(__m512i packed, int32_t n, uint32_t *out, ptrdiff_t outStep)
{
    if (outStep == 1 && n == 16) {
        _mm512_storeu_si512(out, packed);
    } else if (outStep == 1) {
        _mm512_mask_storeu_epi32(out, __mmask16((1u << n) - 1u), packed);
    } else if (outStep == 2) {
        const int32_t words = 2 * n - 1;
        const unsigned low = words >= 16 ? 0xffffu : (1u << words) - 1u;
        const unsigned high = words > 16 ? (1u << (words - 16)) - 1u : 0u;
        const __m512i first = _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7), packed);
        const __m512i second = _mm512_permutexvar_epi32(
            _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15), packed);
        _mm512_mask_storeu_epi32(out, __mmask16(low & 0x5555u), first);
        _mm512_mask_storeu_epi32(out + 16, __mmask16(high & 0x5555u), second);
    } else {
        alignas(64) uint32_t words[16];
        _mm512_store_si512(words, packed);
        for (int32_t k = 0; k < n; ++k)
            out[k * outStep] = words[k];
    }
}

// The n <= 16 pixels c into out[0], out[outStep], ...; returns the lanes
// whose checks fail, which convertLeft then writes.
inline __attribute__((always_inline)) unsigned convertSixteen(const PowerTables &p, const Channels &c, int32_t n,
                                                              uint32_t *out, ptrdiff_t outStep)
{
    const __m512 B = _mm512_cvtepi32_ps(c.blue), G = _mm512_cvtepi32_ps(c.green), R = _mm512_cvtepi32_ps(c.red);
    const __m512 tx = linear3(float(0.412453 / 244.66128), float(0.35758 / 244.66128), float(0.189423 / 244.66128), R,
                              G, B);
    const __m512 ty = linear3(float(0.212671 / 255.0), float(0.71516 / 255.0), float(0.072169 / 255.0), R, G, B);
    const __m512 tz = linear3(float(0.019334 / 277.63227), float(0.119193 / 277.63227), float(0.950227 / 277.63227), R,
                              G, B);
    const __m512 fx = labF(p, tx), fy = labF(p, ty), fz = labF(p, tz);
    const __m512 L = _mm512_fmadd_ps(_mm512_set1_ps(116.0f), fy, _mm512_set1_ps(-16.0f));
    const __m512 a = _mm512_fmadd_ps(_mm512_set1_ps(500.0f), _mm512_sub_ps(fx, fy), _mm512_set1_ps(128.0f));
    const __m512 b = _mm512_fmadd_ps(_mm512_set1_ps(200.0f), _mm512_sub_ps(fy, fz), _mm512_set1_ps(128.0f));
    const __mmask16 live = __mmask16((1u << n) - 1u);
    const __mmask16 clear = clearOfBounds(clearOfBounds(clearOfBounds(live, L, marginL), a, marginA), b, marginB);
    // Nearest, ties to even, as the clear lanes have no ties.
    auto nearest = [](__m512 v) { return _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); };
    const __m512i packed = _mm512_ternarylogic_epi32(nearest(L), _mm512_slli_epi32(nearest(a), 8),
                                                     _mm512_slli_epi32(nearest(b), 16), 0xfe);
    store(packed, n, out, outStep);
    return unsigned(live & ~clear);
}

// The lanes' pixels (at blue[0], blue[pixelStep], ...) one at a time, over
// what convertSixteen stored.
inline void convertLeft(unsigned lanes, const uint8_t *blue, const uint8_t *green, const uint8_t *red,
                        ptrdiff_t pixelStep, uint32_t *out, ptrdiff_t outStep)
{
    for (; lanes != 0; lanes &= lanes - 1) {
        const int lane = __builtin_ctz(lanes);
        const ptrdiff_t at = lane * pixelStep;
        out[lane * outStep] = packedLabOf(blue[at], green[at], red[at]);
    }
}

// Four blocks of sixteen, then one branch for the lanes they leave (one
// block in about 48 leaves one): a branch after every block, on the end of
// its long chain, held the blocks after it back (0.92 -> 0.83 ns a pixel).
// Each block writes only its own words, so the order of the writes does
// not matter.
template <class Load>
inline __attribute__((always_inline)) void convertRow(const PowerTables &p, const uint8_t *blue, const uint8_t *green,
                                                      const uint8_t *red, ptrdiff_t pixelStep, int32_t count,
                                                      uint32_t *out, ptrdiff_t outStep, Load load)
{
    constexpr int32_t blocks = 4;
    int32_t x = 0;
    for (; x + 16 * blocks <= count; x += 16 * blocks) {
        unsigned left[blocks];
        for (int32_t k = 0; k < blocks; ++k) {
            const ptrdiff_t at = ptrdiff_t(x + 16 * k) * pixelStep;
            left[k] = convertSixteen(p, load(blue + at, green + at, red + at, 16), 16, out + (x + 16 * k) * outStep,
                                     outStep);
        }
        if (__builtin_expect((left[0] | left[1] | left[2] | left[3]) != 0, 0))
            for (int32_t k = 0; k < blocks; ++k) {
                const ptrdiff_t at = ptrdiff_t(x + 16 * k) * pixelStep;
                convertLeft(left[k], blue + at, green + at, red + at, pixelStep, out + (x + 16 * k) * outStep, outStep);
            }
    }
    for (; x < count; x += 16) {
        const int32_t n = count - x < 16 ? count - x : 16;
        const ptrdiff_t at = ptrdiff_t(x) * pixelStep;
        const uint8_t *b = blue + at, *g = green + at, *r = red + at;
        convertLeft(convertSixteen(p, load(b, g, r, n), n, out + x * outStep, outStep), b, g, r, pixelStep,
                    out + x * outStep, outStep);
    }
}

}  // namespace

void packedLabRowAvx512(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep,
                        int32_t count, uint32_t *out, ptrdiff_t outStep)
{
    static const PowerTables tables = powerTables();
    const PowerTables p = tables;
    const bool interleaved = green == blue + 1 && red == blue + 2;
    if (pixelStep == 1)
        convertRow(p, blue, green, red, 1, count, out, outStep,
                   [](const uint8_t *b, const uint8_t *g, const uint8_t *r, int32_t n) { return planes(b, g, r, n); });
    else if (pixelStep == 3 && interleaved)
        convertRow(
            p, blue, green, red, 3, count, out, outStep,
            [](const uint8_t *b, const uint8_t *, const uint8_t *, int32_t n) { return interleavedByThree(b, n); });
    else if (pixelStep == 6 && interleaved)
        convertRow(
            p, blue, green, red, 6, count, out, outStep,
            [](const uint8_t *b, const uint8_t *, const uint8_t *, int32_t n) { return interleavedBySix(b, n); });
    else
        convertRow(p, blue, green, red, pixelStep, count, out, outStep,
                   [pixelStep](const uint8_t *b, const uint8_t *g, const uint8_t *r, int32_t n) {
                       return gathered(b, g, r, pixelStep, n);
                   });
}

#endif

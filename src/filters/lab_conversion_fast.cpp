#include "filters/lab_conversion_fast.h"

#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

#include "filters/instruction_sets.h"
#include "filters/lab_conversion.h"

// The plain conversion spends most of its time in pow(t, 0.333333333). Here
// the power comes from a table and a short polynomial, good to a few units
// of 1e-15, and every result is checked: each of L, a and b becomes an
// integer by a rounding that is constant between consecutive half-integers,
// so when the approximate value lies farther than `margin` from every
// half-integer it rounds to the same integer as the exactly computed value
// (the two differ by less than 1e-11). Pixels that fall within the margin,
// about one in a hundred million, are converted by convertImageToLab itself.
// The test suite compares this with convertImageToLab on every 8-bit colour.

namespace {

constexpr double exponent = 0.333333333;
constexpr double margin = 1e-9;
constexpr int indexBits = 8;
constexpr int intervals = 1 << indexBits;
constexpr int lowestExponent = -7;  // t > 0.008856 > 2^-7

// t^c = 2^(e c) * m^c for t = m 2^e, m in [1, 2). m^c on each of the 256
// intervals of m is a degree-4 Taylor polynomial around the interval's
// middle m0 in h = m - m0, |h| <= 1/512: the first omitted term is below
// 0.031 * 512^-5 < 1e-15.
struct PowerTable {
    double exponentScale[1 - lowestExponent];  // 2^(e c) for e = 0, -1, ..., lowestExponent
    double coefficients[intervals][5];

    PowerTable()
    {
        for (int e = 0; e >= lowestExponent; --e)
            exponentScale[-e] = std::pow(2.0, double(e) * exponent);
        for (int i = 0; i < intervals; ++i) {
            const double m0 = 1.0 + (i + 0.5) / intervals;
            double binomial = 1.0;  // c (c - 1) ... (c - k + 1) / k!
            for (int k = 0; k < 5; ++k) {
                coefficients[i][k] = binomial * std::pow(m0, exponent - k);
                binomial *= (exponent - k) / (k + 1);
            }
        }
    }
};

const PowerTable &powerTable()
{
    static const PowerTable table;
    return table;
}

inline double approximatePower(const PowerTable &table, double t)
{
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const int e = int((bits >> 52) & 0x7ff) - 1023;
    if (e > 0 || e < lowestExponent)
        return std::pow(t, exponent);
    const uint64_t mantissaBits = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1023) << 52);
    double m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const int i = int((bits >> (52 - indexBits)) & (intervals - 1));
    const double *a = table.coefficients[i];
    const double h = m - (1.0 + (i + 0.5) / intervals);
    return (a[0] + h * (a[1] + h * (a[2] + h * (a[3] + h * a[4])))) * table.exponentScale[-e];
}

// The same branch on the same t as the plain conversion; only pow differs.
inline double approximateLabF(const PowerTable &table, double t)
{
    if (t > 0.008856)
        return approximatePower(table, t);
    return 7.787 * t + 0.137931034;
}

// Whether v lies within the margin of a bound of the interval
// (rounded - 0.5, rounded + 0.5) on which the rounding gives `rounded`.
inline bool nearBound(double v, int32_t rounded)
{
    return v - (rounded - 0.5) < margin || (rounded + 0.5) - v < margin;
}

inline int32_t roundHalfAway(double v)
{
    return v > 0 ? int32_t(v + 0.5) : int32_t(v - 0.5);
}

uint32_t pack(int32_t L, int32_t a, int32_t b)
{
    return uint32_t(L) | (uint32_t(a + 128) << 8) | (uint32_t(b + 128) << 16);
}

}  // namespace

uint32_t exactPackedLabOf(uint8_t blue, uint8_t green, uint8_t red)
{
    uint8_t pixel[3] = {blue, green, red};
    const cv::Mat image(1, 1, CV_8UC3, pixel);
    int32_t L, a, b;
    convertImageToLab(image, &L, &a, &b);
    return pack(L, a, b);
}

#if defined(__x86_64__) || defined(__i386__)
void packedLabRowAvx2(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep, int32_t count,
                      uint32_t *out, ptrdiff_t outStep);
void packedLabRowAvx512(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep,
                        int32_t count, uint32_t *out, ptrdiff_t outStep);
#endif

namespace {

void packedLabRowPlain(const uint8_t *blue, const uint8_t *green, const uint8_t *red, ptrdiff_t pixelStep,
                       int32_t count, uint32_t *out, ptrdiff_t outStep)
{
    for (int32_t x = 0; x < count; ++x)
        out[x * outStep] = packedLabOf(blue[x * pixelStep], green[x * pixelStep], red[x * pixelStep]);
}

}  // namespace

PackedLabRow packedLabRowFor(InstructionSet set)
{
#if defined(__x86_64__) || defined(__i386__)
    const InstructionSet usable = usableInstructionSet(set);
    if (usable >= InstructionSet::avx512)
        return packedLabRowAvx512;
    if (usable >= InstructionSet::avx2)
        return packedLabRowAvx2;
#endif
    (void)set;
    return packedLabRowPlain;
}

uint32_t packedLabOf(uint8_t blue, uint8_t green, uint8_t red)
{
    const PowerTable &table = powerTable();
    // X, Y, Z exactly as the plain conversion forms them.
    const double B = blue, G = green, R = red;
    const double X = 0.412453 * R + 0.35758 * G + 0.189423 * B;
    const double Y = 0.71516 * G + 0.212671 * R + 0.072169 * B;
    const double Z = 0.019334 * R + 0.119193 * G + 0.950227 * B;
    const double fy = approximateLabF(table, Y / 255.0);
    const double fx = approximateLabF(table, X / 244.66128);
    const double fz = approximateLabF(table, Z / 277.63227);
    const double L = 116.0 * fy - 16.0;
    const double a = 500.0 * (fx - fy);
    const double b = 200.0 * (fy - fz);
    const int32_t Li = int32_t(L + 0.5), ai = roundHalfAway(a), bi = roundHalfAway(b);
    if (nearBound(L, Li) || nearBound(a, ai) || nearBound(b, bi))
        return exactPackedLabOf(blue, green, red);
    return pack(Li, ai, bi);
}

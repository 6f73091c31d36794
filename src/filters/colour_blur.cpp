#include "filters/colour_blur.h"

#include <algorithm>

#include "filters/row_workers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// With a side of 5 and no sigma given, OpenCV's Gaussian of 8-bit pixels is
// the binomial kernel 1 4 6 4 1 / 16 in each direction, in fixed point with
// no rounding before the end: each output byte is (sum + 128) >> 8 for the
// sum of the 25 pixels around it (the border replicated) weighted by the
// products of the kernel's integers. Here the same sum is formed in
// integers, columns first, then rows: the column sums are at most 16 * 255
// and the whole at most 256 * 255 + 128 < 2^16, so 16-bit lanes hold every
// partial sum exactly, and the order does not matter. Each row depends on
// the source alone, so the rows run on any threads.

#if defined(__x86_64__) || defined(__i386__)
int32_t binomialColumnSumsAvx2(const uint8_t *const rows[5], int32_t n, uint16_t *sums);
int32_t binomialRowSumsAvx2(const uint16_t *sums, int32_t n, uint8_t *out);
#else
static int32_t binomialColumnSumsAvx2(const uint8_t *const *, int32_t, uint16_t *)
{
    return 0;
}
static int32_t binomialRowSumsAvx2(const uint16_t *, int32_t, uint8_t *)
{
    return 0;
}
#endif

namespace {

constexpr int32_t padding = 6;  // two pixels of three channels either side of a row's column sums

// Column sums of the five rows around one, for the bytes c .. n - 1.
void columnSums(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, const uint8_t *r3, const uint8_t *r4,
                int32_t n, uint16_t *sums, int32_t c)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto load = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (; c + 16 <= n; c += 16) {
        const __m128i a = load(r0 + c), b = load(r1 + c), m = load(r2 + c), d = load(r3 + c), e = load(r4 + c);
        auto sum = [&](auto unpack) {
            const __m128i outer = _mm_add_epi16(unpack(a, zero), unpack(e, zero));
            const __m128i inner = _mm_add_epi16(unpack(b, zero), unpack(d, zero));
            const __m128i middle = unpack(m, zero);
            // outer + 4 inner + 6 middle
            return _mm_add_epi16(_mm_add_epi16(outer, _mm_slli_epi16(inner, 2)),
                                 _mm_add_epi16(_mm_slli_epi16(middle, 2), _mm_slli_epi16(middle, 1)));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + c),
                         sum([](__m128i x, __m128i z) { return _mm_unpacklo_epi8(x, z); }));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + c + 8),
                         sum([](__m128i x, __m128i z) { return _mm_unpackhi_epi8(x, z); }));
    }
#endif
    for (; c < n; ++c)
        sums[c] = uint16_t(r0[c] + r4[c] + 4 * (r1[c] + r3[c]) + 6 * r2[c]);
}

// Output bytes c .. n - 1 from the padded column sums (sums[padding + c] for byte c).
void rowSums(const uint16_t *sums, int32_t n, uint8_t *out, int32_t c)
{
#if defined(__SSE2__)
    auto load = [&](int32_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + at)); };
    auto eight = [&](int32_t at) {
        const __m128i outer = _mm_add_epi16(load(at), load(at + 12));
        const __m128i inner = _mm_add_epi16(load(at + 3), load(at + 9));
        const __m128i middle = load(at + 6);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(outer, _mm_slli_epi16(inner, 2)),
                                          _mm_add_epi16(_mm_slli_epi16(middle, 2), _mm_slli_epi16(middle, 1)));
        return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
    };
    for (; c + 16 <= n; c += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_packus_epi16(eight(c), eight(c + 8)));
#endif
    for (; c < n; ++c) {
        const uint32_t sum = sums[c] + sums[c + 12] + 4u * (sums[c + 3] + sums[c + 9]) + 6u * sums[c + 6];
        out[c] = uint8_t((sum + 128) >> 8);
    }
}

}  // namespace

size_t binomialBlurScratch(int32_t width)
{
    return 3 * size_t(std::max(width, 0)) + 2 * padding;
}

void blurBinomialFive(RowWorkers &workers, const uint8_t *source, ptrdiff_t sourceStep, uint8_t *out, ptrdiff_t outStep,
                      int32_t width, int32_t height, uint16_t *scratch, InstructionSet instructions, int32_t rowStep)
{
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = usableInstructionSet(instructions) >= InstructionSet::avx2;
#else
    const bool avx2 = false;
    (void)instructions;
#endif
    if (width <= 0 || height <= 0)
        return;
    const int32_t n = 3 * width;
    const size_t perThread = binomialBlurScratch(width);
    const int64_t step = std::max(rowStep, 1), rows = (int64_t(height) - 1) / step + 1;
    workers.forRows(0, rows, [&](int64_t firstRow, int64_t endRow, int32_t thread) {
        uint16_t *sums = scratch + size_t(thread) * perThread;
        for (int64_t y = firstRow * step; y < endRow * step; y += step) {
            auto row = [&](int64_t dy) { return source + std::clamp<int64_t>(y + dy, 0, height - 1) * sourceStep; };
            const uint8_t *const rows[5] = {row(-2), row(-1), row(0), row(1), row(2)};
            const int32_t wideColumns = avx2 ? binomialColumnSumsAvx2(rows, n, sums + padding) : 0;
            columnSums(rows[0], rows[1], rows[2], rows[3], rows[4], n, sums + padding, wideColumns);
            // The border pixels twice more on each side.
            for (int32_t k = 0; k < 3; ++k) {
                sums[k] = sums[k + 3] = sums[padding + k];
                sums[padding + n + k] = sums[padding + n + 3 + k] = sums[padding + n - 3 + k];
            }
            uint8_t *outRow = out + y * outStep;
            rowSums(sums, n, outRow, avx2 ? binomialRowSumsAvx2(sums, n, outRow) : 0);
        }
    });
}

// Built with -mavx2 (and nothing else beyond the project's flags: no FMA,
// which would fuse the product into the sum and change its rounding). Only
// called when the processor has AVX2.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "filters/histogram_vote_row.h"

namespace {

// Four bins at a time: widen four floats, multiply-add in double, round the
// four sums to float; up to three bins past the vote.
struct VoteAvx2 {
    static constexpr int32_t lanes = 4;
    static void add(float *bins, const double *kernel, int32_t count, float w)
    {
        const __m256d weight = _mm256_set1_pd(double(w));
        for (int32_t i = 0; i < count; i += 4) {
            const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(bins + i)),
                                              _mm256_mul_pd(weight, _mm256_loadu_pd(kernel + i)));
            _mm_storeu_ps(bins + i, _mm256_cvtpd_ps(sum));
        }
    }
    static void accumulate(double *bins, const double *kernel, int32_t count, double a)
    {
        const __m256d weight = _mm256_set1_pd(a);
        for (int32_t i = 0; i < count; i += 4)
            _mm256_storeu_pd(bins + i, _mm256_add_pd(_mm256_loadu_pd(bins + i),
                                                     _mm256_mul_pd(weight, _mm256_loadu_pd(kernel + i))));
    }
    static void clear(double *bins, int32_t count)
    {
        for (int32_t i = 0; i < count; i += 4)
            _mm256_storeu_pd(bins + i, _mm256_setzero_pd());
    }
    // These two read exactly count bins: the padding past the level's last
    // bin may hold overrun sums.
    static double maximum(const double *bins, int32_t count)
    {
        __m256d m = _mm256_setzero_pd();
        int32_t i = 0;
        for (; i + 4 <= count; i += 4)
            m = _mm256_max_pd(m, _mm256_loadu_pd(bins + i));
        __m128d h = _mm_max_pd(_mm256_castpd256_pd128(m), _mm256_extractf128_pd(m, 1));
        double highest = _mm_cvtsd_f64(_mm_max_sd(h, _mm_unpackhi_pd(h, h)));
        for (; i < count; ++i)
            highest = bins[i] > highest ? bins[i] : highest;
        return highest;
    }
    static int32_t countAtLeast(const double *bins, int32_t count, double bound, int32_t *first)
    {
        const __m256d b = _mm256_set1_pd(bound);
        int32_t n = 0;
        *first = -1;
        for (int32_t i = 0; i < count; i += 4) {
            int mask = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(bins + i), b, _CMP_GE_OQ));
            if (count - i < 4)
                mask &= (1 << (count - i)) - 1;
            if (mask) {
                if (*first < 0)
                    *first = i + __builtin_ctz(unsigned(mask));
                n += (mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1) + (mask >> 3);
            }
        }
        return n;
    }

};

} // namespace

void estimateCentreRowAvx2(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    estimateCentreRowWith<VoteAvx2>(level, cy, scratch);
}

#endif

// The bin updates of the vote with AVX2, for the AVX2 and AVX-512 row
// estimators (each source file built for its instructions includes it).
#pragma once

#include <immintrin.h>

#include "filters/histogram_vote_row.h"

namespace {

// Four bins at a time: widen four floats, multiply-add in double, round the
// four sums to float; up to three bins past the vote.
struct VoteAvx2 {
    static constexpr int32_t lanes = 4;
    // Up to eight bins in two registers, each lane forming its bin's sum with
    // the same operations in the same order; lanes past the last bin are
    // left out of the highest sum and of the contenders.
    static DirectSums directSums(const double *weights, const VotingSample *const *depths, int64_t count,
                                 const double *kernel, int32_t bins, int64_t voteCount)
    {
        if (bins > 8)
            return plainDirectSums(weights, depths, count, kernel, bins, voteCount);
        __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
        for (int64_t k = 0; k < count; ++k) {
            const double *line = kernel - depths[k]->depthSlot;
            const __m256d w = _mm256_set1_pd(weights[k]);
            low = _mm256_add_pd(low, _mm256_mul_pd(w, _mm256_loadu_pd(line)));
            high = _mm256_add_pd(high, _mm256_mul_pd(w, _mm256_loadu_pd(line + 4)));
        }
        const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
        const __m256i binCount = _mm256_set1_epi64x(bins);
        const __m256d liveLow = _mm256_castsi256_pd(_mm256_cmpgt_epi64(binCount, lane));
        const __m256d liveHigh = _mm256_castsi256_pd(
            _mm256_cmpgt_epi64(binCount, _mm256_add_epi64(lane, _mm256_set1_epi64x(4))));
        // The sums are >= 0: a left-out lane as 0.0 changes no maximum.
        const __m256d m = _mm256_max_pd(_mm256_and_pd(low, liveLow), _mm256_and_pd(high, liveHigh));
        const __m128d h = _mm_max_pd(_mm256_castpd256_pd128(m), _mm256_extractf128_pd(m, 1));
        DirectSums d;
        d.highest = _mm_cvtsd_f64(_mm_max_sd(h, _mm_unpackhi_pd(h, h)));
        const __m256d bound = _mm256_set1_pd(contenderBound(voteCount, d.highest));
        const int mask = _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(low, bound, _CMP_GE_OQ), liveLow))
                       | _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(high, bound, _CMP_GE_OQ), liveHigh)) << 4;
        d.contenders = __builtin_popcount(unsigned(mask));
        d.bin = mask ? __builtin_ctz(unsigned(mask)) : 0;
        return d;
    }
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
            _mm256_storeu_pd(
                bins + i, _mm256_add_pd(_mm256_loadu_pd(bins + i), _mm256_mul_pd(weight, _mm256_loadu_pd(kernel + i))));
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

}  // namespace

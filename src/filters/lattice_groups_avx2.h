// The kernels of lattice_groups.h for eight lanes of AVX2.
#pragma once

#include <immintrin.h>

#include "filters/lattice_groups.h"

namespace {

struct GroupsAvx2 {
    static constexpr int lanes = 8;
    static constexpr bool walksBoth = false;

    static uint32_t store(const LevelView &level, int64_t cy, int64_t c0, int64_t s, int32_t count,
                          const GroupLanes<lanes> &g)
    {
        return storeLanes(level, cy, c0, s, count, g);
    }

    using Labs = __m256i;

    // The Lab of the centres, s apart from centres[0] (only of the row's count centres).
    static __m256i centreLabs(const uint32_t *centres, int64_t s, int32_t count, int64_t)
    {
        const __m256i lane = _mm256_min_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(count - 1));
        return _mm256_i32gather_epi32(reinterpret_cast<const int *>(centres),
                                      _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(s))), 4);
    }

    // The lowest and highest depth slot and the number of samples of each
    // lane's window, and the lanes' classes (classifyLanes).
    static void scan(const LevelView &level, const GroupLimits &limits, const LatticeWindow &w, int64_t n,
                     int32_t count, GroupLanes<lanes> &g)
    {
        const __m256i none = _mm256_set1_epi32(-1);
        __m256i low = none, high = none, votes = _mm256_setzero_si256();
        for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
            const int32_t *slots = level.lattice.slot + latticeIndex(level, i, w.firstColumn);
            for (int64_t j = 0; j < n; ++j) {
                const __m256i slot = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(slots + j));
                // -1 (no sample) is the highest unsigned and the lowest signed value.
                low = _mm256_min_epu32(low, slot);
                high = _mm256_max_epi32(high, slot);
                votes = _mm256_sub_epi32(votes, _mm256_cmpgt_epi32(slot, none));
            }
        }
        // Keeps the three in registers through the loop (GCC otherwise
        // builds one of them in the memory it is later stored to).
        asm("" : "+x"(low), "+x"(high), "+x"(votes));
        _mm256_store_si256(reinterpret_cast<__m256i *>(g.minSlot), low);
        _mm256_store_si256(reinterpret_cast<__m256i *>(g.span), _mm256_sub_epi32(high, low));
        _mm256_store_si256(reinterpret_cast<__m256i *>(g.votes), votes);
        classifyLanes(limits, count, g);
    }

    // |dL| + |da| + |db| of eight packed colours against eight others.
    static __m256i labDistances(__m256i p, __m256i q)
    {
        const __m256i bytes = _mm256_sub_epi8(_mm256_max_epu8(p, q), _mm256_min_epu8(p, q));
        return _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
    }

    // Per lane the summed weights of the depth slots minSlot + d, d < D.
    template <int D>
    static void sumWeights(const LevelView &level, const LatticeWindow &w, int64_t n, __m256i centreLab,
                           __m256i minSlot, __m256 *sums)
    {
        __m256 acc[D];
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            acc[d] = _mm256_setzero_ps();
        const float *range = level.weights.range;
        for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
            const size_t row = latticeIndex(level, i, w.firstColumn);
            const int32_t *slots = level.lattice.slot + row;
            const uint32_t *labs = level.lattice.lab + row;
            const float *spatial = w.weights + (i - w.firstRow) * level.lattice.side;
            for (int64_t j = 0; j < n; ++j) {
                const __m256i lab = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(labs + j));
                const __m256 weight = _mm256_mul_ps(_mm256_i32gather_ps(range, labDistances(lab, centreLab), 4),
                                                    _mm256_broadcast_ss(spatial + j));
                // Points without a sample (-1) never match a slot >= minSlot.
                const __m256i offset = _mm256_sub_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(slots + j)), minSlot);
#pragma GCC unroll 8
                for (int d = 0; d < D; ++d)
                    acc[d] = _mm256_add_ps(
                        acc[d],
                        _mm256_and_ps(weight, _mm256_castsi256_ps(_mm256_cmpeq_epi32(offset, _mm256_set1_epi32(d)))));
            }
        }
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            sums[d] = acc[d];
    }

    // The bins minSlot - 1 .. minSlot + D of four lanes (half of the eight)
    // by boundedPeak's rule: per lane all ones in *decided where it decides,
    // the bin's offset from minSlot in *bin.
    template <int D>
    static void decideHalf(const LevelView &level, const __m256 *sums, int half, const int32_t *span,
                           const int32_t *votes, __m256d *decided, __m256d *bin)
    {
        __m256d a[D];
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            a[d] = _mm256_cvtps_pd(half ? _mm256_extractf128_ps(sums[d], 1) : _mm256_castps256_ps128(sums[d]));
        const __m256i span64 = _mm256_cvtepi32_epi64(
            _mm_load_si128(reinterpret_cast<const __m128i *>(span + 4 * half)));
        __m256d s[D + 2];
        __m256d highest = _mm256_setzero_pd();
#pragma GCC unroll 8
        for (int b = -1; b <= D; ++b) {
            __m256d sum = _mm256_setzero_pd();
#pragma GCC unroll 8
            for (int d = 0; d < D; ++d)
                sum = _mm256_add_pd(sum, _mm256_mul_pd(a[d], _mm256_set1_pd(level.votes.kernelLine[b - d])));
            // Past the lane's bins when b > span + 1.
            const __m256i past = _mm256_cmpgt_epi64(_mm256_set1_epi64x(b - 1), span64);
            s[b + 1] = _mm256_andnot_pd(_mm256_castsi256_pd(past), sum);
            highest = _mm256_max_pd(highest, s[b + 1]);
        }
        const __m256d n = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i *>(votes + 4 * half)));
        const __m256d tau = _mm256_mul_pd(n, _mm256_set1_pd(0x1p-22));
        const __m256d alpha = _mm256_mul_pd(n, _mm256_set1_pd(0x1p-148));
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d bound = _mm256_sub_pd(
            _mm256_mul_pd(highest, _mm256_sub_pd(one, _mm256_mul_pd(_mm256_set1_pd(2.5), tau))),
            _mm256_mul_pd(_mm256_set1_pd(3.0), alpha));
        __m256d contenders = _mm256_setzero_pd(), where = _mm256_setzero_pd();
#pragma GCC unroll 8
        for (int b = -1; b <= D; ++b) {
            const __m256d contender = _mm256_cmp_pd(s[b + 1], bound, _CMP_GE_OQ);
            contenders = _mm256_add_pd(contenders, _mm256_and_pd(contender, one));
            where = _mm256_add_pd(where, _mm256_and_pd(contender, _mm256_set1_pd(double(b))));
        }
        const __m256d low = _mm256_sub_pd(_mm256_mul_pd(highest, _mm256_sub_pd(one, tau)), alpha);
        const __m256d high = _mm256_add_pd(_mm256_mul_pd(highest, _mm256_add_pd(one, tau)), alpha);
        *decided = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(contenders, one, _CMP_EQ_OQ),
                                               _mm256_cmp_pd(low, _mm256_setzero_pd(), _CMP_GT_OQ)),
                                 _mm256_cmp_pd(high, _mm256_set1_pd(0.5 * double(FLT_MAX)), _CMP_LT_OQ));
        *bin = where;
    }

    // Sums the lanes' weights over D depth slots and decides each lane.
    template <int D>
    static void decide(const LevelView &level, const LatticeWindow &w, int64_t n, __m256i centreLab,
                       GroupLanes<lanes> &g)
    {
        __m256 sums[D];
        sumWeights<D>(level, w, n, centreLab, _mm256_load_si256(reinterpret_cast<const __m256i *>(g.minSlot)), sums);
        alignas(32) double decided[lanes], bin[lanes];
        for (int half = 0; half < 2; ++half) {
            __m256d d, b;
            decideHalf<D>(level, sums, half, g.span, g.votes, &d, &b);
            _mm256_store_pd(decided + 4 * half, d);
            _mm256_store_pd(bin + 4 * half, b);
        }
        for (int32_t k = 0; k < lanes; ++k) {
            if ((g.ok >> k) & 1u && decided[k] != 0.0) {
                g.decided |= 1u << k;
                g.bin[k] = int32_t(bin[k]);
            }
        }
    }
};

}  // namespace

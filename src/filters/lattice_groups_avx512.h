// The kernels of lattice_groups.h for sixteen lanes of AVX-512.
#pragma once

#include <immintrin.h>

#include "filters/lattice_groups.h"

namespace {

struct GroupsAvx512 {
    static constexpr int lanes = 16;

    // The lowest and highest depth slot and the number of samples of each lane's window.
    static void scan(const LevelView &level, const LatticeWindow &w, int64_t n, GroupLanes<lanes> &g)
    {
        const __m512i none = _mm512_set1_epi32(-1), one = _mm512_set1_epi32(1);
        __m512i low = none, high = none, votes = _mm512_setzero_si512();
        for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
            const int32_t *slots = level.lattice.slot + latticeIndex(level, i, w.firstColumn);
            for (int64_t j = 0; j < n; ++j) {
                const __m512i slot = _mm512_loadu_si512(slots + j);
                // -1 (no sample) is the highest unsigned and the lowest signed value.
                low = _mm512_min_epu32(low, slot);
                high = _mm512_max_epi32(high, slot);
                votes = _mm512_mask_add_epi32(votes, _mm512_cmpgt_epi32_mask(slot, none), votes, one);
            }
        }
        _mm512_store_si512(g.minSlot, low);
        _mm512_store_si512(g.span, _mm512_sub_epi32(high, low));
        _mm512_store_si512(g.votes, votes);
    }

    // |dL| + |da| + |db| of sixteen packed colours against sixteen others.
    static __m512i labDistances(__m512i p, __m512i q)
    {
        const __m512i bytes = _mm512_sub_epi8(_mm512_max_epu8(p, q), _mm512_min_epu8(p, q));
        return _mm512_madd_epi16(_mm512_maddubs_epi16(bytes, _mm512_set1_epi8(1)), _mm512_set1_epi16(1));
    }

    // Range weights by colour distance: the first 64 entries of the table
    // from four registers, the rest (rare between a centre and its
    // neighbours) by a gather when any lane needs one.
    struct RangeLookup {
        const float *table;
        __m512 t0, t1, t2, t3;

        explicit RangeLookup(const float *range)
            : table(range), t0(_mm512_loadu_ps(range)), t1(_mm512_loadu_ps(range + 16)),
              t2(_mm512_loadu_ps(range + 32)), t3(_mm512_loadu_ps(range + 48))
        {
        }
        __m512 operator()(__m512i distance) const
        {
            if (_mm512_cmpge_epu32_mask(distance, _mm512_set1_epi32(64)))
                return _mm512_i32gather_ps(distance, table, 4);
            const __m512 low = _mm512_permutex2var_ps(t0, distance, t1);
            const __m512 high = _mm512_permutex2var_ps(t2, distance, t3);
            return _mm512_mask_blend_ps(_mm512_test_epi32_mask(distance, _mm512_set1_epi32(32)), low, high);
        }
    };

    // Per lane the summed weights of the depth slots minSlot + d, d < D.
    template <int D>
    static void sumWeights(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                           __m512i minSlot, __m512 *sums)
    {
        __m512 acc[D];
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            acc[d] = _mm512_setzero_ps();
        const RangeLookup range(level.weights.range);
        for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
            const size_t row = latticeIndex(level, i, w.firstColumn);
            const int32_t *slots = level.lattice.slot + row;
            const uint32_t *labs = level.lattice.lab + row;
            const float *spatial = w.weights + (i - w.firstRow) * level.lattice.side;
            for (int64_t j = 0; j < n; ++j) {
                const __m512i distance = labDistances(_mm512_loadu_si512(labs + j), centreLab);
                const __m512 weight = _mm512_mul_ps(range(distance), _mm512_set1_ps(spatial[j]));
                // Points without a sample (-1) never match a slot >= minSlot.
                const __m512i offset = _mm512_sub_epi32(_mm512_loadu_si512(slots + j), minSlot);
#pragma GCC unroll 8
                for (int d = 0; d < D; ++d)
                    acc[d] = _mm512_mask_add_ps(acc[d], _mm512_cmpeq_epi32_mask(offset, _mm512_set1_epi32(d)), acc[d],
                                                weight);
            }
        }
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            sums[d] = acc[d];
    }

    // The bins minSlot - 1 .. minSlot + D of eight lanes (half of the
    // sixteen) by boundedPeak's rule: the lanes that decide, and per lane
    // the bin's offset from minSlot in *bin.
    template <int D>
    static __mmask8 decideHalf(const LevelView &level, const __m512 *sums, int half, const int32_t *span,
                               const int32_t *votes, __m512d *bin)
    {
        __m512d a[D];
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            a[d] = _mm512_cvtps_pd(half ? _mm512_extractf32x8_ps(sums[d], 1) : _mm512_castps512_ps256(sums[d]));
        const __m512i span64 = _mm512_cvtepi32_epi64(
            _mm256_load_si256(reinterpret_cast<const __m256i *>(span + 8 * half)));
        __m512d s[D + 2];
        __m512d highest = _mm512_setzero_pd();
#pragma GCC unroll 8
        for (int b = -1; b <= D; ++b) {
            __m512d sum = _mm512_setzero_pd();
#pragma GCC unroll 8
            for (int d = 0; d < D; ++d)
                sum = _mm512_add_pd(sum, _mm512_mul_pd(a[d], _mm512_set1_pd(level.votes.kernelLine[b - d])));
            // Past the lane's bins when b > span + 1.
            const __mmask8 past = _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(b - 1), span64);
            s[b + 1] = _mm512_maskz_mov_pd(__mmask8(~past), sum);
            highest = _mm512_max_pd(highest, s[b + 1]);
        }
        const __m512d n = _mm512_cvtepi32_pd(_mm256_load_si256(reinterpret_cast<const __m256i *>(votes + 8 * half)));
        const __m512d tau = _mm512_mul_pd(n, _mm512_set1_pd(0x1p-22));
        const __m512d alpha = _mm512_mul_pd(n, _mm512_set1_pd(0x1p-148));
        const __m512d one = _mm512_set1_pd(1.0);
        const __m512d bound = _mm512_sub_pd(
            _mm512_mul_pd(highest, _mm512_sub_pd(one, _mm512_mul_pd(_mm512_set1_pd(2.5), tau))),
            _mm512_mul_pd(_mm512_set1_pd(3.0), alpha));
        __m512d contenders = _mm512_setzero_pd(), where = _mm512_setzero_pd();
#pragma GCC unroll 8
        for (int b = -1; b <= D; ++b) {
            const __mmask8 contender = _mm512_cmp_pd_mask(s[b + 1], bound, _CMP_GE_OQ);
            contenders = _mm512_mask_add_pd(contenders, contender, contenders, one);
            where = _mm512_mask_add_pd(where, contender, where, _mm512_set1_pd(double(b)));
        }
        const __m512d low = _mm512_sub_pd(_mm512_mul_pd(highest, _mm512_sub_pd(one, tau)), alpha);
        const __m512d high = _mm512_add_pd(_mm512_mul_pd(highest, _mm512_add_pd(one, tau)), alpha);
        *bin = where;
        return _mm512_cmp_pd_mask(contenders, one, _CMP_EQ_OQ)
             & _mm512_cmp_pd_mask(low, _mm512_setzero_pd(), _CMP_GT_OQ)
             & _mm512_cmp_pd_mask(high, _mm512_set1_pd(0.5 * double(FLT_MAX)), _CMP_LT_OQ);
    }

    // Sums the lanes' weights over D depth slots and decides each lane.
    template <int D>
    static void decide(const LevelView &level, const LatticeWindow &w, int64_t n, const uint32_t *centres, int64_t s,
                       int32_t count, GroupLanes<lanes> &g)
    {
        const __m512i lane = _mm512_min_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                              _mm512_set1_epi32(count - 1));
        const __m512i centreLab = _mm512_i32gather_epi32(_mm512_mullo_epi32(lane, _mm512_set1_epi32(int32_t(s))),
                                                         centres, 4);
        __m512 sums[D];
        sumWeights<D>(level, w, n, centreLab, _mm512_load_si512(g.minSlot), sums);
        alignas(64) double bin[lanes];
        unsigned decided = 0;
        for (int half = 0; half < 2; ++half) {
            __m512d b;
            decided |= unsigned(decideHalf<D>(level, sums, half, g.span, g.votes, &b)) << (8 * half);
            _mm512_store_pd(bin + 8 * half, b);
        }
        for (int32_t k = 0; k < lanes; ++k) {
            g.decided[k] = (decided >> k) & 1u;
            g.bin[k] = g.decided[k] ? int32_t(bin[k]) : 0;
        }
    }
};

}  // namespace

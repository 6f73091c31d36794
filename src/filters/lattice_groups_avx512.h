// The kernels of lattice_groups.h for sixteen lanes of AVX-512.
#pragma once

#include <immintrin.h>

#include "filters/lattice_groups.h"

namespace {

struct GroupsAvx512 {
    static constexpr int lanes = 16;

    // The lanes whose vote count n has bit n set in settles (n < 64).
    static __mmask16 settledByVotes(uint64_t settles, __m512i votes)
    {
        const __m512i low = _mm512_srlv_epi32(_mm512_set1_epi32(int32_t(uint32_t(settles))), votes);
        const __m512i high = _mm512_srlv_epi32(_mm512_set1_epi32(int32_t(uint32_t(settles >> 32))),
                                               _mm512_sub_epi32(votes, _mm512_set1_epi32(32)));
        return _mm512_test_epi32_mask(_mm512_or_si512(low, high), _mm512_set1_epi32(1));
    }

    // classifyLanes, sixteen lanes at a time.
    static void classify(const GroupLimits &limits, int32_t count, GroupLanes<lanes> &g)
    {
        const __m512i low = _mm512_load_si512(g.minSlot), span = _mm512_load_si512(g.span);
        const __m512i votes = _mm512_load_si512(g.votes);
        const __mmask16 live = __mmask16((1u << count) - 1u);
        const __mmask16 inRange = _mm512_mask_cmpgt_epi32_mask(live, votes, _mm512_setzero_si512())
                                & _mm512_cmpge_epi32_mask(low, _mm512_set1_epi32(limits.lowestSlot))
                                & _mm512_cmple_epi32_mask(_mm512_add_epi32(low, span),
                                                          _mm512_set1_epi32(limits.highestSlot));
        const __mmask16 narrow = _mm512_mask_cmplt_epi32_mask(inRange, span, _mm512_set1_epi32(groupDepths));
        const __mmask16 settles = _mm512_mask_cmpeq_epi32_mask(narrow, span, _mm512_setzero_si512())
                                & _mm512_cmpge_epi32_mask(low, _mm512_set1_epi32(limits.fullLow))
                                & _mm512_cmple_epi32_mask(low, _mm512_set1_epi32(limits.fullHigh))
                                & settledByVotes(limits.settles, votes);
        g.ok = narrow;
        g.settled = settles;
        g.wide = inRange & __mmask16(~narrow);
        const __mmask16 summed = narrow & __mmask16(~settles);
        g.depths = summed ? _mm512_mask_reduce_max_epi32(summed, span) + 1 : 0;
    }

    // The peaks of a group's settled and decided lanes, and those lanes.
    static __m512i peaks(const LevelView &level, int32_t count, const GroupLanes<lanes> &g, __mmask16 *done)
    {
        const __mmask16 live = __mmask16((1u << count) - 1u);
        const __mmask16 summed = __mmask16((g.ok | g.wide) & g.decided & ~g.settled);
        *done = (__mmask16(g.settled) | summed) & live;
        const __m512i bin = _mm512_maskz_load_epi32(summed, g.bin);
        return _mm512_add_epi32(_mm512_add_epi32(_mm512_load_si512(g.minSlot), bin),
                                _mm512_set1_epi32(int32_t(level.bins.lowestDepth)));
    }

    // Two groups of spacing 2 and stride 1, centres c0, c0 + 2, ... and c0
    // + 1, c0 + 3, ...: their 32 consecutive peaks and valid flags in whole
    // stores.
    static void storePair(const LevelView &level, int64_t cy, int64_t c0, const int32_t *count,
                          const GroupLanes<lanes> *g, uint32_t *left)
    {
        __mmask16 done[2];
        const __m512i even = peaks(level, count[0], g[0], &done[0]), odd = peaks(level, count[1], g[1], &done[1]);
        const __m512i first = _mm512_permutex2var_epi32(
            even, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), odd);
        const __m512i second = _mm512_permutex2var_epi32(
            even, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), odd);
        const uint32_t both = spreadBits(done[0]) | spreadBits(done[1]) << 1;
        const int32_t positions = count[0] + count[1];
        const uint32_t live = positions >= 32 ? ~0u : (1u << positions) - 1u;
        const size_t q = size_t(cy) * size_t(level.geometry.width) + size_t(c0);
        _mm512_mask_storeu_epi32(level.out.depthGrid + q, __mmask16(both), first);
        _mm512_mask_storeu_epi32(level.out.depthGrid + q + 16, __mmask16(both >> 16), second);
        _mm512_mask_storeu_ps(level.out.validGrid + q, __mmask16(live), _mm512_set1_ps(1.0f));
        _mm512_mask_storeu_ps(level.out.validGrid + q + 16, __mmask16(live >> 16), _mm512_set1_ps(1.0f));
        left[0] = uint32_t((1u << count[0]) - 1u) & ~uint32_t(done[0]);
        left[1] = uint32_t((1u << count[1]) - 1u) & ~uint32_t(done[1]);
    }

    // Bit k of v to bit 2k.
    static uint32_t spreadBits(uint32_t v)
    {
        v = (v | v << 8) & 0x00ff00ffu;
        v = (v | v << 4) & 0x0f0f0f0fu;
        v = (v | v << 2) & 0x33333333u;
        return (v | v << 1) & 0x55555555u;
    }

    // storeLanes, sixteen lanes at a time: the peaks scattered to the
    // centres s apart.
    static uint32_t store(const LevelView &level, int64_t cy, int64_t c0, int64_t s, int32_t count,
                          const GroupLanes<lanes> &g)
    {
        const __mmask16 live = __mmask16((1u << count) - 1u);
        __mmask16 done;
        const __m512i peak = peaks(level, count, g, &done);
        const __m512i at = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                              _mm512_set1_epi32(int32_t(s)));
        const size_t q = size_t(cy) * size_t(level.geometry.width) + size_t(c0);
        _mm512_mask_i32scatter_epi32(level.out.depthGrid + q, done, at, peak, 4);
        _mm512_mask_i32scatter_ps(level.out.validGrid + q, live, at, _mm512_set1_ps(1.0f), 4);
        return uint32_t(live & __mmask16(~done));
    }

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
    // from four registers. Distances from 64 on are rare between a centre
    // and its neighbours: a checked lookup gathers them when any lane needs
    // one; an unchecked one gives some entry below 64 for them and notes the
    // lanes in `far`, so that a window where any occurs is summed again,
    // checked (a branch per point costs more than the rare second pass).
    template <bool Checked>
    struct RangeLookup {
        const float *table;
        __m512 t0, t1, t2, t3;
        __mmask16 far = 0;

        explicit RangeLookup(const float *range)
            : table(range), t0(_mm512_loadu_ps(range)), t1(_mm512_loadu_ps(range + 16)),
              t2(_mm512_loadu_ps(range + 32)), t3(_mm512_loadu_ps(range + 48))
        {
        }
        __m512 operator()(__m512i distance)
        {
            const __mmask16 beyond = _mm512_cmpge_epu32_mask(distance, _mm512_set1_epi32(64));
            if (Checked && beyond)
                return _mm512_i32gather_ps(distance, table, 4);
            far |= beyond;
            const __m512 low = _mm512_permutex2var_ps(t0, distance, t1);
            const __m512 high = _mm512_permutex2var_ps(t2, distance, t3);
            return _mm512_mask_blend_ps(_mm512_test_epi32_mask(distance, _mm512_set1_epi32(32)), low, high);
        }
    };

    // Per lane the summed weights of the depth slots minSlot + d, d < D;
    // false when an unchecked lookup met a far distance.
    template <int D, bool Checked>
    static bool sumWeightsWith(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                               __m512i minSlot, __m512 *sums)
    {
        __m512 acc[D];
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            acc[d] = _mm512_setzero_ps();
        RangeLookup<Checked> range(level.weights.range);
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
        return !range.far;
    }

    // Per lane the summed weights of the depth slots minSlot + d, d < D.
    template <int D>
    static void sumWeights(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                           __m512i minSlot, __m512 *sums)
    {
        if (!sumWeightsWith<D, false>(level, w, n, centreLab, minSlot, sums))
            sumWeightsWith<D, true>(level, w, n, centreLab, minSlot, sums);
    }

    // boundedPeak's rule over `bins` sums s of eight lanes (half of the
    // sixteen) with n votes each: the lanes it decides, and where in *bin
    // (offset[b] for the one contender b).
    static __mmask8 boundedChoice(const __m512d *s, const __m512d *offset, int bins, __m512d n, __m512d *bin)
    {
        __m512d highest = _mm512_setzero_pd();
        for (int b = 0; b < bins; ++b)
            highest = _mm512_max_pd(highest, s[b]);
        const __m512d tau = _mm512_mul_pd(n, _mm512_set1_pd(0x1p-22));
        const __m512d alpha = _mm512_mul_pd(n, _mm512_set1_pd(0x1p-148));
        const __m512d one = _mm512_set1_pd(1.0);
        const __m512d bound = _mm512_sub_pd(
            _mm512_mul_pd(highest, _mm512_sub_pd(one, _mm512_mul_pd(_mm512_set1_pd(2.5), tau))),
            _mm512_mul_pd(_mm512_set1_pd(3.0), alpha));
        __m512d contenders = _mm512_setzero_pd(), where = _mm512_setzero_pd();
        for (int b = 0; b < bins; ++b) {
            const __mmask8 contender = _mm512_cmp_pd_mask(s[b], bound, _CMP_GE_OQ);
            contenders = _mm512_mask_add_pd(contenders, contender, contenders, one);
            where = _mm512_mask_add_pd(where, contender, where, offset[b]);
        }
        const __m512d low = _mm512_sub_pd(_mm512_mul_pd(highest, _mm512_sub_pd(one, tau)), alpha);
        const __m512d high = _mm512_add_pd(_mm512_mul_pd(highest, _mm512_add_pd(one, tau)), alpha);
        *bin = where;
        return _mm512_cmp_pd_mask(contenders, one, _CMP_EQ_OQ)
             & _mm512_cmp_pd_mask(low, _mm512_setzero_pd(), _CMP_GT_OQ)
             & _mm512_cmp_pd_mask(high, _mm512_set1_pd(0.5 * double(FLT_MAX)), _CMP_LT_OQ);
    }

    static __m512d half64Double(const int32_t *v, int half)
    {
        return _mm512_cvtepi32_pd(_mm256_load_si256(reinterpret_cast<const __m256i *>(v + 8 * half)));
    }

    static __m512i half64(__m512i v, int half)
    {
        return _mm512_cvtepi32_epi64(half ? _mm512_extracti64x4_epi64(v, 1) : _mm512_castsi512_si256(v));
    }

    static __m512d halfSums(__m512 v, int half)
    {
        return _mm512_cvtps_pd(half ? _mm512_extractf32x8_ps(v, 1) : _mm512_castps512_ps256(v));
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
            a[d] = halfSums(sums[d], half);
        const __m512i span64 = _mm512_cvtepi32_epi64(
            _mm256_load_si256(reinterpret_cast<const __m256i *>(span + 8 * half)));
        __m512d s[D + 2], offset[D + 2];
#pragma GCC unroll 8
        for (int b = -1; b <= D; ++b) {
            __m512d sum = _mm512_setzero_pd();
#pragma GCC unroll 8
            for (int d = 0; d < D; ++d)
                sum = _mm512_add_pd(sum, _mm512_mul_pd(a[d], _mm512_set1_pd(level.votes.kernelLine[b - d])));
            // Past the lane's bins when b > span + 1.
            const __mmask8 past = _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(b - 1), span64);
            s[b + 1] = _mm512_maskz_mov_pd(__mmask8(~past), sum);
            offset[b + 1] = _mm512_set1_pd(double(b));
        }
        return boundedChoice(s, offset, D + 2, half64Double(votes, half), bin);
    }

    // The two clusters of the wide lanes: the weights of the depth slots
    // minSlot + d and maxSlot - d, d < clusterDepths, the highest offset
    // of a sample in each, and the lanes with a sample in neither.
    struct Clusters {
        __m512 low[clusterDepths], high[clusterDepths];
        __m512i lowReach, highReach;
        __mmask16 stray;
        bool complete;  // no unchecked lookup met a far distance
    };

    template <bool Checked>
    static Clusters sumClustersWith(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                                    __m512i minSlot, __m512i maxSlot)
    {
        Clusters c;
        for (int d = 0; d < clusterDepths; ++d)
            c.low[d] = c.high[d] = _mm512_setzero_ps();
        c.lowReach = c.highReach = _mm512_setzero_si512();
        c.stray = 0;
        const __m512i depths = _mm512_set1_epi32(clusterDepths), none = _mm512_set1_epi32(-1);
        RangeLookup<Checked> range(level.weights.range);
        for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
            const size_t row = latticeIndex(level, i, w.firstColumn);
            const int32_t *slots = level.lattice.slot + row;
            const uint32_t *labs = level.lattice.lab + row;
            const float *spatial = w.weights + (i - w.firstRow) * level.lattice.side;
            for (int64_t j = 0; j < n; ++j) {
                const __m512i distance = labDistances(_mm512_loadu_si512(labs + j), centreLab);
                const __m512 weight = _mm512_mul_ps(range(distance), _mm512_set1_ps(spatial[j]));
                const __m512i slot = _mm512_loadu_si512(slots + j);
                const __mmask16 valid = _mm512_cmpgt_epi32_mask(slot, none);
                const __m512i up = _mm512_sub_epi32(slot, minSlot), down = _mm512_sub_epi32(maxSlot, slot);
                const __mmask16 inLow = _mm512_mask_cmplt_epu32_mask(valid, up, depths);
                const __mmask16 inHigh = _mm512_mask_cmplt_epu32_mask(valid, down, depths) & __mmask16(~inLow);
                c.stray |= valid & __mmask16(~(inLow | inHigh));
                c.lowReach = _mm512_mask_max_epi32(c.lowReach, inLow, c.lowReach, up);
                c.highReach = _mm512_mask_max_epi32(c.highReach, inHigh, c.highReach, down);
#pragma GCC unroll 8
                for (int d = 0; d < clusterDepths; ++d) {
                    const __m512i at = _mm512_set1_epi32(d);
                    c.low[d] = _mm512_mask_add_ps(c.low[d], _mm512_mask_cmpeq_epi32_mask(inLow, up, at), c.low[d],
                                                  weight);
                    c.high[d] = _mm512_mask_add_ps(c.high[d], _mm512_mask_cmpeq_epi32_mask(inHigh, down, at), c.high[d],
                                                   weight);
                }
            }
        }
        c.complete = !range.far;
        return c;
    }

    static Clusters sumClusters(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                                __m512i minSlot, __m512i maxSlot)
    {
        const Clusters c = sumClustersWith<false>(level, w, n, centreLab, minSlot, maxSlot);
        return c.complete ? c : sumClustersWith<true>(level, w, n, centreLab, minSlot, maxSlot);
    }

    // The bins -1 .. clusterDepths from a cluster's end depth (towards the
    // other), of eight lanes: their sums into s, those past reach + 1 as 0.0.
    static void clusterBins(const LevelView &level, const __m512 *sums, int half, __m512i reach64, __m512d *s)
    {
        __m512d a[clusterDepths];
        for (int d = 0; d < clusterDepths; ++d)
            a[d] = _mm512_cvtps_pd(half ? _mm512_extractf32x8_ps(sums[d], 1) : _mm512_castps512_ps256(sums[d]));
#pragma GCC unroll 8
        for (int b = -1; b <= clusterDepths; ++b) {
            __m512d sum = _mm512_setzero_pd();
#pragma GCC unroll 8
            for (int d = 0; d < clusterDepths; ++d)
                sum = _mm512_add_pd(sum, _mm512_mul_pd(a[d], _mm512_set1_pd(level.votes.kernelLine[b - d])));
            const __mmask8 past = _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(b - 1), reach64);
            s[b + 1] = _mm512_maskz_mov_pd(__mmask8(~past), sum);
        }
    }

    // Eight of the wide lanes whose clusters lie apart, by boundedPeak's
    // rule over both clusters' bins; *bin: the bin's offset from minSlot.
    static __mmask8 decideApartHalf(const LevelView &level, const Clusters &c, int half, const int32_t *span,
                                    const int32_t *votes, __m512d *bin)
    {
        constexpr int bins = clusterDepths + 2;
        __m512d s[2 * bins], offset[2 * bins];
        clusterBins(level, c.low, half, half64(c.lowReach, half), s);
        clusterBins(level, c.high, half, half64(c.highReach, half), s + bins);
        const __m512d spanD = half64Double(span, half);
        // Low bins count up from minSlot, high ones down from maxSlot.
        for (int b = 0; b < bins; ++b) {
            offset[b] = _mm512_set1_pd(double(b - 1));
            offset[bins + b] = _mm512_sub_pd(spanD, _mm512_set1_pd(double(b - 1)));
        }
        return boundedChoice(s, offset, 2 * bins, half64Double(votes, half), bin);
    }

    // Eight of the wide lanes, every bin minSlot - 1 .. minSlot + widest + 1
    // from both clusters (the high one's kernel distances differ from lane
    // to lane: read from kernel16, the first 16 distances); those past a
    // lane's span + 1 as 0.0.
    static __mmask8 decideCloseHalf(const LevelView &level, const Clusters &c, int half, const int32_t *span,
                                    const int32_t *votes, int32_t widest, const double *kernel16, __m512d *bin)
    {
        __m512d low[clusterDepths], high[clusterDepths];
        for (int d = 0; d < clusterDepths; ++d) {
            low[d] = halfSums(c.low[d], half);
            high[d] = halfSums(c.high[d], half);
        }
        const __m512d k0 = _mm512_loadu_pd(kernel16), k1 = _mm512_loadu_pd(kernel16 + 8);
        const __m512i span64 = _mm512_cvtepi32_epi64(
            _mm256_load_si256(reinterpret_cast<const __m256i *>(span + 8 * half)));
        constexpr int most = 2 * closeRelaxation - 1 + 2 * clusterDepths + 2;
        __m512d s[most], offset[most];
        const int bins = widest + 3;
        for (int b = -1; b <= widest + 1; ++b) {
            __m512d sum = _mm512_setzero_pd();
            const __m512i x = _mm512_sub_epi64(span64, _mm512_set1_epi64(b));
#pragma GCC unroll 8
            for (int d = 0; d < clusterDepths; ++d) {
                sum = _mm512_add_pd(sum, _mm512_mul_pd(low[d], _mm512_set1_pd(level.votes.kernelLine[b - d])));
                const __m512i distance = _mm512_abs_epi64(_mm512_sub_epi64(x, _mm512_set1_epi64(d)));
                const __m512d k = _mm512_permutex2var_pd(k0, _mm512_min_epu64(distance, _mm512_set1_epi64(15)), k1);
                sum = _mm512_add_pd(sum, _mm512_mul_pd(high[d], k));
            }
            const __mmask8 past = _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(b - 1), span64);
            s[b + 1] = _mm512_maskz_mov_pd(__mmask8(~past), sum);
            offset[b + 1] = _mm512_set1_pd(double(b));
        }
        return boundedChoice(s, offset, bins, half64Double(votes, half), bin);
    }

    // The bins of the lanes in `decided` (whole numbers as doubles, two
    // halves) into g.bin, in one store.
    static void keepBins(const __m512d *bins, unsigned decided, GroupLanes<lanes> &g)
    {
        const __m512i bin = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(bins[0])),
                                               _mm512_cvttpd_epi32(bins[1]), 1);
        _mm512_mask_storeu_epi32(g.bin, __mmask16(decided), bin);
        g.decided |= decided;
    }

    // The Lab of the centres, s apart from centres[0]; with s = 2 from two
    // loads (only of the row's count centres).
    static __m512i centreLabs(const uint32_t *centres, int64_t s, int32_t count)
    {
        if (s == 2) {
            const int32_t words = 2 * count - 1;
            const __m512i first = _mm512_maskz_loadu_epi32(__mmask16((1u << std::min(words, 16)) - 1u), centres);
            const __m512i second = _mm512_maskz_loadu_epi32(__mmask16(words > 16 ? (1u << (words - 16)) - 1u : 0u),
                                                            centres + 16);
            return _mm512_permutex2var_epi32(
                first, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), second);
        }
        const __m512i lane = _mm512_min_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                              _mm512_set1_epi32(count - 1));
        return _mm512_i32gather_epi32(_mm512_mullo_epi32(lane, _mm512_set1_epi32(int32_t(s))), centres, 4);
    }

    // Sums and decides the wide lanes by their two clusters.
    static void decideWide(const LevelView &level, const LatticeWindow &w, int64_t n, const uint32_t *centres,
                           int64_t s, int32_t count, GroupLanes<lanes> &g)
    {
        const __m512i minSlot = _mm512_load_si512(g.minSlot);
        const __m512i span = _mm512_load_si512(g.span);
        const Clusters c = sumClusters(level, w, n, centreLabs(centres, s, count), minSlot,
                                       _mm512_add_epi32(minSlot, span));
        // The clusters' nearest depths 2R - 1 or more apart.
        const int32_t R = level.votes.relaxation;
        const __m512i gap = _mm512_sub_epi32(_mm512_sub_epi32(span, c.lowReach), c.highReach);
        const unsigned apart = _mm512_cmpge_epi32_mask(gap, _mm512_set1_epi32(2 * R - 1));
        // The kernel's first 16 distances, zeros from R on.
        alignas(64) double kernel16[16];
        for (int32_t i = 0; i < 16; ++i)
            kernel16[i] = i < R ? level.votes.kernelByDistance[i] : 0.0;
        __m512d bins[2];
        unsigned decided = 0;
        for (int half = 0; half < 2; ++half) {
            int32_t widest = -1;
            for (int32_t k = 8 * half; k < 8 * half + 8; ++k)
                if ((g.wide >> k) & 1u && !((apart >> k) & 1u) && !((c.stray >> k) & 1u))
                    widest = std::max(widest, g.span[k]);
            __m512d b, closeBin;
            unsigned halfDecided = unsigned(decideApartHalf(level, c, half, g.span, g.votes, &b))
                                 & (apart >> (8 * half));
            if (widest >= 0 && R <= closeRelaxation) {
                const unsigned close = decideCloseHalf(level, c, half, g.span, g.votes, widest, kernel16, &closeBin)
                                     & ~(apart >> (8 * half)) & 0xffu;
                b = _mm512_mask_mov_pd(b, __mmask8(close), closeBin);
                halfDecided |= close;
            }
            decided |= (halfDecided & 0xffu) << (8 * half);
            bins[half] = b;
        }
        keepBins(bins, decided & unsigned(__mmask16(~c.stray)) & g.wide, g);
    }

    // Sums the lanes' weights over D depth slots and decides each lane.
    template <int D>
    static void decide(const LevelView &level, const LatticeWindow &w, int64_t n, const uint32_t *centres, int64_t s,
                       int32_t count, GroupLanes<lanes> &g)
    {
        const __m512i centreLab = centreLabs(centres, s, count);
        __m512 sums[D];
        sumWeights<D>(level, w, n, centreLab, _mm512_load_si512(g.minSlot), sums);
        __m512d bins[2];
        unsigned decided = 0;
        for (int half = 0; half < 2; ++half)
            decided |= unsigned(decideHalf<D>(level, sums, half, g.span, g.votes, &bins[half])) << (8 * half);
        keepBins(bins, decided & g.ok, g);
    }
};

}  // namespace

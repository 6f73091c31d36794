// The kernels of lattice_groups.h for sixteen lanes of AVX-512.
#pragma once

#include <immintrin.h>

#include "filters/lattice_groups.h"

namespace {

struct GroupsAvx512 {
    static constexpr int lanes = 16;
    // decideBoth<D> sums the narrow and the wide lanes in one walk.
    static constexpr bool walksBoth = true;

    // The lanes whose vote count n has bit n set in settles (n < 64).
    static __mmask16 settledByVotes(uint64_t settles, __m512i votes)
    {
        const __m512i low = _mm512_srlv_epi32(_mm512_set1_epi32(int32_t(uint32_t(settles))), votes);
        const __m512i high = _mm512_srlv_epi32(_mm512_set1_epi32(int32_t(uint32_t(settles >> 32))),
                                               _mm512_sub_epi32(votes, _mm512_set1_epi32(32)));
        return _mm512_test_epi32_mask(_mm512_or_si512(low, high), _mm512_set1_epi32(1));
    }

    // classifyLanes, sixteen lanes at a time, from the scan's registers.
    static void classify(const GroupLimits &limits, int32_t count, __m512i low, __m512i span, __m512i votes,
                         GroupLanes<lanes> &g)
    {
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
        // The summed lanes' spans are below groupDepths: one more depth for
        // each d up to it that some span reaches.
        const __mmask16 summed = narrow & __mmask16(~settles);
        int32_t depths = summed ? 1 : 0;
#pragma GCC unroll 8
        for (int32_t d = 1; d < groupDepths; ++d)
            depths += _mm512_mask_cmpge_epi32_mask(summed, span, _mm512_set1_epi32(d)) != 0;
        g.depths = depths;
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

    // Two groups of spacing 2t and stride t, centres c0, c0 + 2t, ... and
    // c0 + t, c0 + 3t, ...: their 32 peaks and valid flags t apart, with t
    // = 1 or 2 in whole stores (t = 2: every other word).
    static void storePair(const LevelView &level, int64_t cy, int64_t c0, int64_t t, const int32_t *count,
                          const GroupLanes<lanes> *g, uint32_t *left)
    {
        if (t > 2) {
            for (int i = 0; i < 2; ++i)
                left[i] = store(level, cy, c0 + i * t, 2 * t, count[i], g[i]);
            return;
        }
        __mmask16 done[2];
        const __m512i even = peaks(level, count[0], g[0], &done[0]), odd = peaks(level, count[1], g[1], &done[1]);
        const __m512i peak[2] = {
            _mm512_permutex2var_epi32(even, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
                                      odd),
            _mm512_permutex2var_epi32(
                even, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), odd)};
        const uint32_t both = spreadBits(done[0]) | spreadBits(done[1]) << 1;
        const int32_t positions = count[0] + count[1];
        const uint32_t live = positions >= 32 ? ~0u : (1u << positions) - 1u;
        const size_t q = size_t(cy) * size_t(level.geometry.width) + size_t(c0);
        if (t == 1 && positions >= 32) {
            // All 32 centres in the row: whole stores (a masked store is slow
            // on this Zen 5); the lanes left get their peaks from
            // estimateLeft, which writes each one.
            for (int h = 0; h < 2; ++h) {
                _mm512_storeu_si512(level.out.depthGrid + q + 16 * h, peak[h]);
                _mm512_storeu_ps(level.out.validGrid + q + 16 * h, _mm512_set1_ps(1.0f));
            }
        } else if (t == 1) {
            for (int h = 0; h < 2; ++h) {
                _mm512_mask_storeu_epi32(level.out.depthGrid + q + 16 * h, __mmask16(both >> (16 * h)), peak[h]);
                _mm512_mask_storeu_ps(level.out.validGrid + q + 16 * h, __mmask16(live >> (16 * h)),
                                      _mm512_set1_ps(1.0f));
            }
        } else {
            // Word 2m of a store of sixteen from peak m of its eight.
            const __m512i twice[2] = {_mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7),
                                      _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15)};
            for (int h = 0; h < 4; ++h) {
                _mm512_mask_storeu_epi32(level.out.depthGrid + q + 16 * h,
                                         __mmask16(spreadBits((both >> (8 * h)) & 0xffu)),
                                         _mm512_permutexvar_epi32(twice[h % 2], peak[h / 2]));
                _mm512_mask_storeu_ps(level.out.validGrid + q + 16 * h,
                                      __mmask16(spreadBits((live >> (8 * h)) & 0xffu)), _mm512_set1_ps(1.0f));
            }
        }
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

    // How far ahead of a group's first lattice column the scan fetches a
    // row's points: the last of the columns the group two blocks on reads
    // (each block one fetch further, so every one is fetched), which the
    // hardware's prefetch of the many rows at once did not keep up with.
    static constexpr int prefetchAhead = 3 * lanes;

    // The lowest and highest depth slot and the number of samples of each
    // lane's window. Windows up to 17 points wide fold the window's rows
    // first, for columns 0 .. 15 and 16 .. 14 + n, then lane k's n columns
    // k .. k + n - 1 (two registers' lanes k + j); then the lanes' classes.
    static void scan(const LevelView &level, const GroupLimits &limits, const LatticeWindow &w, int64_t n,
                     int32_t count, GroupLanes<lanes> &g)
    {
        const __m512i none = _mm512_set1_epi32(-1);
        // -1 (no sample) is the highest unsigned and the lowest signed
        // value, and the only one with its top bit set.
        const auto fold = [](__m512i &low, __m512i &high, __m512i &empty, __m512i slot) {
            low = _mm512_min_epu32(low, slot);
            high = _mm512_max_epi32(high, slot);
            empty = _mm512_add_epi32(empty, _mm512_srli_epi32(slot, 31));
        };
        __m512i low = none, high = none, empty = _mm512_setzero_si512();
        if (n >= 2 && n <= lanes + 1) {
            __m512i lowNext = none, highNext = none, emptyNext = _mm512_setzero_si512();
            const __mmask16 next = __mmask16((1u << (n - 1)) - 1u);
            for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
                const size_t at = latticeIndex(level, i, w.firstColumn);
                const int32_t *slots = level.lattice.slot + at;
                _mm_prefetch(reinterpret_cast<const char *>(slots + prefetchAhead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char *>(level.lattice.lab + at + prefetchAhead), _MM_HINT_T0);
                fold(low, high, empty, _mm512_loadu_si512(slots));
                fold(lowNext, highNext, emptyNext, _mm512_mask_loadu_epi32(none, next, slots + lanes));
            }
            const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            const __m512i lowRows = low, highRows = high, emptyRows = empty;
            for (int32_t j = 1; j < n; ++j) {
                const __m512i at = _mm512_add_epi32(lane, _mm512_set1_epi32(j));
                low = _mm512_min_epu32(low, _mm512_permutex2var_epi32(lowRows, at, lowNext));
                high = _mm512_max_epi32(high, _mm512_permutex2var_epi32(highRows, at, highNext));
                empty = _mm512_add_epi32(empty, _mm512_permutex2var_epi32(emptyRows, at, emptyNext));
            }
        } else {
            for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
                const int32_t *slots = level.lattice.slot + latticeIndex(level, i, w.firstColumn);
                for (int64_t j = 0; j < n; ++j)
                    fold(low, high, empty, _mm512_loadu_si512(slots + j));
            }
        }
        const int32_t points = int32_t((w.rowEnd > w.rowBegin ? w.rowEnd - w.rowBegin : 0) * n);
        const __m512i span = _mm512_sub_epi32(high, low), votes = _mm512_sub_epi32(_mm512_set1_epi32(points), empty);
        _mm512_store_si512(g.minSlot, low);
        _mm512_store_si512(g.span, span);
        _mm512_store_si512(g.votes, votes);
        classify(limits, count, low, span, votes, g);
    }

    // |dL| + |da| + |db| of sixteen packed colours against sixteen others.
    static __m512i labDistances(__m512i p, __m512i q)
    {
        const __m512i bytes = _mm512_sub_epi8(_mm512_max_epu8(p, q), _mm512_min_epu8(p, q));
        return _mm512_dpbusd_epi32(_mm512_setzero_si512(), bytes, _mm512_set1_epi8(1));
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
        __m512i widest = _mm512_setzero_si512();  // of the unchecked distances

        explicit RangeLookup(const float *range)
            : table(range), t0(_mm512_loadu_ps(range)), t1(_mm512_loadu_ps(range + 16)),
              t2(_mm512_loadu_ps(range + 32)), t3(_mm512_loadu_ps(range + 48))
        {
        }
        bool far() const { return _mm512_cmpge_epu32_mask(widest, _mm512_set1_epi32(64)) != 0; }
        __m512 operator()(__m512i distance)
        {
            if (Checked && _mm512_cmpge_epu32_mask(distance, _mm512_set1_epi32(64)))
                return _mm512_i32gather_ps(distance, table, 4);
            if (!Checked)
                widest = _mm512_max_epu32(widest, distance);
            const __m512 low = _mm512_permutex2var_ps(t0, distance, t1);
            const __m512 high = _mm512_permutex2var_ps(t2, distance, t3);
            return _mm512_mask_blend_ps(_mm512_test_epi32_mask(distance, _mm512_set1_epi32(32)), low, high);
        }
    };

    // Calls visit(weight, slot) for the sixteen lanes' weights and depth
    // slots at each point of their windows, row by row; false when an
    // unchecked lookup met a far distance.
    template <bool Checked, class Visit>
    static bool walkWeights(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab, Visit &&visit)
    {
        RangeLookup<Checked> range(level.weights.range);
        for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
            const size_t row = latticeIndex(level, i, w.firstColumn);
            const int32_t *slots = level.lattice.slot + row;
            const uint32_t *labs = level.lattice.lab + row;
            const float *spatial = w.weights + (i - w.firstRow) * level.lattice.side;
            for (int64_t j = 0; j < n; ++j) {
                const __m512i distance = labDistances(_mm512_loadu_si512(labs + j), centreLab);
                visit(_mm512_mul_ps(range(distance), _mm512_set1_ps(spatial[j])), _mm512_loadu_si512(slots + j));
            }
        }
        return Checked || !range.far();
    }

    // Per lane the summed weights of the depth slots minSlot + d, d < D.
    template <int D>
    struct Narrow {
        __m512i slotOf[D];  // minSlot + d
        __m512 sums[D];

        explicit Narrow(__m512i minSlot)
        {
#pragma GCC unroll 8
            for (int d = 0; d < D; ++d)
                slotOf[d] = _mm512_add_epi32(minSlot, _mm512_set1_epi32(d));
            reset();
        }
        void reset()
        {
#pragma GCC unroll 8
            for (int d = 0; d < D; ++d)
                sums[d] = _mm512_setzero_ps();
        }
        void add(__m512 weight, __m512i slot)
        {
            // Points without a sample (-1) never match a slot >= minSlot.
#pragma GCC unroll 8
            for (int d = 0; d < D; ++d)
                sums[d] = _mm512_mask_add_ps(sums[d], _mm512_cmpeq_epi32_mask(slot, slotOf[d]), sums[d], weight);
        }
    };

    // Walks the windows once for every sum of `parts` (each with reset()
    // and add(weight, slot)), unchecked, and again checked when a far
    // distance came up.
    template <class... Parts>
    static void sumAll(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab, Parts &...parts)
    {
        const auto add = [&](__m512 weight, __m512i slot) { (parts.add(weight, slot), ...); };
        (parts.reset(), ...);
        if (walkWeights<false>(level, w, n, centreLab, add))
            return;
        (parts.reset(), ...);
        walkWeights<true>(level, w, n, centreLab, add);
    }

    // boundedPeak's rule over `bins` sums s of eight lanes (half of the
    // sixteen) with n votes each: the lanes it decides, and where in *bin
    // (offset[b] for the one contender b).
    static inline __attribute__((always_inline)) __mmask8 boundedChoice(const __m512d *s, const __m512d *offset,
                                                                        int bins, __m512d n, __m512d *bin)
    {
        __m512d highest = _mm512_setzero_pd();
#pragma GCC unroll 8
        for (int b = 0; b < bins; ++b)
            highest = _mm512_max_pd(highest, s[b]);
        const __m512d tau = _mm512_mul_pd(n, _mm512_set1_pd(0x1p-22));
        const __m512d alpha = _mm512_mul_pd(n, _mm512_set1_pd(0x1p-148));
        const __m512d one = _mm512_set1_pd(1.0);
        const __m512d bound = _mm512_sub_pd(
            _mm512_mul_pd(highest, _mm512_sub_pd(one, _mm512_mul_pd(_mm512_set1_pd(2.5), tau))),
            _mm512_mul_pd(_mm512_set1_pd(3.0), alpha));
        // The lanes with one contender or more, with two or more, and the
        // last contender's offset (the only one's where it counts).
        __mmask8 some = 0, more = 0;
        __m512d where = _mm512_setzero_pd();
#pragma GCC unroll 8
        for (int b = 0; b < bins; ++b) {
            const __mmask8 contender = _mm512_cmp_pd_mask(s[b], bound, _CMP_GE_OQ);
            more |= some & contender;
            some |= contender;
            where = _mm512_mask_mov_pd(where, contender, offset[b]);
        }
        const __m512d low = _mm512_sub_pd(_mm512_mul_pd(highest, _mm512_sub_pd(one, tau)), alpha);
        const __m512d high = _mm512_add_pd(_mm512_mul_pd(highest, _mm512_add_pd(one, tau)), alpha);
        *bin = where;
        return some & __mmask8(~more) & _mm512_cmp_pd_mask(low, _mm512_setzero_pd(), _CMP_GT_OQ)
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

    // The two clusters of the wide lanes: the weights of the depth slots
    // minSlot + d and maxSlot - d, d < clusterDepths, the highest offset
    // of a sample in each, and the lanes with a sample in neither.
    struct Clusters {
        __m512i minSlot, maxSlot;
        __m512 low[clusterDepths], high[clusterDepths];
        __m512i lowReach, highReach;
        __m512i middleLow, middleHigh;  // the lowest and highest slot of the samples in neither cluster
        __mmask16 stray;

        Clusters(__m512i low_, __m512i high_) : minSlot(low_), maxSlot(high_) { reset(); }
        void reset()
        {
            for (int d = 0; d < clusterDepths; ++d)
                low[d] = high[d] = _mm512_setzero_ps();
            lowReach = highReach = _mm512_setzero_si512();
            middleLow = middleHigh = _mm512_set1_epi32(-1);
            stray = 0;
        }
        void add(__m512 weight, __m512i slot)
        {
            const __m512i depths = _mm512_set1_epi32(clusterDepths);
            const __mmask16 valid = _mm512_cmpgt_epi32_mask(slot, _mm512_set1_epi32(-1));
            const __m512i up = _mm512_sub_epi32(slot, minSlot), down = _mm512_sub_epi32(maxSlot, slot);
            const __mmask16 inLow = _mm512_mask_cmplt_epu32_mask(valid, up, depths);
            const __mmask16 inHigh = _mm512_mask_cmplt_epu32_mask(valid, down, depths) & __mmask16(~inLow);
            const __mmask16 between = valid & __mmask16(~(inLow | inHigh));
            stray |= between;
            middleLow = _mm512_mask_min_epu32(middleLow, between, middleLow, slot);
            middleHigh = _mm512_mask_max_epi32(middleHigh, between, middleHigh, slot);
            lowReach = _mm512_mask_max_epi32(lowReach, inLow, lowReach, up);
            highReach = _mm512_mask_max_epi32(highReach, inHigh, highReach, down);
#pragma GCC unroll 8
            for (int d = 0; d < clusterDepths; ++d) {
                const __m512i at = _mm512_set1_epi32(d);
                low[d] = _mm512_mask_add_ps(low[d], _mm512_mask_cmpeq_epi32_mask(inLow, up, at), low[d], weight);
                high[d] = _mm512_mask_add_ps(high[d], _mm512_mask_cmpeq_epi32_mask(inHigh, down, at), high[d], weight);
            }
        }
    };

    // Per lane the summed weights of the samples in neither cluster (the
    // low one from minSlot, the high one down from maxSlot) by their slots
    // middleLow + d, d < clusterDepths; false when an unchecked lookup met a
    // far distance.
    template <bool Checked>
    static bool sumMiddleWith(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                              __m512i minSlot, __m512i maxSlot, __m512i middleLow, __m512 *sums)
    {
        for (int d = 0; d < clusterDepths; ++d)
            sums[d] = _mm512_setzero_ps();
        const __m512i depths = _mm512_set1_epi32(clusterDepths);
        return walkWeights<Checked>(level, w, n, centreLab, [&](__m512 weight, __m512i slot) {
            // -1 (no sample) is below minSlot: up from it, it is far.
            const __mmask16 between = _mm512_cmpge_epu32_mask(_mm512_sub_epi32(slot, minSlot), depths)
                                    & _mm512_cmpge_epu32_mask(_mm512_sub_epi32(maxSlot, slot), depths)
                                    & _mm512_cmpgt_epi32_mask(slot, _mm512_set1_epi32(-1));
            const __m512i up = _mm512_sub_epi32(slot, middleLow);
#pragma GCC unroll 8
            for (int d = 0; d < clusterDepths; ++d)
                sums[d] = _mm512_mask_add_ps(sums[d], _mm512_mask_cmpeq_epi32_mask(between, up, _mm512_set1_epi32(d)),
                                             sums[d], weight);
        });
    }

    // The bins -1 .. D from a run of D depth slots' end (towards the rest)
    // of eight lanes, from the slots' sums: into s, those past reach + 1 as
    // 0.0.
    template <int D>
    static void depthBins(const LevelView &level, const __m512 *sums, int half, __m512i reach64, __m512d *s)
    {
        __m512d a[D];
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            a[d] = halfSums(sums[d], half);
        // 0.0 + p = p for the first product p >= 0: the sum starts from it.
        // Bins up to 1 are never past a reach >= 0.
#pragma GCC unroll 8
        for (int b = -1; b <= D; ++b) {
            __m512d sum = _mm512_mul_pd(a[0], _mm512_set1_pd(level.votes.kernelLine[b]));
#pragma GCC unroll 8
            for (int d = 1; d < D; ++d)
                sum = _mm512_add_pd(sum, _mm512_mul_pd(a[d], _mm512_set1_pd(level.votes.kernelLine[b - d])));
            const __mmask8 past = _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(b - 1), reach64);
            s[b + 1] = b <= 1 ? sum : _mm512_maskz_mov_pd(__mmask8(~past), sum);
        }
    }

    static void clusterBins(const LevelView &level, const __m512 *sums, int half, __m512i reach64, __m512d *s)
    {
        depthBins<clusterDepths>(level, sums, half, reach64, s);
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

    // Eight of the three-cluster lanes, likewise over all three clusters' bins.
    static __mmask8 decideThreeHalf(const LevelView &level, const Clusters &c, const __m512 *middle, int half,
                                    const int32_t *span, const int32_t *votes, __m512i middleOffset, __m512d *bin)
    {
        constexpr int bins = clusterDepths + 2;
        __m512d s[3 * bins], offset[3 * bins];
        clusterBins(level, c.low, half, half64(c.lowReach, half), s);
        clusterBins(level, c.high, half, half64(c.highReach, half), s + bins);
        clusterBins(level, middle, half, half64(_mm512_sub_epi32(c.middleHigh, c.middleLow), half), s + 2 * bins);
        const __m512d spanD = half64Double(span, half);
        const __m512d middleD = _mm512_cvtepi64_pd(half64(middleOffset, half));
        for (int b = 0; b < bins; ++b) {
            offset[b] = _mm512_set1_pd(double(b - 1));
            offset[bins + b] = _mm512_sub_pd(spanD, _mm512_set1_pd(double(b - 1)));
            offset[2 * bins + b] = _mm512_add_pd(middleD, _mm512_set1_pd(double(b - 1)));
        }
        return boundedChoice(s, offset, 3 * bins, half64Double(votes, half), bin);
    }

    // Of eight lanes, the bins base + b, b = -1 .. widest + 1, from two
    // clusters close together: the first one's slots d up from base, the
    // second one's anchor + d (Up) or anchor - d from base; the second
    // one's kernel distances differ from lane to lane (read from k0, k1,
    // the first 16 distances). Bins past a lane's top + 1 as 0.0. Appends
    // to s and offset; gives the count.
    template <bool Up>
    static int closePair(const LevelView &level, const __m512d *first, const __m512d *second, __m512i anchor,
                         __m512i top, __m512d base, int32_t widest, __m512d k0, __m512d k1, __m512d *s, __m512d *offset)
    {
        for (int b = -1; b <= widest + 1; ++b) {
            __m512d sum = _mm512_setzero_pd();
            const __m512i x = _mm512_sub_epi64(_mm512_set1_epi64(b), anchor);
#pragma GCC unroll 8
            for (int d = 0; d < clusterDepths; ++d) {
                sum = _mm512_add_pd(sum, _mm512_mul_pd(first[d], _mm512_set1_pd(level.votes.kernelLine[b - d])));
                const __m512i at = Up ? _mm512_sub_epi64(x, _mm512_set1_epi64(d))
                                      : _mm512_add_epi64(x, _mm512_set1_epi64(d));
                const __m512i distance = _mm512_min_epu64(_mm512_abs_epi64(at), _mm512_set1_epi64(15));
                sum = _mm512_add_pd(sum, _mm512_mul_pd(second[d], _mm512_permutex2var_pd(k0, distance, k1)));
            }
            const __mmask8 past = _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(b - 1), top);
            s[b + 1] = _mm512_maskz_mov_pd(__mmask8(~past), sum);
            offset[b + 1] = _mm512_add_pd(base, _mm512_set1_pd(double(b)));
        }
        return widest + 3;
    }

    // The sums of a cluster, eight lanes of them as doubles.
    static void halfCluster(const __m512 *sums, int half, __m512d *out)
    {
        for (int d = 0; d < clusterDepths; ++d)
            out[d] = halfSums(sums[d], half);
    }

    // The edge bins of a cluster (clusterBins) with their offsets: from
    // base up (Up) or down.
    template <bool Up>
    static int edgeBins(const LevelView &level, const __m512 *sums, int half, __m512i reach, __m512d base, __m512d *s,
                        __m512d *offset)
    {
        clusterBins(level, sums, half, half64(reach, half), s);
        for (int b = 0; b < clusterDepths + 2; ++b)
            offset[b] = Up ? _mm512_add_pd(base, _mm512_set1_pd(double(b - 1)))
                           : _mm512_sub_pd(base, _mm512_set1_pd(double(b - 1)));
        return clusterDepths + 2;
    }

    // The lanes' kernel of 16 distances in two registers, zeros from R on.
    struct Kernel16 {
        __m512d k0, k1;
        explicit Kernel16(const LevelView &level)
        {
            alignas(64) double k[16];
            for (int32_t i = 0; i < 16; ++i)
                k[i] = i < level.votes.relaxation ? level.votes.kernelByDistance[i] : 0.0;
            k0 = _mm512_load_pd(k);
            k1 = _mm512_load_pd(k + 8);
        }
    };

    // Eight of the wide lanes whose two clusters are close: every bin
    // minSlot - 1 .. minSlot + widest + 1.
    static __mmask8 decideCloseHalf(const LevelView &level, const Clusters &c, int half, __m512i span,
                                    const int32_t *votes, int32_t widest, const Kernel16 &k, __m512d *bin)
    {
        constexpr int most = 2 * closeRelaxation - 1 + 2 * clusterDepths + 2;
        __m512d low[clusterDepths], high[clusterDepths], s[most], offset[most];
        halfCluster(c.low, half, low);
        halfCluster(c.high, half, high);
        const __m512i span64 = half64(span, half);
        const int bins = closePair<false>(level, low, high, span64, span64, _mm512_setzero_pd(), widest, k.k0, k.k1, s,
                                          offset);
        return boundedChoice(s, offset, bins, half64Double(votes, half), bin);
    }

    // Eight of the three-cluster lanes: the edge bins of each cluster far
    // from the others, every bin of a close pair (pair: 0 none, 1 low and
    // middle, 2 middle and high; widest: the pair's widest span).
    static __mmask8 decideThreeHalf(const LevelView &level, const Clusters &c, const __m512 *middle, int half,
                                    __m512i span, const int32_t *votes, __m512i middleOffset, int pair, int32_t widest,
                                    const Kernel16 &k, __m512d *bin)
    {
        constexpr int most = 2 * closeRelaxation - 1 + 2 * clusterDepths + 2 + 3 * (clusterDepths + 2);
        __m512d s[most], offset[most], a[clusterDepths], b[clusterDepths];
        const __m512d spanD = _mm512_cvtepi64_pd(half64(span, half));
        const __m512i middle64 = half64(middleOffset, half), span64 = half64(span, half);
        const __m512d middleD = _mm512_cvtepi64_pd(middle64);
        int bins = 0;
        if (pair != 1)
            bins += edgeBins<true>(level, c.low, half, c.lowReach, _mm512_setzero_pd(), s + bins, offset + bins);
        if (pair != 2)
            bins += edgeBins<false>(level, c.high, half, c.highReach, spanD, s + bins, offset + bins);
        if (pair == 0)
            bins += edgeBins<true>(level, middle, half, _mm512_sub_epi32(c.middleHigh, c.middleLow), middleD, s + bins,
                                   offset + bins);
        if (pair == 1) {
            halfCluster(c.low, half, a);
            halfCluster(middle, half, b);
            const __m512i top = half64(_mm512_sub_epi32(_mm512_add_epi32(middleOffset, c.middleHigh), c.middleLow),
                                       half);
            bins += closePair<true>(level, a, b, middle64, top, _mm512_setzero_pd(), widest, k.k0, k.k1, s + bins,
                                    offset + bins);
        }
        if (pair == 2) {
            halfCluster(middle, half, a);
            halfCluster(c.high, half, b);
            const __m512i rest = _mm512_sub_epi64(span64, middle64);
            bins += closePair<false>(level, a, b, rest, rest, middleD, widest, k.k0, k.k1, s + bins, offset + bins);
        }
        return boundedChoice(s, offset, bins, half64Double(votes, half), bin);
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

    using Labs = __m512i;

    // Sixteen words from `words` words from p on (0 past them).
    static __m512i wordsFrom(const uint32_t *p, int32_t words)
    {
        return _mm512_maskz_loadu_epi32(__mmask16(words >= 16 ? 0xffffu : words > 0 ? (1u << words) - 1u : 0u), p);
    }

    // The Lab of the centres, s apart from centres[0]; with s = 2 or 4 from
    // two or four loads of the row's `row` words from centres[0] on (whole
    // loads but at a row's end: on this Zen 5 a load that masks words off
    // took longer than all the rest of the loads).
    static __m512i centreLabs(const uint32_t *centres, int64_t s, int32_t count, int64_t row)
    {
        const int32_t words = int32_t(std::min<int64_t>(row, 64));
        // The centres of the group two blocks on.
        for (int64_t at = 2 * lanes * s; at < std::min<int64_t>(s, 4) * lanes + 2 * lanes * s; at += 16)
            _mm_prefetch(reinterpret_cast<const char *>(centres + at), _MM_HINT_T0);
        if (s == 2) {
            return _mm512_permutex2var_epi32(
                wordsFrom(centres, words), _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30),
                wordsFrom(centres + 16, words - 16));
        }
        if (s == 4) {
            const __m512i every4 = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
            const __m512i low = _mm512_permutex2var_epi32(wordsFrom(centres, words), every4,
                                                          wordsFrom(centres + 16, words - 16));
            const __m512i high = _mm512_permutex2var_epi32(wordsFrom(centres + 32, words - 32), every4,
                                                           wordsFrom(centres + 48, words - 48));
            return _mm512_inserti64x4(low, _mm512_castsi512_si256(high), 1);
        }
        const __m512i lane = _mm512_min_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                              _mm512_set1_epi32(count - 1));
        return _mm512_i32gather_epi32(_mm512_mullo_epi32(lane, _mm512_set1_epi32(int32_t(s))), centres, 4);
    }

    // Sums and decides the wide lanes by their two clusters.
    static void decideWide(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                           GroupLanes<lanes> &g)
    {
        Clusters c(_mm512_load_si512(g.minSlot),
                   _mm512_add_epi32(_mm512_load_si512(g.minSlot), _mm512_load_si512(g.span)));
        sumAll(level, w, n, centreLab, c);
        decideClusters(level, w, n, centreLab, c, g);
    }

    // Decides the wide lanes from their clusters' sums.
    static void decideClusters(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                               const Clusters &c, GroupLanes<lanes> &g)
    {
        const __m512i minSlot = c.minSlot;
        const __m512i span = _mm512_load_si512(g.span);
        // Two clusters: their nearest depths 2R - 1 or more apart, or closer.
        const int32_t R = level.votes.relaxation;
        const __m512i far = _mm512_set1_epi32(2 * R - 1);
        const __m512i gap = _mm512_sub_epi32(_mm512_sub_epi32(span, c.lowReach), c.highReach);
        const unsigned two = g.wide & ~unsigned(c.stray);
        const unsigned apart = _mm512_cmpge_epi32_mask(gap, far) & two;
        const unsigned close = R <= closeRelaxation ? two & ~apart : 0u;
        // A third cluster between the two, within clusterDepths of its
        // lowest slot; each pair of neighbours far apart or close, not both
        // pairs close.
        const __m512i middleOffset = _mm512_sub_epi32(c.middleLow, minSlot);
        const __m512i middleTop = _mm512_sub_epi32(c.middleHigh, minSlot);
        const unsigned three = g.wide & c.stray
                             & _mm512_cmplt_epi32_mask(_mm512_sub_epi32(c.middleHigh, c.middleLow),
                                                       _mm512_set1_epi32(clusterDepths));
        const unsigned lowFar = _mm512_cmpge_epi32_mask(_mm512_sub_epi32(middleOffset, c.lowReach), far);
        const unsigned highFar = _mm512_cmpge_epi32_mask(
            _mm512_sub_epi32(_mm512_sub_epi32(span, c.highReach), middleTop), far);
        const unsigned threeApart = three & lowFar & highFar;
        const unsigned lowClose = R <= closeRelaxation ? three & ~lowFar & highFar : 0u;
        const unsigned highClose = R <= closeRelaxation ? three & lowFar & ~highFar : 0u;
        __m512 middle[clusterDepths];
        const __m512i maxSlot = _mm512_add_epi32(minSlot, span);
        if ((threeApart | lowClose | highClose)
            && !sumMiddleWith<false>(level, w, n, centreLab, minSlot, maxSlot, c.middleLow, middle))
            sumMiddleWith<true>(level, w, n, centreLab, minSlot, maxSlot, c.middleLow, middle);
        const Kernel16 kernel(level);
        alignas(64) int32_t closeSpan[lanes], lowTop[lanes], highRest[lanes];
        _mm512_store_si512(lowTop, middleTop);
        _mm512_store_si512(highRest, _mm512_sub_epi32(span, middleOffset));
        _mm512_store_si512(closeSpan, span);
        const auto widest = [](unsigned mask, const int32_t *v, int half) {
            int32_t most = -1;
            for (int32_t k = 0; k < 8; ++k)
                if ((mask >> (8 * half + k)) & 1u)
                    most = std::max(most, v[8 * half + k]);
            return most;
        };
        __m512d bins[2];
        unsigned decided = 0;
        for (int half = 0; half < 2; ++half) {
            __m512d b = _mm512_setzero_pd(), other;
            unsigned halfDecided = 0;
            if ((apart >> (8 * half)) & 0xffu)
                halfDecided = decideApartHalf(level, c, half, g.span, g.votes, &b) & (apart >> (8 * half));
            const auto take = [&](unsigned mask) {
                b = _mm512_mask_mov_pd(b, __mmask8(mask), other);
                halfDecided |= mask;
            };
            if ((close >> (8 * half)) & 0xffu)
                take(decideCloseHalf(level, c, half, span, g.votes, widest(close, closeSpan, half), kernel, &other)
                     & (close >> (8 * half)));
            const unsigned kinds[3] = {threeApart, lowClose, highClose};
            const int32_t *spans[3] = {nullptr, lowTop, highRest};
            for (int pair = 0; pair < 3; ++pair)
                if ((kinds[pair] >> (8 * half)) & 0xffu)
                    take(decideThreeHalf(level, c, middle, half, span, g.votes, middleOffset, pair,
                                         pair ? widest(kinds[pair], spans[pair], half) : 0, kernel, &other)
                         & (kinds[pair] >> (8 * half)));
            decided |= (halfDecided & 0xffu) << (8 * half);
            bins[half] = b;
        }
        keepBins(bins, decided & g.wide, g);
    }

    // sumSpread (lattice_groups.h), a window row of up to sixteen points at
    // a time.
    static int64_t sumSpread(const LevelView &level, const LatticeWindow &w, uint32_t centreLab, int32_t minSlot,
                             int32_t span, float *sums)
    {
        const int64_t n = w.columnEnd - w.columnBegin;
        if (n > lanes)
            return ::sumSpread(level, w, centreLab, minSlot, span, sums);
        for (int32_t c = 0; c <= span / 16; ++c)
            _mm512_store_ps(sums + 16 * c, _mm512_setzero_ps());
        alignas(64) int32_t slots[lanes];
        alignas(64) float weights[lanes];
        int64_t votes = 0;
        const __mmask16 inRow = __mmask16((1u << n) - 1u);
        RangeLookup<true> range(level.weights.range);
        const __m512i centre = _mm512_set1_epi32(int32_t(centreLab));
        for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
            const LatticeRow row(level, w, i);
            const __m512i slot = _mm512_mask_loadu_epi32(_mm512_set1_epi32(-1), inRow, row.slots);
            const __mmask16 valid = _mm512_cmpgt_epi32_mask(slot, _mm512_set1_epi32(-1));
            // Distances of points without a sample as 0, which no lookup gathers.
            const __m512i distance = _mm512_maskz_mov_epi32(
                valid, labDistances(_mm512_maskz_loadu_epi32(inRow, row.labs), centre));
            _mm512_store_ps(weights, _mm512_mul_ps(range(distance), _mm512_maskz_loadu_ps(inRow, row.spatial)));
            _mm512_store_si512(slots, _mm512_sub_epi32(slot, _mm512_set1_epi32(minSlot)));
            votes += __builtin_popcount(valid);
            for (unsigned m = valid; m; m &= m - 1)
                sums[slots[__builtin_ctz(m)]] += weights[__builtin_ctz(m)];
        }
        return votes;
    }

    // Sums the lanes' weights over D depth slots and decides each lane.
    template <int D>
    static void decide(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                       GroupLanes<lanes> &g)
    {
        Narrow<D> narrow(_mm512_load_si512(g.minSlot));
        sumAll(level, w, n, centreLab, narrow);
        decideNarrow<D>(level, narrow, g);
    }

    // The same, with the wide lanes' clusters summed in the same walk.
    template <int D>
    static void decideBoth(const LevelView &level, const LatticeWindow &w, int64_t n, __m512i centreLab,
                           GroupLanes<lanes> &g)
    {
        const __m512i minSlot = _mm512_load_si512(g.minSlot);
        Narrow<D> narrow(minSlot);
        Clusters c(minSlot, _mm512_add_epi32(minSlot, _mm512_load_si512(g.span)));
        sumAll(level, w, n, centreLab, narrow, c);
        decideClusters(level, w, n, centreLab, c, g);
        decideNarrow<D>(level, narrow, g);
    }

    // Decides the ok lanes from their sums over D depth slots, boundedPeak's
    // rule in float for all sixteen at once. Why it holds. The kernel's
    // entries are floats; S'(b), the sum over d of float(A_d kernel(b - d))
    // in float, is within 6.001 2^-24 of the real convolution of the A_d
    // (D <= 6 terms, all >= 0) and 14 2^-150 for products below the normal
    // range, so with the A_d's own error and |E - S| (the top of
    // lattice_groups.h): |E - S'| <= (2.04 n + 6.1) 2^-24 S' + a, a <= 2^-133.
    // This rule takes tau = (n + 4) 2^-22 >= that relative term, no alpha,
    // and decides only lanes whose highest S', M, is at least 2^-60, where a
    // < 2^-72 M. Its computed bound B = float(M float(1 - float(2.5 tau)))
    // is at most M (1 - 2.5 tau + 2^-21.9) <= M (1 - 2.23 tau), as tau >=
    // 2^-20; a bin with S' < B has E < M (1 - 2.23 tau)(1 + tau) + a <= M (1
    // - tau) - a <= E(b*), and E(b*) > 0. float(M float(1 + tau)) below
    // FLT_MAX / 4 keeps M (1 + tau) + a below FLT_MAX / 2 (an overflow to
    // infinity fails it). Bins past a lane's span + 1 as 0.0, as above.
    template <int D>
    static void decideNarrow(const LevelView &level, const Narrow<D> &narrow, GroupLanes<lanes> &g)
    {
        const __m512i span = _mm512_load_si512(g.span);
        const auto kernel = [&](int i) { return _mm512_set1_ps(float(level.votes.kernelLine[i])); };
        __m512 s[D + 2];
        // 0.0 + p = p for the first product p >= 0: the sum starts from it.
        // Bins up to 1 are never past a span >= 0.
#pragma GCC unroll 8
        for (int b = -1; b <= D; ++b) {
            __m512 sum = _mm512_mul_ps(narrow.sums[0], kernel(b));
#pragma GCC unroll 8
            for (int d = 1; d < D; ++d)
                sum = _mm512_add_ps(sum, _mm512_mul_ps(narrow.sums[d], kernel(b - d)));
            s[b + 1] = b <= 1 ? sum
                              : _mm512_maskz_mov_ps(_mm512_cmple_epi32_mask(_mm512_set1_epi32(b - 1), span), sum);
        }
        __m512 highest = s[0];
#pragma GCC unroll 8
        for (int b = 1; b < D + 2; ++b)
            highest = _mm512_max_ps(highest, s[b]);
        const __m512 tau = _mm512_mul_ps(
            _mm512_add_ps(_mm512_cvtepi32_ps(_mm512_load_si512(g.votes)), _mm512_set1_ps(4.0f)),
            _mm512_set1_ps(0x1p-22f));
        const __m512 one = _mm512_set1_ps(1.0f);
        const __m512 bound = _mm512_mul_ps(highest, _mm512_sub_ps(one, _mm512_mul_ps(_mm512_set1_ps(2.5f), tau)));
        __mmask16 some = 0, more = 0;
        __m512 where = _mm512_setzero_ps();
#pragma GCC unroll 8
        for (int b = 0; b < D + 2; ++b) {
            const __mmask16 contender = _mm512_cmp_ps_mask(s[b], bound, _CMP_GE_OQ);
            more |= some & contender;
            some |= contender;
            where = _mm512_mask_mov_ps(where, contender, _mm512_set1_ps(float(b - 1)));
        }
        const __mmask16 decided = some & __mmask16(~more) & __mmask16(g.ok)
                                & _mm512_cmp_ps_mask(highest, _mm512_set1_ps(0x1p-60f), _CMP_GE_OQ)
                                & _mm512_cmp_ps_mask(_mm512_mul_ps(highest, _mm512_add_ps(one, tau)),
                                                     _mm512_set1_ps(0.25f * FLT_MAX), _CMP_LT_OQ);
        _mm512_mask_storeu_epi32(g.bin, decided, _mm512_cvttps_epi32(where));
        g.decided |= decided;
    }
};

}  // namespace

// Eight centres of a lattice level at once, included by the AVX2 vote only
// (after histogram_vote_row.h, whose estimateCentre settles what this
// leaves). Centres cx, cx + s, ..., cx + 7s of a row (s the lattice
// spacing) have windows of the same shape, one lattice column apart, with
// the same spatial weights: lane k of a load of eight consecutive lattice
// points is point j of centre k's window. Each lane sums its window's
// weights per depth and decides its peak by the bounds of boundedPeak, or
// leaves the centre to estimateCentre.
//
// Why the bounds still hold with these sums. Every weight of the level is
// at least smallestWeight >= 2^-60 (the level checks), so each w = float(range
// * spatial) is a normal float, equal to float(double(range) *
// double(spatial)) as the product of two floats is exact in double. A_d, the
// sum of the weights of depth d, is formed in float: as a sum of at most n
// normal floats >= 0 it is within 1.01 n 2^-24 of the real sum, relatively.
// S'(b) = sum over d of A_d kernel(b - d) is formed in double, each product
// exact (two floats), at most n terms not 0 (a term of 0.0 adds exactly):
// within 1.01 n 2^-53 of the real convolution. So |S' - S| <= 1.02 n 2^-24
// S, and with |E - S| <= 1.01 n theta S + 1.01 n 2^-150 (boundedPeak),
// |E - S'| <= 2.1 n 2^-24 S' + alpha / 4 < tau S' + alpha: the bounds that
// boundedPeak's rule rests on. The bins looked at are those from one below
// the window's lowest depth to one above its highest, which boundedPeak
// shows enough with a kernel that never rises; a lane decides only when all
// of them lie within the depth range.
#pragma once

#include <immintrin.h>

#include <algorithm>

namespace {

// Lanes whose windows span more depths than this are left to estimateCentre.
constexpr int32_t groupDepths = 6;

struct GroupLanes {
    __m256i minSlot, maxSlot, votes;  // per lane, over the window's samples
};

// The lowest and highest depth slot and the number of samples of each lane's window.
inline GroupLanes scanGroup(const LevelView &level, const LatticeWindow &w, int64_t n)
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
    // Keeps the three in registers through the loop (GCC otherwise builds
    // one of them in the memory it is later stored to).
    asm("" : "+x"(low), "+x"(high), "+x"(votes));
    return GroupLanes{low, high, votes};
}

// |dL| + |da| + |db| of eight packed colours against eight others.
inline __m256i labDistances(__m256i p, __m256i q)
{
    const __m256i bytes = _mm256_sub_epi8(_mm256_max_epu8(p, q), _mm256_min_epu8(p, q));
    const __m256i pairs = _mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// Per lane the summed weights of the depth slots minSlot + d, d < D.
template <int D>
inline void sumGroupWeights(const LevelView &level, const LatticeWindow &w, int64_t n, __m256i centreLab,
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
            const __m256i offset = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(slots + j)),
                                                    minSlot);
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

// The outcome of four lanes: a peak at minSlot + bin where decided.
struct GroupPeaks {
    __m256d decided, bin;
};

// The bins minSlot - 1 .. minSlot + D of four lanes (one half of the
// eight), by boundedPeak's rule. A lane's bins past span + 1 are taken as
// 0.0: that can only add a contender, which leaves the lane undecided.
template <int D>
inline GroupPeaks decideHalf(const LevelView &level, const __m256 *sums, int half, __m128i span, __m128i votes)
{
    __m256d a[D];
#pragma GCC unroll 8
    for (int d = 0; d < D; ++d)
        a[d] = _mm256_cvtps_pd(half ? _mm256_extractf128_ps(sums[d], 1) : _mm256_castps256_ps128(sums[d]));
    const __m256i span64 = _mm256_cvtepi32_epi64(span);
    __m256d s[D + 2];
    __m256d highest = _mm256_setzero_pd();
#pragma GCC unroll 8
    for (int b = -1; b <= D; ++b) {
        __m256d sum = _mm256_setzero_pd();
#pragma GCC unroll 8
        for (int d = 0; d < D; ++d)
            sum = _mm256_add_pd(sum, _mm256_mul_pd(a[d], _mm256_set1_pd(level.votes.kernelLine[b - d])));
        // Bin b is past the lane's bins when b > span + 1.
        s[b + 1] = _mm256_andnot_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(b - 1), span64)), sum);
        highest = _mm256_max_pd(highest, s[b + 1]);
    }
    const __m256d n = _mm256_cvtepi32_pd(votes);
    const __m256d tau = _mm256_mul_pd(n, _mm256_set1_pd(0x1p-22)), alpha = _mm256_mul_pd(n, _mm256_set1_pd(0x1p-148));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d bound = _mm256_sub_pd(
        _mm256_mul_pd(highest, _mm256_sub_pd(one, _mm256_mul_pd(_mm256_set1_pd(2.5), tau))),
        _mm256_mul_pd(_mm256_set1_pd(3.0), alpha));
    __m256d contenders = _mm256_setzero_pd(), bin = _mm256_setzero_pd();
#pragma GCC unroll 8
    for (int b = -1; b <= D; ++b) {
        const __m256d contender = _mm256_cmp_pd(s[b + 1], bound, _CMP_GE_OQ);
        contenders = _mm256_add_pd(contenders, _mm256_and_pd(contender, one));
        bin = _mm256_add_pd(bin, _mm256_and_pd(contender, _mm256_set1_pd(double(b))));
    }
    const __m256d low = _mm256_sub_pd(_mm256_mul_pd(highest, _mm256_sub_pd(one, tau)), alpha);
    const __m256d high = _mm256_add_pd(_mm256_mul_pd(highest, _mm256_add_pd(one, tau)), alpha);
    GroupPeaks p;
    p.decided = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(contenders, one, _CMP_EQ_OQ), _mm256_cmp_pd(low, _mm256_setzero_pd(), _CMP_GT_OQ)),
        _mm256_cmp_pd(high, _mm256_set1_pd(0.5 * double(FLT_MAX)), _CMP_LT_OQ));
    p.bin = bin;
    return p;
}

// Whether a level's rows may go by groups: a lattice level of the bounded
// vote with plain weights, no previous frame, a kernel that never rises,
// no weight below 2^-60 and centres whose windows repeat every spacing.
inline bool groupsApply(const LevelView &level)
{
    return level.lattice.enabled && level.bins.boundedPeaks && level.bins.depthSlots > 0 && level.weights.plain
        && !level.history.depth && level.votes.monotoneKernel && level.lattice.smallestWeight >= 0x1p-60
        && level.lattice.spacing % level.geometry.stride == 0
        && int64_t(level.lattice.side) * level.lattice.side <= maxBoundedVotes;
}

// What the lanes of a group hold after their scan, lane by lane.
struct GroupScan {
    int32_t minSlot[8], span[8], votes[8];
    bool ok[8];          // a lane the sums may decide
    bool settled[8];     // of those, a lane of one depth that its bounds alone decide
    int32_t depths = 0;  // slots minSlot .. minSlot + depths - 1 cover every ok lane's window
};

// A window of n samples of one depth slot whose vote nothing cuts off,
// settled by singleDepthDecides from the bounds n smallestWeight and n
// largestWeight of its summed weights (settleOneDepthWindow says why).
inline bool settlesUnweighted(const LevelView &level, int32_t slot, int64_t n)
{
    if (level.lattice.slotSamples[slot].binCount != level.votes.fullBinCount || n > maxBoundedVotes)
        return false;
    const double upper = double(n) * level.weights.largestWeight * (1.0 + 0x1p-30);
    const double lower = double(n) * level.lattice.smallestWeight * (1.0 - 0x1p-30);
    return singleDepthDecides(level, n, lower, upper);
}

inline GroupScan scanLanes(const LevelView &level, const LatticeWindow &w, int64_t n, int32_t lanes)
{
    const GroupLanes g = scanGroup(level, w, n);
    GroupScan scan;
    alignas(32) int32_t low[8], high[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(low), g.minSlot);
    _mm256_store_si256(reinterpret_cast<__m256i *>(high), g.maxSlot);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(scan.votes), g.votes);
    // Depths one below the lowest and one above the highest stay in range.
    const int64_t lowestSlot = 1 - level.bins.lowestDepth;
    const int64_t highestSlot = int64_t(level.bins.depthLevels) - 2 - level.bins.lowestDepth;
    for (int32_t k = 0; k < 8; ++k) {
        scan.minSlot[k] = low[k];
        scan.span[k] = high[k] - low[k];
        scan.ok[k] = k < lanes && scan.votes[k] > 0 && scan.span[k] < groupDepths && low[k] >= lowestSlot
                  && high[k] <= highestSlot;
        scan.settled[k] = scan.ok[k] && scan.span[k] == 0 && settlesUnweighted(level, low[k], scan.votes[k]);
        if (scan.ok[k] && !scan.settled[k])
            scan.depths = std::max(scan.depths, scan.span[k] + 1);
    }
    return scan;
}

// Sums and decides the ok lanes of a group with D depth slots; writes the
// peak of each decided lane to peak[k] and clears ok[k] for the others.
template <int D>
void decideGroup(const LevelView &level, const LatticeWindow &w, int64_t n, __m256i centreLab, GroupScan &scan,
                 int64_t *peak)
{
    const __m256i minSlot = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(scan.minSlot));
    __m256 sums[D];
    sumGroupWeights<D>(level, w, n, centreLab, minSlot, sums);
    alignas(32) double decided[8], bin[8];
    for (int half = 0; half < 2; ++half) {
        const __m128i span = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.span + 4 * half));
        const __m128i votes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.votes + 4 * half));
        const GroupPeaks p = decideHalf<D>(level, sums, half, span, votes);
        _mm256_store_pd(decided + 4 * half, p.decided);
        _mm256_store_pd(bin + 4 * half, p.bin);
    }
    for (int32_t k = 0; k < 8; ++k) {
        if (scan.settled[k])
            continue;
        scan.ok[k] = scan.ok[k] && decided[k] != 0.0;
        if (scan.ok[k])
            peak[k] = level.bins.lowestDepth + scan.minSlot[k] + int64_t(bin[k]);
    }
}

// The centres c0, c0 + s, ... (at most eight, up to the row's end) of row cy.
template <class Vote>
void estimateGroup(const LevelView &level, CentreScratch &scratch, const LatticeSpan &rows, int64_t cy, int64_t c0)
{
    const int64_t W = level.geometry.width, s = level.lattice.spacing;
    const int32_t lanes = int32_t(std::min<int64_t>(8, (W - 1 - c0) / s + 1));
    const LatticeSpan columns(c0, level.geometry.radius, s);
    const LatticeWindow w = latticeWindow(level, rows, columns);
    const int64_t n = columns.last - columns.first + 1;
    GroupScan scan = scanLanes(level, w, n, lanes);
    int64_t peak[8];
    for (int32_t k = 0; k < 8; ++k)
        if (scan.settled[k])
            peak[k] = level.bins.lowestDepth + scan.minSlot[k];
    if (scan.depths > 0 && w.rowEnd > w.rowBegin) {
        const uint32_t *centres = level.samples.lab + size_t(cy) * size_t(W) + size_t(c0);
        const __m256i lane = _mm256_min_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(lanes - 1));
        const __m256i centreLab = _mm256_i32gather_epi32(reinterpret_cast<const int *>(centres),
                                                         _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(s))), 4);
        switch (scan.depths) {
        case 1:
            decideGroup<1>(level, w, n, centreLab, scan, peak);
            break;
        case 2:
            decideGroup<2>(level, w, n, centreLab, scan, peak);
            break;
        case 3:
            decideGroup<3>(level, w, n, centreLab, scan, peak);
            break;
        case 4:
            decideGroup<4>(level, w, n, centreLab, scan, peak);
            break;
        case 5:
            decideGroup<5>(level, w, n, centreLab, scan, peak);
            break;
        default:
            decideGroup<6>(level, w, n, centreLab, scan, peak);
            break;
        }
    }
    for (int32_t k = 0; k < lanes; ++k) {
        const int64_t cx = c0 + k * s;
        const size_t q = size_t(cy) * size_t(W) + size_t(cx);
        if (scan.ok[k]) {
            level.out.depthGrid[q] = int32_t(peak[k]);
        } else {
            const LatticeWindow own = latticeWindow(level, rows, LatticeSpan(cx, level.geometry.radius, s));
            level.out.depthGrid[q] = estimateCentre<Vote>(level, scratch, 0, cy, cx, own);
        }
        level.out.validGrid[q] = 1.0f;
    }
}

// Estimates the centres (cy, 0), (cy, stride), ... of a level where
// groupsApply, eight at a time.
template <class Vote>
void estimateCentreRowInGroups(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    const int64_t W = level.geometry.width, s = level.lattice.spacing, t = level.geometry.stride;
    reserveDepths(scratch, int64_t(level.lattice.side) * level.lattice.side);
    const LatticeSpan rows(cy, level.geometry.radius, s);
    for (int64_t block = 0; block < W; block += 8 * s)
        for (int64_t c0 = block; c0 < block + s && c0 < W; c0 += t)
            estimateGroup<Vote>(level, scratch, rows, cy, c0);
}

}  // namespace

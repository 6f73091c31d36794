// Several centres of a lattice level at once, included by the vectorised
// votes only (after histogram_vote_row.h, whose exact vote settles what
// this leaves), each with its own kernels (lattice_groups_avx2.h,
// lattice_groups_avx512.h). Centres cx, cx + s, cx + 2s, ... of a row (s
// the lattice spacing) have windows of the same shape, one lattice column
// apart, with the same spatial weights: lane k of a load of consecutive
// lattice points is point j of centre k's window. Each lane sums its
// window's weights per depth and decides its peak by the bounds of
// boundedPeak, or leaves the centre to estimateLeft.
//
// Why the bounds still hold with these sums. Every weight of the level is
// at least smallestWeight >= 2^-60 (groupsApply checks), so each w =
// float(range * spatial) is a normal float, equal to float(double(range) *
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
// of them lie within the depth range. A lane's bins past its own highest
// depth + 1 (up to the group's) are taken as 0.0: that can only add a
// contender, which leaves the lane undecided.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <type_traits>

#include "filters/histogram_vote_row.h"

namespace {

// Lanes whose windows span more depths than this go to the two-cluster sums
// where the kernels have them, else (or if those do not decide) to spreadPeak.
constexpr int32_t groupDepths = 6;

// A window of two clusters: every depth within clusterDepths of its lowest
// or of its highest. When the clusters are far
// enough apart that no bin receives votes of both (the highest of the low
// depths and the lowest of the high ones 2R - 1 or more levels apart), each
// bin between them holds the votes of one cluster only, which fall away
// from it (the kernel never rises), so none is above both bins next to the
// clusters: the bins looked at are those from one below to one above each
// cluster. Closer clusters have every bin from one below the lowest depth
// to one above the highest looked at, as one cluster would; their span is
// below 2R - 1 + 2 clusterDepths, which closeRelaxation bounds.
constexpr int32_t clusterDepths = 4;
constexpr int32_t closeRelaxation = 15;

// Whether a level's rows may go by groups: a lattice level of the bounded
// vote with plain weights, no previous frame, a kernel that never rises,
// no weight below 2^-60, centres whose windows repeat every spacing and
// range weights for at least the distances the kernels read in registers.
inline bool groupsApply(const LevelView &level)
{
    return level.lattice.enabled && level.bins.boundedPeaks && level.bins.depthSlots > 0 && level.weights.plain
        && !level.history.depth && level.votes.monotoneKernel && level.lattice.smallestWeight >= 0x1p-60
        && level.lattice.spacing % level.geometry.stride == 0 && level.weights.rangeSize >= 64
        && int64_t(level.lattice.side) * level.lattice.side <= maxBoundedVotes;
}

// What a level's lanes are held to, the same for every group of a row.
struct GroupLimits {
    // A lane's lowest and highest depth slot within these: one bin below
    // and one above its depths stay in the depth range.
    int32_t lowestSlot, highestSlot;
    // Slots whose votes nothing cuts off (none when fullLow > fullHigh).
    int32_t fullLow, fullHigh;
    // Bit n: a window of n < 64 samples of one such slot is settled by
    // singleDepthDecides from the bounds n smallestWeight and n
    // largestWeight of its summed weights (settleOneDepthWindow says why).
    uint64_t settles;
};

inline int32_t clampToInt32(int64_t v)
{
    return int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

inline GroupLimits groupLimits(const LevelView &level)
{
    GroupLimits l;
    const int64_t lowest = level.bins.lowestDepth, R = level.votes.relaxation, levels = level.bins.depthLevels;
    l.lowestSlot = clampToInt32(1 - lowest);
    l.highestSlot = clampToInt32(levels - 2 - lowest);
    const bool full = level.votes.fullBinCount > 0;
    l.fullLow = full ? clampToInt32(R - 1 - lowest) : 1;
    l.fullHigh = full ? clampToInt32(levels - R - lowest) : 0;
    l.settles = level.lattice.settlesByVotes;
    return l;
}

// A group's lanes: per lane (kernels fill them) the lowest depth slot of
// the window's samples, the highest minus it, how many, and for the lanes
// the sums decide, the peak's offset from the lowest slot; and bit masks
// of the lanes.
template <int Lanes>
struct GroupLanes {
    alignas(64) int32_t minSlot[Lanes], span[Lanes], votes[Lanes], bin[Lanes];
    uint32_t ok = 0;       // the sums of groupDepths slots may decide these
    uint32_t settled = 0;  // of those, of one depth that its bounds alone decide
    uint32_t wide = 0;     // the two-cluster sums may decide these
    uint32_t decided = 0;  // the sums decided these (bin holds the peak)
    int32_t depths = 0;    // slots minSlot .. minSlot + depths - 1 cover every ok, unsettled lane's window
};

// The masks of a group's first `lanes` lanes, one lane at a time.
template <int Lanes>
void classifyLanes(const GroupLimits &limits, int32_t lanes, GroupLanes<Lanes> &g)
{
    for (int32_t k = 0; k < lanes; ++k) {
        const int64_t low = g.minSlot[k], high = low + g.span[k];
        if (g.votes[k] <= 0 || low < limits.lowestSlot || high > limits.highestSlot)
            continue;
        const uint32_t bit = 1u << k;
        if (g.span[k] >= groupDepths) {
            g.wide |= bit;
            continue;
        }
        g.ok |= bit;
        if (g.span[k] == 0 && low >= limits.fullLow && low <= limits.fullHigh && g.votes[k] < 64
            && (limits.settles >> g.votes[k]) & 1u)
            g.settled |= bit;
        else
            g.depths = std::max(g.depths, g.span[k] + 1);
    }
}

// Writes the peaks of the settled and decided lanes; gives the lanes left.
template <int Lanes>
uint32_t storeLanes(const LevelView &level, int64_t cy, int64_t c0, int64_t s, int32_t lanes,
                    const GroupLanes<Lanes> &g)
{
    uint32_t left = 0;
    for (int32_t k = 0; k < lanes; ++k) {
        const uint32_t bit = 1u << k;
        const size_t q = size_t(cy) * size_t(level.geometry.width) + size_t(c0 + k * s);
        if (g.settled & bit)
            level.out.depthGrid[q] = int32_t(level.bins.lowestDepth + g.minSlot[k]);
        else if ((g.ok | g.wide) & g.decided & bit)
            level.out.depthGrid[q] = int32_t(level.bins.lowestDepth + g.minSlot[k] + g.bin[k]);
        else
            left |= bit;
        level.out.validGrid[q] = 1.0f;
    }
    return left;
}

// Kernels without two-cluster sums leave such lanes to spreadPeak.
template <class Kernels, int Lanes>
auto decideWide(const LevelView &level, const LatticeWindow &w, int64_t n, typename Kernels::Labs centreLab,
                GroupLanes<Lanes> &g, int) -> decltype(Kernels::decideWide(level, w, n, centreLab, g))
{
    return Kernels::decideWide(level, w, n, centreLab, g);
}

template <class Kernels, int Lanes>
void decideWide(const LevelView &, const LatticeWindow &, int64_t, typename Kernels::Labs, GroupLanes<Lanes> &, long)
{
}

// f(std::integral_constant<int, D>()) for the group's depths D, 1 to groupDepths.
template <class F>
void withDepths(int32_t depths, F &&f)
{
    switch (depths) {
    case 1:
        f(std::integral_constant<int, 1>());
        break;
    case 2:
        f(std::integral_constant<int, 2>());
        break;
    case 3:
        f(std::integral_constant<int, 3>());
        break;
    case 4:
        f(std::integral_constant<int, 4>());
        break;
    case 5:
        f(std::integral_constant<int, 5>());
        break;
    default:
        f(std::integral_constant<int, groupDepths>());
        break;
    }
}

// Decides what it can of the centres c0, c0 + s, ... (at most
// Kernels::lanes, up to the row's end) of row cy; gives their count.
template <class Kernels>
int32_t decideGroup(const LevelView &level, const GroupLimits &limits, const LatticeSpan &rows, int64_t cy, int64_t c0,
                    GroupLanes<Kernels::lanes> &g)
{
    const int64_t W = level.geometry.width, s = level.lattice.spacing;
    const int32_t lanes = int32_t(std::min<int64_t>(Kernels::lanes, (W - 1 - c0) / s + 1));
    const LatticeSpan columns(c0, level.geometry.radius, s);
    const LatticeWindow w = latticeWindow(level, rows, columns);
    const int64_t n = columns.last - columns.first + 1;
    // The centres' colours, loaded before the branches on the scan.
    const typename Kernels::Labs centreLab = Kernels::centreLabs(
        level.samples.lab + size_t(cy) * size_t(W) + size_t(c0), s, lanes, W - c0);
    Kernels::scan(level, limits, w, n, lanes, g);
    if (w.rowEnd <= w.rowBegin)
        return lanes;
    // Kernels that can sum a group's narrow and wide lanes in one walk do.
    const bool both = Kernels::walksBoth && g.wide && g.depths > 0;
    if (g.wide && !both)
        decideWide<Kernels>(level, w, n, centreLab, g, 0);
    if (g.depths > 0)
        withDepths(g.depths, [&](auto depths) {
            constexpr int D = decltype(depths)::value;
            if constexpr (Kernels::walksBoth) {
                if (both) {
                    Kernels::template decideBoth<D>(level, w, n, centreLab, g);
                    return;
                }
            }
            Kernels::template decide<D>(level, w, n, centreLab, g);
        });
    return lanes;
}

// Lanes the sums leave of windows that span at most this many depths less
// two go to spreadPeak.
constexpr int32_t spreadBins = 256;

// Whether spreadPeak takes a window of the level spanning span + 1 depths:
// each of its bins' chunks (below) reads at most 64 depths.
inline bool spreadFits(const LevelView &level, int32_t span)
{
    return span + 3 <= spreadBins && 2 * level.votes.relaxation + 6 <= 64;
}

// A window of any number of depths, decided by boundedPeak's rule from its
// weights summed per depth in float: sums[d] for depth slot minSlot + d, d
// = 0 .. span (0.0 where no sample is, every weight being > 0; read up to
// the multiple of 8 past span), formed as the group sums are, in any order
// (the bounds at the top hold for them). S'(b) = sum over d of A_d
// kernel(b - d) in double for every bin from the lowest depth - 1 to the
// highest + 1 (all within the depth range: the lane's limits say so), which
// boundedPeak shows enough with a kernel that never rises. The bins go
// eight at a time, each chunk from the depths within R - 1 of it, 8c - R ..
// 8c + 5 + R (kernel distances up to R + 6, within kernelLine, 0.0 from R
// on). Sets *peak when the bounds decide.
inline bool spreadDecides(const LevelView &level, const float *sums, int32_t minSlot, int32_t span, int64_t votes,
                          int32_t *peak)
{
    const int32_t bins = span + 3, R = level.votes.relaxation, chunks = (bins + 7) / 8;
    uint64_t seen[spreadBins / 64 + 1] = {};
    for (int32_t d = 0; d <= span; d += 8)
        seen[d >> 6] |=
            uint64_t(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(sums + d), _mm256_setzero_ps(), _CMP_NEQ_UQ)))
            << (d & 63);
    alignas(32) double bin[spreadBins];
    const double *kernel = level.votes.kernelLine - 1;  // bin i is depth minSlot + i - 1
    for (int32_t c = 0; c < chunks; ++c) {
        const int32_t low = std::max(0, 8 * c - R), high = std::min(span, 8 * c + 5 + R);
        const int32_t shift = low & 63;
        uint64_t near = seen[low >> 6] >> shift | (shift ? seen[(low >> 6) + 1] << (64 - shift) : 0);
        near &= high - low >= 63 ? ~uint64_t(0) : (uint64_t(1) << (high - low + 1)) - 1;
        __m256d first = _mm256_setzero_pd(), second = _mm256_setzero_pd();
        for (; near; near &= near - 1) {
            const int32_t d = low + __builtin_ctzll(near);
            const __m256d a = _mm256_set1_pd(double(sums[d]));
            first = _mm256_add_pd(first, _mm256_mul_pd(a, _mm256_loadu_pd(kernel + 8 * c - d)));
            second = _mm256_add_pd(second, _mm256_mul_pd(a, _mm256_loadu_pd(kernel + 8 * c + 4 - d)));
        }
        _mm256_store_pd(bin + 8 * c, first);
        _mm256_store_pd(bin + 8 * c + 4, second);
    }
    // The bins past the last as 0.0, contenders only where every bin is one.
    std::fill(bin + bins, bin + 8 * chunks, 0.0);
    __m256d top = _mm256_setzero_pd();
    for (int32_t b = 0; b < 8 * chunks; b += 4)
        top = _mm256_max_pd(top, _mm256_load_pd(bin + b));
    top = _mm256_max_pd(top, _mm256_permute2f128_pd(top, top, 1));
    const double highest = std::max(_mm256_cvtsd_f64(top), _mm256_cvtsd_f64(_mm256_permute_pd(top, 1)));
    const __m256d bound = _mm256_set1_pd(contenderBound(votes, highest));
    int32_t contenders = 0, at = 0;
    for (int32_t b = 0; b < 8 * chunks; b += 4) {
        const unsigned reach = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_load_pd(bin + b), bound, _CMP_GE_OQ)));
        contenders += __builtin_popcount(reach);
        at = reach ? b + __builtin_ctz(reach) : at;
    }
    if (!boundsDecide(votes, highest, contenders))
        return false;
    *peak = int32_t(level.bins.lowestDepth + minSlot - 1 + at);
    return true;
}

// The weights of window w by the centre's colour summed per depth slot into
// sums[slot - minSlot] (zeroed up to the multiple of 8 past span); gives
// the number of votes.
inline int64_t sumSpread(const LevelView &level, const LatticeWindow &w, uint32_t centreLab, int32_t minSlot,
                         int32_t span, float *sums)
{
    std::fill(sums, sums + (span & ~7) + 8, 0.0f);
    int64_t votes = 0;
    const int64_t n = w.columnEnd - w.columnBegin;
    for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
        const LatticeRow row(level, w, i);
        for (int64_t j = 0; j < n; ++j) {
            if (row.slots[j] < 0)
                continue;
            sums[row.slots[j] - minSlot] += float(
                latticeWeight(level.weights.range, centreLab, row.labs[j], row.spatial[j]));
            ++votes;
        }
    }
    return votes;
}

// Kernels without their own sumSpread use the one above.
template <class Kernels>
auto kernelSumSpread(const LevelView &level, const LatticeWindow &w, uint32_t centreLab, int32_t minSlot, int32_t span,
                     float *sums, int) -> decltype(Kernels::sumSpread(level, w, centreLab, minSlot, span, sums))
{
    return Kernels::sumSpread(level, w, centreLab, minSlot, span, sums);
}

template <class Kernels>
int64_t kernelSumSpread(const LevelView &level, const LatticeWindow &w, uint32_t centreLab, int32_t minSlot,
                        int32_t span, float *sums, long)
{
    return sumSpread(level, w, centreLab, minSlot, span, sums);
}

// A wide lane's peak, spreadFits being true; false when the bounds do not
// decide.
template <class Kernels>
bool spreadPeak(const LevelView &level, const LatticeWindow &w, uint32_t centreLab, int32_t minSlot, int32_t span,
                int32_t *peak)
{
    alignas(64) float sums[spreadBins];
    const int64_t votes = kernelSumSpread<Kernels>(level, w, centreLab, minSlot, span, sums, 0);
    return spreadDecides(level, sums, minSlot, span, votes, peak);
}

// The centres c0 + k s of row cy for the bits k of `left`: the wide lanes
// by spreadPeak; those it leaves and the narrow lanes the sums left go
// straight to the exact vote (a tally's bounds would be the ones just
// found wanting); lanes without votes, at the depth range's ends or that
// spreadPeak does not take the usual way.
template <class Kernels, class Vote, int Lanes>
void estimateLeft(const LevelView &level, CentreScratch &scratch, const LatticeSpan &rows, int64_t cy, int64_t c0,
                  uint32_t left, const GroupLanes<Lanes> &g)
{
    const int64_t s = level.lattice.spacing;
    for (; left; left &= left - 1) {
        const int32_t k = __builtin_ctz(left);
        const int64_t cx = c0 + k * s;
        const LatticeWindow own = latticeWindow(level, rows, LatticeSpan(cx, level.geometry.radius, s));
        int32_t &out = level.out.depthGrid[size_t(cy) * size_t(level.geometry.width) + size_t(cx)];
        if (!((g.ok | g.wide) >> k & 1u)) {
            out = estimateCentre<Vote>(level, scratch, 0, cy, cx, own);
            continue;
        }
        const bool wide = g.wide >> k & 1u;
        if (wide && !spreadFits(level, g.span[k])) {
            out = estimateCentre<Vote>(level, scratch, 0, cy, cx, own);
            continue;
        }
        const uint32_t centreLab = level.samples.lab[size_t(cy) * size_t(level.geometry.width) + size_t(cx)];
        if (wide && spreadPeak<Kernels>(level, own, centreLab, g.minSlot[k], g.span[k], &out))
            continue;
        out = exactPeak<Vote>(level, scratch, [&](auto &&visit) { walkLattice(level, cy, cx, own, visit); });
    }
}

// Kernels that store two groups of spacing 2t and stride t at once (2 Lanes
// centres t apart) give the lanes left of each; others store each.
template <class Kernels, int Lanes>
auto storePair(const LevelView &level, int64_t cy, int64_t c0, int64_t t, const int32_t *lanes,
               const GroupLanes<Lanes> *g, uint32_t *left, int)
    -> decltype(Kernels::storePair(level, cy, c0, t, lanes, g, left))
{
    return Kernels::storePair(level, cy, c0, t, lanes, g, left);
}

template <class Kernels, int Lanes>
void storePair(const LevelView &level, int64_t cy, int64_t c0, int64_t t, const int32_t *lanes,
               const GroupLanes<Lanes> *g, uint32_t *left, long)
{
    for (int i = 0; i < 2; ++i)
        left[i] = Kernels::store(level, cy, c0 + i * t, 2 * t, lanes[i], g[i]);
}

// Estimates the centres (cy, 0), (cy, stride), ... of a level where
// groupsApply, Kernels::lanes at a time.
template <class Kernels, class Vote>
void estimateCentreRowInGroups(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    constexpr int Lanes = Kernels::lanes;
    const int64_t W = level.geometry.width, s = level.lattice.spacing, t = level.geometry.stride;
    reserveDepths(scratch, int64_t(level.lattice.side) * level.lattice.side);
    const LatticeSpan rows(cy, level.geometry.radius, s);
    const GroupLimits limits = groupLimits(level);
    for (int64_t block = 0; block < W; block += Lanes * s) {
        if (s == 2 * t && block + t < W) {
            GroupLanes<Lanes> g[2];
            const int32_t lanes[2] = {decideGroup<Kernels>(level, limits, rows, cy, block, g[0]),
                                      decideGroup<Kernels>(level, limits, rows, cy, block + t, g[1])};
            uint32_t left[2];
            storePair<Kernels>(level, cy, block, t, lanes, g, left, 0);
            estimateLeft<Kernels, Vote>(level, scratch, rows, cy, block, left[0], g[0]);
            estimateLeft<Kernels, Vote>(level, scratch, rows, cy, block + t, left[1], g[1]);
            continue;
        }
        for (int64_t c0 = block; c0 < block + s && c0 < W; c0 += t) {
            GroupLanes<Lanes> g;
            const int32_t lanes = decideGroup<Kernels>(level, limits, rows, cy, c0, g);
            estimateLeft<Kernels, Vote>(level, scratch, rows, cy, c0, Kernels::store(level, cy, c0, s, lanes, g), g);
        }
    }
}

}  // namespace

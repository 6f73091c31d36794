// The row estimator, included once by each instruction set's source file
// with its own Vote (the bin updates). Everything here has internal linkage,
// so no code built for AVX2 can be picked by the linker for the baseline.
#pragma once

#include <cfloat>
#include <cstring>

#include "filters/histogram_vote.h"
#include "filters/lab_conversion_fast.h"

namespace {

// Vote::add(bins, kernel, count, w) performs, for i = 0 .. count - 1 in any
// order, bins[i] = float(double(bins[i]) + double(w) * kernel[i]), and may do
// the same for i up to count - 1 + voteOverrun. Those extra bins see kernel
// entries of 0.0 unless they lie past the level's last bin (padding no one
// reads), and for finite w >= 0 adding w * 0.0 leaves any bin >= 0 as it was.
// Vote::accumulate(bins, kernel, count, a) does bins[i] += a * kernel[i] in
// double, with the same overrun, and Vote::clear(bins, count) sets the same
// bins to 0. Vote::maximum(bins, count) gives the highest of count bins >= 0,
// Vote::countAtLeast(bins, count, bound, &first) how many are >= bound and
// the first of them.

// The first highest bin of a histogram whose bins are all >= 0, from the bins
// that votes touched (lowBin .. highBin); the others are 0.0. If the highest
// touched value is above 0, the first bin holding it is the answer: every bin
// before it is untouched (0.0) or touched and lower. Otherwise every bin is
// 0.0 and the answer is bin 0 of all depth levels, which beats the starting
// -1.0 of findHistogramPeak and is never strictly exceeded.
int32_t touchedPeak(const LevelView &level, const float *histogram, int32_t lowBin, int32_t highBin)
{
    float best = -1.0f;
    int32_t bestBin = 0;
    for (int32_t b = lowBin; b <= highBin; ++b) {
        if (histogram[b] > best) {
            best = histogram[b];
            bestBin = b;
        }
    }
    return best > 0.0f ? level.bins.base + bestBin : 0;
}

// Bounding the exact bins instead of computing them. A bin's exact value is
// E = h_n with h_0 = 0, h_i = float(double(h_{i-1}) + p_i), p_i = w_i k_i >= 0
// exact in double; its real sum is S = sum of p_i. Each step rounds twice,
// to double (relative error <= 2^-53) and to float (<= 2^-24, or <= 2^-150
// absolute among subnormals), so with theta = 2^-24 + 2^-52 and n theta <=
// 0.01: |E - S| <= 1.01 n theta S + 1.01 n 2^-150, as long as no sum reaches
// FLT_MAX. The approximation S' adds the weights of equal depths in double
// (in any order) and convolves them with the kernel: |S' - S| <= (n + 2)
// 2^-52 S. Together, with tau = n 2^-22 and alpha = n 2^-148 (four times
// both bounds):
//     S'(1 - tau) - alpha <= E <= S'(1 + tau) + alpha.
// Let b* hold the highest S', M. A bin with S' < M (1 - 2.5 tau) - 3 alpha has
// E < M (1 - tau) - alpha <= E(b*), so it is not the first highest. When b*
// is the only bin at or above that bound, and M (1 - tau) - alpha > 0 (so
// E(b*) > 0 beats every untouched bin), b* is the exact peak. Otherwise the
// centre takes the exact vote. n counts all the centre's votes, at least
// those of any one bin.
constexpr int64_t maxBoundedVotes = 40000;  // n 2^-24 <= 0.0024

// Chunks of bins start at multiples of Vote::lanes from the level's first
// bin, so that every vote and sum loads and stores whole chunks that earlier
// ones stored (a partly overlapping load would wait for the stores to
// retire). The bins below a vote's first one that this adds see kernel
// entries of 0.0: such a vote starts at v - (R - 1), and the level's kernel
// has zeros below that (bin 0 of the level is a multiple of Vote::lanes,
// so a vote cut off at depth level 0 needs no shift).
template <class Vote>
int32_t alignedShift(const VotingSample &p)
{
    return p.firstBin & (Vote::lanes - 1);
}

template <class Vote>
void addVote(const LevelView &level, float *histogram, const VotingSample &p, float w)
{
    const int32_t shift = alignedShift<Vote>(p);
    Vote::add(histogram + p.firstBin - shift, level.votes.kernel + p.kernelIndex - shift, p.binCount + shift, w);
}

template <class Vote>
void accumulateDepth(const LevelView &level, double *approximate, const VotingSample &p, double a)
{
    const int32_t shift = alignedShift<Vote>(p);
    Vote::accumulate(approximate + p.firstBin - shift, level.votes.kernel + p.kernelIndex - shift, p.binCount + shift,
                     a);
}

template <class Vote>
void clearDepth(double *approximate, const VotingSample &p)
{
    const int32_t shift = alignedShift<Vote>(p);
    Vote::clear(approximate + p.firstBin - shift, p.binCount + shift);
}

// The common window whose votes all share one depth v, inside the depth
// range: S'(v) = A k0 and S'(b) <= A g k0 elsewhere, g being the level's
// largest ratio kernel[i] / kernel[0] for i >= 1 (rounded up). v is the only
// bin at or above the bound of boundedPeak when g A k0 < A k0 (1 - 3 tau) -
// 4 alpha (the extra 0.5 tau and alpha cover the roundings of this test).
// A itself need not be known: the first two conditions only become easier
// as A grows (the first holds for some A > 0 only if 1 - 2.5 tau - g > 0),
// the third as it shrinks, so it is enough that they hold for a lower bound
// `lower` <= A and an upper bound `upper` >= A.
bool singleDepthDecides(const LevelView &level, int64_t voteCount, double lower, double upper)
{
    const double tau = double(voteCount) * 0x1p-22, alpha = double(voteCount) * 0x1p-148;
    const double low = lower * level.votes.kernelCentre, high = upper * level.votes.kernelCentre;
    return level.votes.kernelGap * low < low * (1.0 - 3.0 * tau) - 4.0 * alpha && low * (1.0 - tau) - alpha > 0.0
        && high * (1.0 + tau) + alpha < 0.5 * double(FLT_MAX);
}

// At most this many (bin, depth) terms are summed directly.
constexpr int64_t maxDirectTerms = 48;

// Whether the bounds settle the peak, the highest S' being `highest` and
// `contenders` bins reaching the bound highest (1 - 2.5 tau) - 3 alpha.
bool boundsDecide(int64_t voteCount, double highest, int32_t contenders)
{
    const double tau = double(voteCount) * 0x1p-22, alpha = double(voteCount) * 0x1p-148;
    return contenders == 1 && highest * (1.0 - tau) - alpha > 0.0
        && highest * (1.0 + tau) + alpha < 0.5 * double(FLT_MAX);
}

double contenderBound(int64_t voteCount, double highest)
{
    const double tau = double(voteCount) * 0x1p-22, alpha = double(voteCount) * 0x1p-148;
    return highest * (1.0 - 2.5 * tau) - 3.0 * alpha;
}

// Vote::directSums(weights, depths, count, kernel, bins, voteCount) gives,
// for bins b = 0 .. bins - 1 (bins * count <= maxDirectTerms), the sums S(b)
// = 0.0 + weights[0] kernel[b - slot_0] + weights[1] kernel[b - slot_1] + ...
// in this order, slot_k being depths[k]->depthSlot; their highest value
// (or 0.0), how many reach contenderBound of it, and which bin does when one
// does (it then holds the highest sum). kernel covers every index read and
// may be read up to voteLanes past the last bin. The plain form: no branch
// depends on the sums; the sum of the contenders' bins is the one's bin.
struct DirectSums {
    double highest;
    int32_t contenders, bin;
};

inline DirectSums plainDirectSums(const double *weights, const VotingSample *const *depths, int64_t count,
                                  const double *kernel, int32_t bins, int64_t voteCount)
{
    double sums[maxDirectTerms];
    const double *first = kernel - depths[0]->depthSlot;
    for (int32_t b = 0; b < bins; ++b)
        sums[b] = 0.0 + weights[0] * first[b];
    for (int64_t k = 1; k < count; ++k) {
        const double *line = kernel - depths[k]->depthSlot;
        for (int32_t b = 0; b < bins; ++b)
            sums[b] += weights[k] * line[b];
    }
    DirectSums d{0.0, 0, 0};
    for (int32_t b = 0; b < bins; ++b)
        d.highest = sums[b] > d.highest ? sums[b] : d.highest;
    const double bound = contenderBound(voteCount, d.highest);
    for (int32_t b = 0; b < bins; ++b) {
        const bool contender = sums[b] >= bound;
        d.contenders += contender;
        d.bin += contender ? b : 0;
    }
    return d;
}

// The peak from the weights per depth gathered during the walk (the slots of
// scratch.depthWeight listed in scratch.depths; a slot listed twice is used
// and cleared once). Sets *decided when the bounds settle it.
template <class Vote>
int32_t boundedPeak(const LevelView &level, CentreScratch &scratch, int64_t voteCount, int64_t depthCount,
                    bool *decided)
{
    // The depths with weight, in place, with their sums.
    int64_t depths = 0;
    int64_t lowDepth = INT64_MAX, highDepth = INT64_MIN;
    for (int64_t i = 0; i < depthCount; ++i) {
        const VotingSample *p = scratch.depths[i];
        const double weight = scratch.depthWeight[p->depthSlot];
        if (weight == 0.0)
            continue;
        scratch.depthWeight[p->depthSlot] = 0.0;
        scratch.depths[depths] = p;
        scratch.depthSums[depths] = weight;
        ++depths;
        const int64_t depth = level.bins.lowestDepth + p->depthSlot;
        lowDepth = depth < lowDepth ? depth : lowDepth;
        highDepth = depth > highDepth ? depth : highDepth;
    }
    if (depths == 0) {
        // Every weight was 0: every bin stays 0.0.
        *decided = true;
        return 0;
    }

    // With a kernel that never rises away from its centre (the weight
    // tables always build one), each term of S' rises up to its depth and
    // falls beyond it, so S' rises up to the lowest depth and falls beyond
    // the highest. The highest S' then lies between the two, and a bin
    // farther out can reach the bound only if the bin next to the two does.
    // Within the depth range that leaves the bins from one below the lowest
    // to one above the highest depth (both brought into the range), which,
    // when few, are summed directly.
    if (level.votes.monotoneKernel) {
        const int64_t top = int64_t(level.bins.depthLevels) - 1;
        const int64_t clampedLow = lowDepth < 0 ? 0 : lowDepth > top ? top : lowDepth;
        const int64_t clampedHigh = highDepth < 0 ? 0 : highDepth > top ? top : highDepth;
        const int64_t first = clampedLow > 0 ? clampedLow - 1 : 0;
        const int64_t last = clampedHigh < top ? clampedHigh + 1 : top;
        const int32_t bins = int32_t(last - first + 1);
        if (bins * depths <= maxDirectTerms && first - highDepth >= -kernelLineReach
            && last - lowDepth + voteLanes <= kernelLineReach) {
            // level.votes.kernelLine covers every bin-depth distance here. Each
            // bin adds the depths' terms in their order, as the vote would.
            const DirectSums direct = Vote::directSums(scratch.depthSums, scratch.depths, depths,
                                                       level.votes.kernelLine + (first - level.bins.lowestDepth), bins,
                                                       voteCount);
            *decided = boundsDecide(voteCount, direct.highest, direct.contenders);
            return int32_t(first + direct.bin);
        }
    }

    double *approximate = scratch.approximate;
    int32_t lowBin = INT32_MAX, highBin = -1;
    for (int64_t k = 0; k < depths; ++k) {
        const VotingSample &p = *scratch.depths[k];
        accumulateDepth<Vote>(level, approximate, p, scratch.depthSums[k]);
        lowBin = p.firstBin < lowBin ? p.firstBin : lowBin;
        const int32_t last = p.firstBin + p.binCount - 1;
        highBin = last > highBin ? last : highBin;
    }
    // From a chunk boundary; the bins below lowBin are 0.0.
    const int32_t start = lowBin & ~(Vote::lanes - 1);
    const int32_t span = highBin - start + 1;
    const double highest = Vote::maximum(approximate + start, span);
    int32_t highestBin;
    const int32_t contenders = Vote::countAtLeast(approximate + start, span, contenderBound(voteCount, highest),
                                                  &highestBin);
    for (int64_t k = 0; k < depths; ++k)
        clearDepth<Vote>(approximate, *scratch.depths[k]);
    *decided = boundsDecide(voteCount, highest, contenders);
    return level.bins.base + start + highestBin;
}

// The weights of a centre's votes summed per depth, for boundedPeak: a run
// of consecutive votes for one depth is summed in a register before it goes
// to the depth's slot. A depth is listed when its slot first receives weight
// (a run of weight 0 may list it again; boundedPeak skips repeats).
struct DepthTally {
    CentreScratch &scratch;
    int64_t votes = 0, depthCount = 0;
    const VotingSample *runSample = nullptr;  // the depth of the current run
    int32_t firstSlot = -1;
    bool severalDepths = false;
    double runWeight = 0.0, totalWeight = 0.0;

    // Adds the summed weight of `votes` votes for the depth of sample.
    void add(const VotingSample *sample, double weight, int64_t count)
    {
        votes += count;
        if (runSample && sample->depthSlot == runSample->depthSlot) {
            runWeight += weight;
            return;
        }
        if (runSample)
            flush();
        else
            firstSlot = sample->depthSlot;
        severalDepths = severalDepths || sample->depthSlot != firstSlot;
        runSample = sample;
        runWeight = weight;
    }
    void flush()
    {
        double &slot = scratch.depthWeight[runSample->depthSlot];
        if (slot == 0.0)
            scratch.depths[depthCount++] = runSample;
        slot += runWeight;
        totalWeight += runWeight;
    }
    void finish()
    {
        if (runSample)
            flush();
    }
};

// The window of centre (cy, cx) holds the valid positions of rows cy - r ..
// cy + r and columns cx - r .. cx + r. Row by row in ascending order and
// within a row by ascending column, exactly the order of a dense scan that
// skips the invalid positions, so every bin receives its sums in the same
// order as the plain refinement. Rows without samples are left out up
// front; cursor[] keeps, per remaining row, the first sample not left of the
// window, which only moves right as cx grows. visit(w, sample) gets each
// vote; the weights are finite and >= 0 (the level checked its tables).
template <class Visit>
void walkWindow(const LevelView &level, CentreScratch &scratch, int64_t rowCount, int64_t cy, int64_t cx, Visit &&visit)
{
    const VotingSample *const samples = level.samples.list;
    const uint32_t centreLab = level.samples.lab[size_t(cy) * size_t(level.geometry.width) + size_t(cx)];
    const int64_t leftmost = cx - level.geometry.columnReach, rightmost = cx + level.geometry.columnReach;
    const int32_t *spatialColumn = level.weights.spatialColumn + level.geometry.columnReach;
    for (int64_t r = 0; r < rowCount; ++r) {
        const int64_t y = scratch.rows[r];
        int64_t j = scratch.cursor[r];
        const int64_t end = level.samples.rowStart[y + 1];
        while (j < end && samples[j].column < leftmost)
            ++j;
        scratch.cursor[r] = j;
        const float *spatialRow = level.weights.spatial + level.weights.spatialRow[y - cy + level.geometry.rowReach];
        for (; j < end && samples[j].column <= rightmost; ++j) {
            const VotingSample &p = samples[j];
            const float range = level.weights.range[packedLabDistance(centreLab, p.lab)];
            const float spatial = spatialRow[spatialColumn[p.column - cx]];
            visit(float(double(range) * double(spatial)), p);
        }
    }
}

// On a lattice level every voting sample sits on the lattice of the level's
// spacing s, held as lattice rows and columns; the lattice points of a
// window are those of rows firstRow .. and columns firstColumn .., up to
// latticeSide of each, cut to the frame (rows .. rowEnd, columns .. columnEnd).
// Their spatial weights depend only on where the window starts between
// lattice points (its phase) and are read from the level's table for it.
struct LatticeWindow {
    int64_t firstRow, rowBegin, rowEnd;
    int64_t firstColumn, columnBegin, columnEnd;
    const float *weights;  // latticeSide x latticeSide, by lattice row and column within the window
};

// Lattice point (i, j) in the lattice arrays, whose rows carry margins of
// points without samples on both sides.
size_t latticeIndex(const LevelView &level, int64_t i, int64_t j)
{
    return size_t(i * level.lattice.stride + level.lattice.margin + j);
}

int64_t ceilDivide(int64_t a, int64_t s)
{
    return a >= 0 ? (a + s - 1) / s : a / s;
}

// The lattice rows (or columns) of the window of centre c, radius r: the
// first, ceil((c - r) / s), and its phase, first s - (c - r), in 0 .. s - 1;
// the last, floor((c + r) / s), and the remainder (c + r) - last s. Moving
// the centre on by a step of at most s changes each by at most one, so a
// row of centres needs no division per centre.
struct LatticeSpan {
    int64_t first, phase, last, remainder;

    LatticeSpan(int64_t c, int64_t r, int64_t s)
    {
        first = ceilDivide(c - r, s);
        phase = first * s - (c - r);
        last = (c + r) / s;
        remainder = (c + r) - last * s;
    }
    void advance(int64_t step, int64_t s)
    {
        phase -= step;
        if (phase < 0) {
            phase += s;
            ++first;
        }
        remainder += step;
        if (remainder >= s) {
            remainder -= s;
            ++last;
        }
    }
};

inline __attribute__((always_inline)) LatticeWindow latticeWindow(const LevelView &level, const LatticeSpan &rows,
                                                                  const LatticeSpan &columns)
{
    const int64_t s = level.lattice.spacing, side = level.lattice.side;
    LatticeWindow w;
    w.firstRow = rows.first;
    w.firstColumn = columns.first;
    w.rowBegin = rows.first < 0 ? 0 : rows.first;
    w.rowEnd = rows.last + 1 < level.lattice.rows ? rows.last + 1 : level.lattice.rows;
    w.columnBegin = columns.first < 0 ? 0 : columns.first;
    w.columnEnd = columns.last + 1 < level.lattice.columns ? columns.last + 1 : level.lattice.columns;
    w.weights = level.lattice.weights + size_t((rows.phase * s + columns.phase) * side * side);
    return w;
}

template <class Visit>
void walkLattice(const LevelView &level, int64_t cy, int64_t cx, const LatticeWindow &w, Visit &&visit)
{
    const uint32_t centreLab = level.samples.lab[size_t(cy) * size_t(level.geometry.width) + size_t(cx)];
    for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
        const size_t row = latticeIndex(level, i, 0);
        const float *weights = w.weights + (i - w.firstRow) * level.lattice.side - w.firstColumn;
        for (int64_t j = w.columnBegin; j < w.columnEnd; ++j) {
            const int32_t slot = level.lattice.slot[row + size_t(j)];
            if (slot < 0)
                continue;
            const uint32_t lab = level.lattice.lab[row + size_t(j)];
            const float range = level.weights.range[packedLabDistance(centreLab, lab)];
            visit(float(double(range) * double(weights[j])), level.lattice.slotSamples[slot]);
        }
    }
}

// The weight of a lattice point: its range weight by the centre's colour
// times its spatial weight, as a float.
inline double latticeWeight(const float *rangeWeights, uint32_t centreLab, uint32_t lab, float spatial)
{
    return double(float(double(rangeWeights[packedLabDistance(centreLab, lab)]) * double(spatial)));
}

// The sum of the weights of n consecutive lattice points, formed two ways at
// once so that the additions overlap.
inline double latticeRowSum(const uint32_t *labs, const float *spatial, int64_t n, uint32_t centreLab,
                            const float *rangeWeights)
{
    double even = 0.0, odd = 0.0;
    int64_t j = 0;
    for (; j + 1 < n; j += 2) {
        even += latticeWeight(rangeWeights, centreLab, labs[j], spatial[j]);
        odd += latticeWeight(rangeWeights, centreLab, labs[j + 1], spatial[j + 1]);
    }
    if (j < n)
        even += latticeWeight(rangeWeights, centreLab, labs[j], spatial[j]);
    return even + odd;
}

// Window row i of a lattice window.
struct LatticeRow {
    const int32_t *slots;
    const uint32_t *labs;
    const float *spatial;

    LatticeRow(const LevelView &level, const LatticeWindow &w, int64_t i)
    {
        const size_t row = latticeIndex(level, i, w.columnBegin);
        slots = level.lattice.slot + row;
        labs = level.lattice.lab + row;
        spatial = w.weights + (i - w.firstRow) * level.lattice.side + (w.columnBegin - w.firstColumn);
    }
};

// Whether each row of the window holds samples at all its points, of one
// depth slot, the same in every row (the level's runs of equal slots tell).
bool oneSlotWindow(const LevelView &level, const LatticeWindow &w, int32_t *slot)
{
    const int64_t n = w.columnEnd - w.columnBegin;
    if (n <= 0 || w.rowEnd <= w.rowBegin)
        return false;
    *slot = level.lattice.slot[latticeIndex(level, w.rowBegin, w.columnBegin)];
    for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
        const size_t row = latticeIndex(level, i, w.columnBegin);
        if (level.lattice.run[row] < n || level.lattice.slot[row] != *slot)
            return false;
    }
    return true;
}

// A window of one depth whose vote nothing cuts off is settled by
// singleDepthDecides from part of its weights, most often one row's: row
// sums are added from the window's middle row (the largest spatial weights)
// outwards until their sum P is large enough. The tally's A sums all the
// window's weights, which are >= 0, in double: with n votes, A >= W (1 - n
// 2^-53) for their real sum W, and P <= P_W (1 + n 2^-53) <= W (1 + n 2^-53)
// for the real sum P_W of the part; since n <= maxBoundedVotes < 2^16,
// P (1 - 2^-30) < A. Every weight is at most the level's largestWeight, so
// A <= n largestWeight (1 + 2^-30). A previous frame's vote for the same
// depth (extraWeight, or 0 for none) is one more vote, counted in P from
// the start and added to the bound. Likewise every weight is at least the
// level's smallestWeight (the least range weight times the least spatial
// weight of a window point, rounded to float: w = float(range * spatial) is
// never below it, as each rounding keeps the order), so A >= (n
// smallestWeight + extraWeight) (1 - 2^-30); when that lower bound already
// settles the window (with the usual tables it always does), no weight is
// looked up. Sets *peak when settled.
bool settleOneDepthWindow(const LevelView &level, uint32_t centreLab, const LatticeWindow &w, int32_t slot,
                          int32_t *peak, float extraWeight = 0.0f)
{
    const VotingSample &p = level.lattice.slotSamples[slot];
    const int64_t n = w.columnEnd - w.columnBegin, windowVotes = n * (w.rowEnd - w.rowBegin);
    const int64_t votes = windowVotes + (extraWeight > 0.0f ? 1 : 0);
    if (p.binCount != level.votes.fullBinCount || votes > maxBoundedVotes)
        return false;
    const double upper = (double(windowVotes) * level.weights.largestWeight + double(extraWeight)) * (1.0 + 0x1p-30);
    const double lower = (double(windowVotes) * level.lattice.smallestWeight + double(extraWeight)) * (1.0 - 0x1p-30);
    if (singleDepthDecides(level, votes, lower, upper)) {
        *peak = level.bins.base + p.firstBin + (level.votes.fullBinCount - 1) / 2;
        return true;
    }
    const int64_t middle = w.firstRow + level.lattice.side / 2;
    const int64_t start = middle < w.rowBegin ? w.rowBegin : middle >= w.rowEnd ? w.rowEnd - 1 : middle;
    double part = double(extraWeight);
    for (int64_t k = 0; k < w.rowEnd - w.rowBegin; ++k) {
        // start, then the other rows in order
        const int64_t i = k == 0 ? start : w.rowBegin + k - 1 + (w.rowBegin + k - 1 >= start);
        const LatticeRow row(level, w, i);
        part += latticeRowSum(row.labs, row.spatial, n, centreLab, level.weights.range);
        if (singleDepthDecides(level, votes, part * (1.0 - 0x1p-30), upper)) {
            *peak = level.bins.base + p.firstBin + (level.votes.fullBinCount - 1) / 2;
            return true;
        }
    }
    return false;
}

// The tally of a lattice window, row by row: a row whose points all hold
// samples of one depth (the common case) goes to the tally as one sum; the
// tally's sums are approximate by design, in any order.
void tallyLattice(const LevelView &level, uint32_t centreLab, const LatticeWindow &w, DepthTally &tally)
{
    const int64_t n = w.columnEnd - w.columnBegin;
    if (n <= 0)
        return;
    for (int64_t i = w.rowBegin; i < w.rowEnd; ++i) {
        const LatticeRow row(level, w, i);
        if (level.lattice.run[latticeIndex(level, i, w.columnBegin)] >= n) {
            tally.add(level.lattice.slotSamples + row.slots[0],
                      latticeRowSum(row.labs, row.spatial, n, centreLab, level.weights.range), n);
        } else {
            for (int64_t j = 0; j < n; ++j)
                if (row.slots[j] >= 0)
                    tally.add(level.lattice.slotSamples + row.slots[j],
                              latticeWeight(level.weights.range, centreLab, row.labs[j], row.spatial[j]), 1);
        }
    }
}

// The exact vote: every bin of every vote, in the order of the votes.
template <class Vote, class Walk>
int32_t exactPeak(const LevelView &level, CentreScratch &scratch, Walk &&walk)
{
    float *histogram = scratch.histogram;
    int32_t lowBin = INT32_MAX, highBin = -1;
    walk([&](float w, const VotingSample &p) {
        addVote<Vote>(level, histogram, p, w);
        lowBin = p.firstBin < lowBin ? p.firstBin : lowBin;
        const int32_t last = p.firstBin + p.binCount - 1;
        highBin = last > highBin ? last : highBin;
    });
    if (highBin < 0)
        return 0;
    const int32_t peak = touchedPeak(level, histogram, lowBin, highBin);
    std::memset(histogram + lowBin, 0, sizeof(float) * size_t(highBin - lowBin + 1 + voteOverrun));
    return peak;
}

// The peak from the tally, or decided = false.
template <class Vote>
int32_t peakFromTally(const LevelView &level, CentreScratch &scratch, DepthTally &tally, bool *decided)
{
    tally.finish();
    const VotingSample *only = tally.runSample;
    if (tally.votes == 0) {
        *decided = true;
        return 0;
    }
    if (only && !tally.severalDepths && only->binCount == level.votes.fullBinCount && tally.votes <= maxBoundedVotes
        && singleDepthDecides(level, tally.votes, tally.totalWeight, tally.totalWeight)) {
        scratch.depthWeight[only->depthSlot] = 0.0;
        *decided = true;
        return level.bins.base + only->firstBin + (level.votes.fullBinCount - 1) / 2;
    }
    if (tally.votes <= maxBoundedVotes)
        return boundedPeak<Vote>(level, scratch, tally.votes, tally.depthCount, decided);
    for (int64_t i = 0; i < tally.depthCount; ++i)
        scratch.depthWeight[scratch.depths[i]->depthSlot] = 0.0;
    *decided = false;
    return 0;
}

// One centre, by whichever walk the level has; window is its lattice
// window on a lattice level.
template <class Vote>
int32_t estimateCentre(const LevelView &level, CentreScratch &scratch, int64_t rowCount, int64_t cy, int64_t cx,
                       const LatticeWindow &window)
{
    if (!level.weights.plain)
        return estimateCentreWithFullHistogram(level, int32_t(cy), int32_t(cx), scratch);
    // The previous frame's vote comes after the window's, in every path.
    HistoryVote history;
    const bool hasHistory = historyVoteAt(level, cy, cx, &history);
    auto walk = [&](auto &&visit) {
        if (level.lattice.enabled)
            walkLattice(level, cy, cx, window, visit);
        else
            walkWindow(level, scratch, rowCount, cy, cx, visit);
        if (hasHistory)
            visit(history.weight, history.sample);
    };
    if (level.bins.boundedPeaks && level.bins.depthSlots > 0) {
        const uint32_t centreLab = level.samples.lab[size_t(cy) * size_t(level.geometry.width) + size_t(cx)];
        int32_t slot, peak;
        if (level.lattice.enabled && oneSlotWindow(level, window, &slot)
            && (!hasHistory || history.sample.depthSlot == slot)
            && settleOneDepthWindow(level, centreLab, window, slot, &peak, hasHistory ? history.weight : 0.0f))
            return peak;
        DepthTally tally{scratch};
        if (level.lattice.enabled) {
            tallyLattice(level, centreLab, window, tally);
            if (hasHistory)
                tally.add(&history.sample, double(history.weight), 1);
        } else {
            walk([&](float w, const VotingSample &p) { tally.add(&p, double(w), 1); });
        }
        bool decided = false;
        peak = peakFromTally<Vote>(level, scratch, tally, &decided);
        if (decided)
            return peak;
    }
    return exactPeak<Vote>(level, scratch, walk);
}

// Estimates the centres (cy, 0), (cy, stride), ... of the level.
template <class Vote>
void estimateCentreRowWith(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    const int64_t W = level.geometry.width;
    const int64_t firstRow = cy - level.geometry.rowReach < 0 ? 0 : cy - level.geometry.rowReach;
    const int64_t lastRow = cy + level.geometry.rowReach > level.geometry.height - 1 ? level.geometry.height - 1
                                                                                     : cy + level.geometry.rowReach;
    int64_t rowCount = 0;
    if (!level.lattice.enabled) {
        for (int64_t y = firstRow; y <= lastRow; ++y) {
            if (level.samples.rowStart[y + 1] > level.samples.rowStart[y]) {
                scratch.rows[rowCount] = y;
                scratch.cursor[rowCount] = level.samples.rowStart[y];
                ++rowCount;
            }
        }
    }
    const bool bounded = level.bins.boundedPeaks && level.bins.depthSlots > 0;
    if (bounded)
        reserveDepths(scratch,
                      (level.lattice.enabled ? int64_t(level.lattice.side) * level.lattice.side
                                             : level.samples.rowStart[lastRow + 1] - level.samples.rowStart[firstRow])
                          + (level.history.depth ? 1 : 0));
    const int64_t s = level.lattice.enabled ? level.lattice.spacing : 1;
    const LatticeSpan rows(cy, level.geometry.radius, s);
    LatticeSpan columns(0, level.geometry.radius, s);
    for (int64_t cx = 0; cx < W; cx += level.geometry.stride, columns.advance(level.geometry.stride, s)) {
        const size_t q = size_t(cy) * size_t(W) + size_t(cx);
        const LatticeWindow window = level.lattice.enabled ? latticeWindow(level, rows, columns) : LatticeWindow{};
        level.out.depthGrid[q] = estimateCentre<Vote>(level, scratch, rowCount, cy, cx, window);
        level.out.validGrid[q] = 1.0f;
    }
}

}  // namespace

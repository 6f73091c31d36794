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
    return best > 0.0f ? level.histogramBase + bestBin : 0;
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

// The peak from the weights per depth gathered during the walk (the slots of
// scratch.depthWeight listed in scratch.depths; a slot listed twice is used
// and cleared once). Sets *decided when the bounds settle it.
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
    Vote::add(histogram + p.firstBin - shift, level.kernel + p.kernelIndex - shift, p.binCount + shift, w);
}

template <class Vote>
void accumulateDepth(const LevelView &level, double *approximate, const VotingSample &p, double a)
{
    const int32_t shift = alignedShift<Vote>(p);
    Vote::accumulate(approximate + p.firstBin - shift, level.kernel + p.kernelIndex - shift, p.binCount + shift, a);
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
bool singleDepthDecides(const LevelView &level, int64_t voteCount, double weight)
{
    const double tau = double(voteCount) * 0x1p-22, alpha = double(voteCount) * 0x1p-148;
    const double top = weight * level.kernelCentre;
    return level.kernelGap * top < top * (1.0 - 3.0 * tau) - 4.0 * alpha && top * (1.0 - tau) - alpha > 0.0
        && top * (1.0 + tau) + alpha < 0.5 * double(FLT_MAX);
}

// The peak from the weights per depth gathered during the walk (the slots of
// scratch.depthWeight listed in scratch.depths; a slot listed twice is used
// and cleared once). Sets *decided when the bounds settle it.
template <class Vote>
int32_t boundedPeak(const LevelView &level, CentreScratch &scratch, int64_t voteCount, int64_t depthCount,
                    bool *decided)
{
    double *approximate = scratch.approximate;
    int32_t lowBin = INT32_MAX, highBin = -1;
    for (int64_t i = 0; i < depthCount; ++i) {
        const VotingSample &p = *scratch.depths[i];
        const double weight = scratch.depthWeight[p.depthSlot];
        if (weight == 0.0)
            continue;
        scratch.depthWeight[p.depthSlot] = 0.0;
        accumulateDepth<Vote>(level, approximate, p, weight);
        lowBin = p.firstBin < lowBin ? p.firstBin : lowBin;
        const int32_t last = p.firstBin + p.binCount - 1;
        highBin = last > highBin ? last : highBin;
    }
    if (highBin < 0) {
        // Every weight was 0: every bin stays 0.0.
        *decided = true;
        return 0;
    }

    // From a chunk boundary; the bins below lowBin are 0.0.
    const int32_t start = lowBin & ~(Vote::lanes - 1);
    const int32_t span = highBin - start + 1;
    const double highest = Vote::maximum(approximate + start, span);
    const double tau = double(voteCount) * 0x1p-22, alpha = double(voteCount) * 0x1p-148;
    int32_t highestBin;
    const int32_t contenders =
        Vote::countAtLeast(approximate + start, span, highest * (1.0 - 2.5 * tau) - 3.0 * alpha, &highestBin);
    for (int64_t i = 0; i < depthCount; ++i)
        clearDepth<Vote>(approximate, *scratch.depths[i]);

    *decided = contenders == 1 && highest * (1.0 - tau) - alpha > 0.0
            && highest * (1.0 + tau) + alpha < 0.5 * double(FLT_MAX);
    return level.histogramBase + start + highestBin;
}

// The window of centre (cy, cx) holds the valid positions of rows cy - r ..
// cy + r and columns cx - r .. cx + r. Row by row in ascending order and
// within a row by ascending column, exactly the order of a dense scan that
// skips the invalid positions, so every bin receives its sums in the same
// order as the plain refinement. Rows without samples are left out up
// front; cursor[] keeps, per remaining row, the first sample not left of the
// window, which only moves right as cx grows. visit(w, sample) gets each
// vote; the weights are finite and >= 0 (the level checked its tables).
template <class Visit>
void walkWindow(const LevelView &level, CentreScratch &scratch, int64_t rowCount, int64_t cy, int64_t cx,
                Visit &&visit)
{
    const VotingSample *const samples = level.samples;
    const uint32_t centreLab = level.lab[size_t(cy) * size_t(level.width) + size_t(cx)];
    const int64_t leftmost = cx - level.columnReach, rightmost = cx + level.columnReach;
    const int32_t *spatialColumn = level.spatialColumn + level.columnReach;
    for (int64_t r = 0; r < rowCount; ++r) {
        const int64_t y = scratch.rows[r];
        int64_t j = scratch.cursor[r];
        const int64_t end = level.rowStart[y + 1];
        while (j < end && samples[j].column < leftmost)
            ++j;
        scratch.cursor[r] = j;
        const float *spatialRow = level.spatialWeights + level.spatialRow[y - cy + level.rowReach];
        for (; j < end && samples[j].column <= rightmost; ++j) {
            const VotingSample &p = samples[j];
            const float range = level.rangeWeights[packedLabDistance(centreLab, p.lab)];
            const float spatial = spatialRow[spatialColumn[p.column - cx]];
            visit(float(double(range) * double(spatial)), p);
        }
    }
}

// The exact vote: every bin of every vote, in the order of the votes.
template <class Vote>
int32_t exactPeak(const LevelView &level, CentreScratch &scratch, int64_t rowCount, int64_t cy, int64_t cx)
{
    float *histogram = scratch.histogram;
    int32_t lowBin = INT32_MAX, highBin = -1;
    walkWindow(level, scratch, rowCount, cy, cx, [&](float w, const VotingSample &p) {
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

// Estimates the centres (cy, 0), (cy, stride), ... of the level.
template <class Vote>
void estimateCentreRowWith(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    const int64_t W = level.width;
    const int64_t firstRow = cy - level.rowReach < 0 ? 0 : cy - level.rowReach;
    const int64_t lastRow = cy + level.rowReach > level.height - 1 ? level.height - 1 : cy + level.rowReach;
    int64_t rowCount = 0;
    for (int64_t y = firstRow; y <= lastRow; ++y) {
        if (level.rowStart[y + 1] > level.rowStart[y]) {
            scratch.rows[rowCount] = y;
            scratch.cursor[rowCount] = level.rowStart[y];
            ++rowCount;
        }
    }
    const bool bounded = level.boundedPeaks && level.depthSlots > 0;
    if (bounded)
        reserveDepths(scratch, level.rowStart[lastRow + 1] - level.rowStart[firstRow]);

    for (int64_t cx = 0; cx < W; cx += level.stride) {
        const size_t q = size_t(cy) * size_t(W) + size_t(cx);
        int32_t peak = 0;
        if (!level.plainTables) {
            peak = estimateCentreWithFullHistogram(level, cy, int32_t(cx), scratch);
        } else {
            bool decided = false;
            if (bounded) {
                // The weights of each depth, in order; a run of votes for one
                // depth is summed in a register before it goes to its slot.
                int64_t voteCount = 0, depthCount = 0;
                const VotingSample *runSample = nullptr;
                int32_t runSlot = -1, firstSlot = -1;
                bool severalDepths = false;
                double runWeight = 0.0, totalWeight = 0.0;
                // A depth is listed when its slot first receives weight (a run
                // of weight 0 may list it again; boundedPeak skips repeats).
                auto flushRun = [&] {
                    double &slot = scratch.depthWeight[runSlot];
                    if (slot == 0.0)
                        scratch.depths[depthCount++] = runSample;
                    slot += runWeight;
                    totalWeight += runWeight;
                };
                walkWindow(level, scratch, rowCount, cy, cx, [&](float w, const VotingSample &p) {
                    ++voteCount;
                    if (p.depthSlot == runSlot) {
                        runWeight += double(w);
                        return;
                    }
                    if (runSample) {
                        flushRun();
                    } else {
                        firstSlot = p.depthSlot;
                    }
                    severalDepths = severalDepths || p.depthSlot != firstSlot;
                    runSample = &p;
                    runSlot = p.depthSlot;
                    runWeight = double(w);
                });
                if (runSample)
                    flushRun();
                if (runSample && !severalDepths && runSample->binCount == level.fullBinCount
                    && voteCount <= maxBoundedVotes && singleDepthDecides(level, voteCount, totalWeight)) {
                    scratch.depthWeight[runSlot] = 0.0;
                    peak = level.histogramBase + runSample->firstBin + (level.fullBinCount - 1) / 2;
                    decided = true;
                } else if (voteCount <= maxBoundedVotes) {
                    peak = boundedPeak<Vote>(level, scratch, voteCount, depthCount, &decided);
                } else {
                    for (int64_t i = 0; i < depthCount; ++i)
                        scratch.depthWeight[scratch.depths[i]->depthSlot] = 0.0;
                }
                decided = decided || voteCount == 0;
            }
            if (!decided)
                peak = exactPeak<Vote>(level, scratch, rowCount, cy, cx);
        }
        level.depthGrid[q] = peak;
        level.validGrid[q] = 1.0f;
    }
}

} // namespace

/*
 * Picks the function that finds a row of centres' histogram peaks for the processor's instruction
 * set, and supplies the two baseline versions, SSE2 and scalar. Each baseline is the shared row
 * template given a set of bin updates: add builds the exact float histogram, while accumulate,
 * maximum, countAtLeast and clear serve the bounded search in double. When a level's weights are
 * not plain, that template hands the centre to the full-histogram procedure at the end. All paths
 * share the thread's CentreScratch, whose arrays must be zero again before the next centre.
 */
#include "filters/histogram_vote.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define DEPTHUP_X86 1
#endif

#include "filters/histogram_vote_row.h"
#include "filters/instruction_sets.h"
#include "filters/lab_conversion_fast.h"

// A vote adds double(w) * kernel[i] to consecutive bins, each sum formed in
// double and stored as float. Vectorised across the bins, each lane does
// exactly that: widen the bin to double, multiply, add, round to float (the
// conversions and arithmetic are IEEE operations in the default rounding
// mode, lane by lane), so the bits equal those of the scalar loop.

namespace {

#if DEPTHUP_X86
// Two bins at a time; one bin past the vote at most.
struct VoteSse2 {
    // Must be a power of two, because alignedShift masks with lanes - 1. With 2, a vote whose
    // first bin is 5 starts at bin 4 instead, and its count grows by one.
    static constexpr int32_t lanes = 2;
    static DirectSums directSums(const double *weights, const VotingSample *const *depths, int64_t count,
                                 const double *kernel, int32_t bins, int64_t voteCount)
    {
        return plainDirectSums(weights, depths, count, kernel, bins, voteCount);
    }
    static void add(float *bins, const double *kernel, int32_t count, float w)
    {
        // An odd count runs one bin over: count 5 updates bins 0 to 5. That stays within
        // voteOverrun, and the kernel entry met there is 0.0 unless the bin is padding past the
        // level's last one.
        const __m128d weight = _mm_set1_pd(double(w));
        for (int32_t i = 0; i < count; i += 2) {
            // Loads exactly two floats, with no alignment needed; the matching store writes only
            // those two, so the bins beyond the pair are not touched.
            const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(bins + i)));
            const __m128d sum = _mm_add_pd(_mm_cvtps_pd(pair), _mm_mul_pd(weight, _mm_loadu_pd(kernel + i)));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(bins + i), _mm_castps_si128(_mm_cvtpd_ps(sum)));
        }
    }
    static void accumulate(double *bins, const double *kernel, int32_t count, double a)
    {
        const __m128d weight = _mm_set1_pd(a);
        for (int32_t i = 0; i < count; i += 2)
            _mm_storeu_pd(bins + i, _mm_add_pd(_mm_loadu_pd(bins + i), _mm_mul_pd(weight, _mm_loadu_pd(kernel + i))));
    }
    static void clear(double *bins, int32_t count)
    {
        // Covers the same rounded-up range as accumulate for an equal count, so the overrun bin is
        // zeroed too and nothing leaks into the next centre.
        for (int32_t i = 0; i < count; i += 2)
            _mm_storeu_pd(bins + i, _mm_setzero_pd());
    }
    // These two read exactly count bins: the padding past the level's last
    // bin may hold overrun sums.
    static double maximum(const double *bins, int32_t count)
    {
        // Starting from 0 is right only because the bins are sums of products >= 0.
        __m128d m = _mm_setzero_pd();
        int32_t i = 0;
        for (; i + 2 <= count; i += 2)
            m = _mm_max_pd(m, _mm_loadu_pd(bins + i));
        double highest = _mm_cvtsd_f64(_mm_max_sd(m, _mm_unpackhi_pd(m, m)));
        // An odd count leaves one bin, compared alone so that the padding behind it is not read.
        if (i < count)
            highest = bins[i] > highest ? bins[i] : highest;
        return highest;
    }
    static int32_t countAtLeast(const double *bins, int32_t count, double bound, int32_t *first)
    {
        const __m128d b = _mm_set1_pd(bound);
        int32_t n = 0;
        *first = -1;
        for (int32_t i = 0; i < count; i += 2) {
            // Bit 0 stands for bin i and bit 1 for bin i + 1. With count 5, the last pair is bins
            // 4 and 5, so bit 1 is dropped below.
            int mask = _mm_movemask_pd(_mm_cmpge_pd(_mm_loadu_pd(bins + i), b));
            if (count - i < 2)
                mask &= 1;
            if (mask) {
                if (*first < 0)
                    *first = i + (mask & 1 ? 0 : 1);
                n += (mask & 1) + (mask >> 1);
            }
        }
        return n;
    }
};
#endif

// The portable vote, one bin at a time; compiled everywhere so that it is
// tested everywhere.
struct VoteScalar {
    static constexpr int32_t lanes = 1;
    static DirectSums directSums(const double *weights, const VotingSample *const *depths, int64_t count,
                                 const double *kernel, int32_t bins, int64_t voteCount)
    {
        return plainDirectSums(weights, depths, count, kernel, bins, voteCount);
    }
    static void add(float *bins, const double *kernel, int32_t count, float w)
    {
        // Rounds to float after each vote, so the result depends on the order of the votes;
        // summing the weights first could change the bits.
        for (int32_t i = 0; i < count; ++i)
            bins[i] = float(double(bins[i]) + double(w) * kernel[i]);
    }
    static void accumulate(double *bins, const double *kernel, int32_t count, double a)
    {
        for (int32_t i = 0; i < count; ++i)
            bins[i] += a * kernel[i];
    }
    static void clear(double *bins, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            bins[i] = 0.0;
    }
    static double maximum(const double *bins, int32_t count)
    {
        // Needs count >= 1. boundedPeak ensures it by returning early when no depth has weight.
        double m = bins[0];
        for (int32_t i = 1; i < count; ++i)
            m = bins[i] > m ? bins[i] : m;
        return m;
    }
    static int32_t countAtLeast(const double *bins, int32_t count, double bound, int32_t *first)
    {
        int32_t n = 0;
        *first = -1;
        for (int32_t i = 0; i < count; ++i) {
            if (bins[i] >= bound) {
                if (*first < 0)
                    *first = i;
                ++n;
            }
        }
        return n;
    }
};

void estimateCentreRowPlain(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    estimateCentreRowWith<VoteScalar>(level, cy, scratch);
}

#if DEPTHUP_X86
void estimateCentreRowSse2(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    estimateCentreRowWith<VoteSse2>(level, cy, scratch);
}
#endif

// First sample of row y at column >= x.
int64_t firstSampleFrom(const LevelView &level, int64_t y, int64_t x)
{
    // Binary search that relies on ascending columns within a row. For columns 2, 5, 9 and x = 6
    // it returns the entry of 9; if no column reaches x it returns rowStart[y + 1], which ends the
    // caller's loop at once.
    int64_t lo = level.samples.rowStart[y], hi = level.samples.rowStart[y + 1];
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (level.samples.list[mid].column < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

#if DEPTHUP_X86
// Defined in source files built with their own instruction flags, so they need external linkage
// and stand outside the unnamed namespace.
void estimateCentreRowAvx2(const LevelView &level, int32_t cy, CentreScratch &scratch);
void estimateCentreRowAvx512(const LevelView &level, int32_t cy, CentreScratch &scratch);
#endif

CentreRowEstimator centreRowEstimator(InstructionSet set)
{
    // The request is first lowered to what the processor runs, so a returned function can be
    // called without another check. Off x86 the cases vanish and the scalar version is left.
    switch (usableInstructionSet(set)) {
#if DEPTHUP_X86
    case InstructionSet::avx512:
        return estimateCentreRowAvx512;
    case InstructionSet::avx2:
        return estimateCentreRowAvx2;
    case InstructionSet::sse2:
        return estimateCentreRowSse2;
#endif
    default:
        return estimateCentreRowPlain;
    }
}

uint64_t settledVoteCounts(const LevelView &level)
{
    // Needs the level's weights, kernel figures and smallestWeight set beforehand. Bit 0 stays
    // clear, since an empty window has no depth to settle.
    uint64_t settles = 0;
    for (int32_t n = 1; n < 64; ++n) {
        // The factors 1 ± 2^-30 widen the bounds to cover rounding in the summed weights.
        const double upper = double(n) * level.weights.largestWeight * (1.0 + 0x1p-30);
        const double lower = double(n) * level.lattice.smallestWeight * (1.0 - 0x1p-30);
        // Widened before the shift, as n goes up to 63.
        settles |= uint64_t(singleDepthDecides(level, n, lower, upper)) << n;
    }
    return settles;
}

int32_t findHistogramPeak(const float *histogram, int32_t binCount)
{
    // Below any valid bin, so an all-zero histogram yields index 0. The strict comparison gives
    // ties to the lowest bin: 0, 3, 3 yields 1.
    float best = -1.0f;
    int32_t bestIndex = 0;
    for (int32_t i = 0; i < binCount; ++i) {
        // A NaN compares false, so it never becomes the peak.
        if (histogram[i] > best) {
            best = histogram[i];
            bestIndex = i;
        }
    }
    return bestIndex;
}

void reserveDepths(const CentreScratch &scratch, int64_t count)
{
    // Allocates nothing. The row estimator calls this once before its centres because DepthTally
    // appends to scratch.depths without checking.
    if (count > scratch.depthCapacity)
        throw std::length_error("a centre's window holds more samples than its memory was sized for");
}

// The plain procedure over the same samples: every bin of every vote updated
// one by one, the whole histogram searched by findHistogramPeak (whose rule
// about NaN bins then applies as written) and cleared.
int32_t estimateCentreWithFullHistogram(const LevelView &level, int32_t cy, int32_t cx, CentreScratch &scratch)
{
    if (level.bins.depthLevels <= 0)
        return 0;
    const size_t bins = size_t(level.bins.depthLevels);
    if (!scratch.fullHistogram)
        throw std::length_error("a level with unusual weights met memory sized for plain ones");
    float *histogram = scratch.fullHistogram;
    const size_t q = size_t(cy) * size_t(level.geometry.width) + size_t(cx);
    const uint32_t centreLab = level.samples.lab[q];
    // Cuts the window to the grid: cy = 3 with a reach of 5 starts at row 0.
    const int64_t firstRow = cy - level.geometry.rowReach < 0 ? 0 : cy - level.geometry.rowReach;
    const int64_t lastRow = cy + level.geometry.rowReach > level.geometry.height - 1 ? level.geometry.height - 1
                                                                                     : cy + level.geometry.rowReach;
    for (int64_t y = firstRow; y <= lastRow; ++y) {
        const float *spatialRow = level.weights.spatial + level.weights.spatialRow[y - cy + level.geometry.rowReach];
        const int64_t end = level.samples.rowStart[y + 1];
        for (int64_t j = firstSampleFrom(level, y, int64_t(cx) - level.geometry.columnReach);
             j < end && level.samples.list[j].column <= int64_t(cx) + level.geometry.columnReach; ++j) {
            const VotingSample &p = level.samples.list[j];
            const float range = level.weights.range[packedLabDistance(centreLab, p.lab)];
            const float spatial = spatialRow[level.weights.spatialColumn[p.column - cx + level.geometry.columnReach]];
            // Rounded to float just as the window walks do, so that a vote weighs the same on
            // either path.
            const float w = float(double(range) * double(spatial));
            // This histogram starts at depth level 0, while firstBin counts from the level's base:
            // base 10 and firstBin 3 give bin 13. The peak index is therefore already a depth
            // level.
            float *first = histogram + (level.bins.base + p.firstBin);
            const double *kernel = level.votes.kernel + p.kernelIndex;
            for (int32_t i = 0; i < p.binCount; ++i)
                first[i] = float(double(first[i]) + double(w) * kernel[i]);
        }
    }
    // The previous frame's vote must come last, as on the other paths, because the float sums
    // depend on order.
    HistoryVote history;
    if (historyVoteAt(level, cy, cx, &history)) {
        float *first = histogram + (level.bins.base + history.sample.firstBin);
        const double *kernel = level.votes.kernel + history.sample.kernelIndex;
        for (int32_t i = 0; i < history.sample.binCount; ++i)
            first[i] = float(double(first[i]) + double(history.weight) * kernel[i]);
    }
    const int32_t peak = findHistogramPeak(histogram, level.bins.depthLevels);
    // Clears every bin, since a NaN left behind would spoil that bin for later centres.
    std::memset(histogram, 0, bins * sizeof(float));
    return peak;
}

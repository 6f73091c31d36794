// The vote of one refinement level: what a row of centres reads, and the
// row estimator, chosen once for the instructions the processor has.
#pragma once

#include <cstdint>

#include "filters/instruction_sets.h"
#include "filters/lab_conversion_fast.h"

// A valid position of the level whose vote reaches at least one depth level.
struct VotingSample {
    int32_t column;
    uint32_t lab;         // packed Lab of the level's colours (lab_conversion_fast.h)
    int32_t firstBin;     // its first bin, counted from LevelBins::base
    int32_t binCount;     // >= 1 consecutive bins
    int32_t kernelIndex;  // LevelVotes::kernel entry of its first bin
    int32_t depthSlot;    // its depth minus the lowest voting depth of the level
};

// Everything a centre of the level reads, in groups that the level's steps
// fill one each; the grids themselves are only written.
struct LevelGeometry {
    int32_t width = 0, height = 0;
    int32_t stride = 0;                     // centres on rows and columns that are multiples of it
    int64_t radius = 0;                     // the window reaches this many pixels: K times the spacing
    int32_t rowReach = 0, columnReach = 0;  // the radius, at most height - 1, width - 1
};

struct LevelSamples {
    // The samples of row y, columns ascending, are list[rowStart[y] .. rowStart[y + 1]).
    const int64_t *rowStart = nullptr;
    const VotingSample *list = nullptr;
    const uint32_t *lab = nullptr;  // packed Lab, at every centre
};

struct LevelWeights {
    const float *range = nullptr;
    int32_t rangeSize = 0;  // entries of range
    const float *spatial = nullptr;
    const int64_t *spatialRow = nullptr;     // by dy + rowReach: entry of the table row for t(dy), column t(0) = 0
    const int32_t *spatialColumn = nullptr;  // by dx + columnReach: t(dx)
    bool plain = false;                      // every weight the level can read finite and >= 0
    double largestWeight = 0.0;              // no vote's weight is larger
};

struct LevelVotes {
    // Relaxation weights as doubles along the bins of a vote, with
    // voteOverrun zeros before and after (see histogram_vote_row.h).
    const double *kernel = nullptr;
    double kernelCentre = 0.0;                 // kernel[0]
    double kernelGap = 0.0;                    // largest kernel[i] / kernel[0] for i >= 1, rounded up
    int32_t fullBinCount = -1;                 // 2R - 1, the bins of a vote that nothing cuts off
    bool monotoneKernel = false;               // relaxation weights never rise with the distance
    const double *kernelByDistance = nullptr;  // the relaxation weights, R entries, then a 0
    // kernelLine[i], i = -kernelLineReach .. kernelLineReach: the relaxation
    // weight at distance |i|, 0.0 from R on.
    const double *kernelLine = nullptr;
    int32_t relaxation = 0;  // R
};

struct LevelBins {
    int32_t base = 0;   // depth level of histogram bin 0
    int32_t count = 0;  // the bins any vote of the level reaches
    int32_t depthLevels = 0;
    int64_t lowestDepth = 0;    // the depth of slot 0
    int32_t depthSlots = 0;     // voting depths span this many levels; 0: too many to bound
    bool boundedPeaks = false;  // false: every centre takes the exact vote (to compare both)
};

// A lattice level: every voting sample lies on the lattice of the spacing,
// and the walk reads these instead of the row lists.
struct LevelLattice {
    bool enabled = false;
    int32_t spacing = 0;
    int32_t side = 0;  // lattice points of a window side at most: 2K + 1
    int32_t rows = 0, columns = 0;
    int64_t stride = 0;             // entries per lattice row, margins included
    int32_t margin = 0;             // points without samples left and right of each row
    const uint32_t *lab = nullptr;  // by lattice row and column (latticeIndex in histogram_vote_row.h)
    const int32_t *slot = nullptr;  // the depth slot, -1 where no sample votes
    const int32_t *run = nullptr;   // points from this one rightwards with the same slot, 0 where it is -1
    // By window phase (row phase * spacing + column phase), then lattice row
    // and column within the window: side^2 weights each, padded.
    const float *weights = nullptr;
    const VotingSample *slotSamples = nullptr;  // a sample of each depth slot (its bins)
    double smallestWeight = 0.0;                // no vote's weight is smaller
    uint64_t settlesByVotes = 0;                // settledVoteCounts, once the rest is set
};

struct LevelOutput {
    int32_t *depthGrid = nullptr;  // the peak of each centre
    float *validGrid = nullptr;    // 1.0 at each centre
};

// The temporal vote of the finest level (temporal_vote.h): null depth on
// every other level and without a previous frame.
struct LevelHistory {
    const int32_t *depth = nullptr;  // the previous output, W x H
    const uint32_t *lab = nullptr;   // the packed Lab of the previous colours
    float weight = 0.0f;             // T: a vote weighs range[d] * T
    int32_t unknownDepth = -1;       // a previous depth equal to it does not vote
    int64_t lowKernel = 0;           // the bin minus depth of LevelVotes::kernel's entry 0
};

struct LevelView {
    LevelGeometry geometry;
    LevelSamples samples;
    LevelWeights weights;
    LevelVotes votes;
    LevelBins bins;
    LevelLattice lattice;
    LevelOutput out;
    LevelHistory history;
};

// A vote may write this many bins past its last one and before its first;
// the histogram and the kernel carry that much padding.
constexpr int32_t voteOverrun = 3;

// Padding after the lattice arrays and tables, for reads a little past them.
constexpr int32_t voteLanes = 8;

// Lattice points without samples left and right of each lattice row of a
// window side of `side` points: enough for sixteen windows side by side
// starting at any centre of the row.
constexpr int64_t latticeMargin(int64_t side)
{
    return side + 4 + 2 * voteLanes;
}

// The reach of LevelVotes::kernelLine either side of its centre.
constexpr int32_t kernelLineReach = 64;

// Working storage of one thread's run of centre rows, obtained with the
// refinement's memory; the arrays are zero when a level begins and are left
// zero after each centre.
struct CentreScratch {
    float *histogram;             // bins.count + voteOverrun
    double *approximate;          // bins.count + voteOverrun
    double *depthWeight;          // bins.depthSlots
    int64_t *cursor;              // 2 * rowReach + 1 entries
    int64_t *rows;                // 2 * rowReach + 1 entries
    const VotingSample **depths;  // depthCapacity
    double *depthSums;            // depthCapacity
    int64_t depthCapacity;
    float *fullHistogram;  // depthLevels, for centres with unusual weights; null when the tables have none
};

// Estimates the centres (cy, 0), (cy, stride), ... of the level.
using CentreRowEstimator = void (*)(const LevelView &level, int32_t cy, CentreScratch &scratch);

// The estimator for the given instruction set, or the best one below it
// that this processor runs.
CentreRowEstimator centreRowEstimator(InstructionSet set);

// Index of the first bin holding the greatest value; a NaN never wins and an
// all-zero histogram gives 0.
int32_t findHistogramPeak(const float *histogram, int32_t binCount);

// The previous frame's vote at centre (cy, cx), after the window's: the
// bins of the previous depth there, and its weight.
struct HistoryVote {
    VotingSample sample;
    float weight;
};

// Whether the centre has a history vote; fills *vote if so.
inline bool historyVoteAt(const LevelView &level, int64_t cy, int64_t cx, HistoryVote *vote)
{
    const LevelHistory &h = level.history;
    if (!h.depth)
        return false;
    const size_t q = size_t(cy) * size_t(level.geometry.width) + size_t(cx);
    const int64_t depth = h.depth[q];
    if (depth == h.unknownDepth)
        return false;
    const int64_t reach = int64_t(level.votes.relaxation) - 1;
    const int64_t first = depth - reach < 0 ? 0 : depth - reach;
    const int64_t last = depth + reach > level.bins.depthLevels - 1 ? level.bins.depthLevels - 1 : depth + reach;
    if (first > last)
        return false;
    vote->sample = VotingSample{int32_t(cx),
                                h.lab[q],
                                int32_t(first - level.bins.base),
                                int32_t(last - first + 1),
                                int32_t(first - depth - h.lowKernel),
                                int32_t(level.bins.depthSlots > 0 ? depth - level.bins.lowestDepth : 0)};
    const float range = level.weights.range[packedLabDistance(level.samples.lab[q], h.lab[q])];
    vote->weight = float(double(range) * double(h.weight));
    return true;
}

// Bit n (n < 64): a lattice window of n samples of one depth whose votes
// nothing cuts off is settled by the bounds of its summed weights alone
// (n smallestWeight and n largestWeight; settleOneDepthWindow says why).
uint64_t settledVoteCounts(const LevelView &level);

// Checks that scratch.depths has room for that many entries (the memory
// was sized for every level); throws std::length_error if not.
void reserveDepths(const CentreScratch &scratch, int64_t count);

// One centre with the literal histogram over all depthLevels bins, for
// weights outside the plain case (a NaN, an infinity, a negative weight).
int32_t estimateCentreWithFullHistogram(const LevelView &level, int32_t cy, int32_t cx, CentreScratch &scratch);

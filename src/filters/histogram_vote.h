// The vote of one refinement level: what a row of centres reads, and the
// row estimator, chosen once for the instructions the processor has.
#pragma once

#include <cstdint>

#include "filters/instruction_sets.h"

// A valid position of the level whose vote reaches at least one depth level.
struct VotingSample {
    int32_t column;
    uint32_t lab;          // packed Lab of the level's colours (lab_conversion_fast.h)
    int32_t firstBin;      // its first bin, counted from LevelView::histogramBase
    int32_t binCount;      // >= 1 consecutive bins
    int32_t kernelIndex;   // LevelView::kernel entry of its first bin
    int32_t depthSlot;     // its depth minus the lowest voting depth of the level
};

// Everything a centre of the level reads; the grids themselves are only written.
struct LevelView {
    int32_t width, height, stride;
    int32_t rowReach, columnReach;  // the window radius, at most height - 1, width - 1
    // The samples of row y, columns ascending, are samples[rowStart[y] .. rowStart[y + 1]).
    const int64_t *rowStart;
    const VotingSample *samples;
    const uint32_t *lab;            // packed Lab, at every centre
    const float *rangeWeights;
    const float *spatialWeights;
    const int64_t *spatialRow;      // by dy + rowReach: entry of the table row for t(dy), column t(0) = 0
    const int32_t *spatialColumn;   // by dx + columnReach: t(dx)
    // Relaxation weights as doubles along the bins of a vote, with
    // voteOverrun zeros before and after (see histogram_vote_row.h).
    const double *kernel;
    double kernelCentre;            // kernel[0]
    double kernelGap;               // largest kernel[i] / kernel[0] for i >= 1, rounded up
    int32_t fullBinCount;           // 2R - 1, the bins of a vote that nothing cuts off
    int32_t histogramBase;          // depth level of histogram bin 0
    int32_t histogramBins;          // the bins any vote of the level reaches
    int32_t depthLevels;
    bool plainTables;               // every weight the level can read finite and >= 0
    double largestWeight;           // no vote's weight is larger
    bool monotoneKernel;            // relaxation weights never rise with the distance
    const double *kernelByDistance;  // the relaxation weights, R entries, then a 0
    // kernelLine[i], i = -kernelLineReach .. kernelLineReach: the relaxation
    // weight at distance |i|, 0.0 from R on.
    const double *kernelLine;
    int32_t relaxation;             // R
    int64_t lowestDepth;            // the depth of slot 0
    int32_t depthSlots;             // voting depths span this many levels; 0: too many to bound
    bool boundedPeaks;              // false: every centre takes the exact vote (to compare both)
    // A lattice level: every voting sample lies on the lattice of the
    // spacing, and the walk reads these instead of the row lists.
    bool lattice;
    int64_t radius;
    int32_t latticeSpacing;
    int32_t latticeSide;            // lattice points of a window side at most: 2K + 1
    int32_t latticeRows, latticeColumns;
    int64_t latticeStride;          // entries per lattice row, margins included
    int32_t latticeMargin;          // points without samples left and right of each row
    const uint32_t *latticeLab;     // by lattice row and column (latticeIndex in histogram_vote_row.h)
    const int32_t *latticeSlot;     // the depth slot, -1 where no sample votes
    // Points from this one rightwards with the same slot, 0 where it is -1.
    const int32_t *latticeRun;
    // By window phase (row phase * spacing + column phase), then lattice row
    // and column within the window: latticeSide^2 weights each, padded.
    const float *latticeWeights;
    const VotingSample *slotSamples;  // a sample of each depth slot (its bins)
    int32_t *depthGrid;             // the peak of each centre
    float *validGrid;               // 1.0 at each centre
};

// A vote may write this many bins past its last one and before its first;
// the histogram and the kernel carry that much padding.
constexpr int32_t voteOverrun = 3;

// Padding after the lattice arrays and tables, for reads a little past them.
constexpr int32_t voteLanes = 8;

// The reach of LevelView::kernelLine either side of its centre.
constexpr int32_t kernelLineReach = 64;

// Working storage of one thread's run of centre rows; the arrays are left
// zero after each centre.
struct CentreScratch {
    float *histogram;        // histogramBins + voteOverrun
    double *approximate;     // histogramBins + voteOverrun
    double *depthWeight;     // depthSlots
    int64_t *cursor;         // 2 * rowReach + 1 entries
    int64_t *rows;           // 2 * rowReach + 1 entries
    const VotingSample **depths;  // depthCapacity
    double *depthSums;            // depthCapacity
    int64_t depthCapacity;
    float *fullHistogram;    // depthLevels, for centres with unusual weights; null until needed
};

// Estimates the centres (cy, 0), (cy, stride), ... of the level.
using CentreRowEstimator = void (*)(const LevelView &level, int32_t cy, CentreScratch &scratch);

// The estimator for the given instruction set, or the best one below it
// that this processor runs.
CentreRowEstimator centreRowEstimator(InstructionSet set);

// Index of the first bin holding the greatest value; a NaN never wins and an
// all-zero histogram gives 0.
int32_t findHistogramPeak(const float *histogram, int32_t binCount);

// Makes room for that many entries in scratch.depths.
void reserveDepths(CentreScratch &scratch, int64_t count);

// One centre with the literal histogram over all depthLevels bins, for
// weights outside the plain case (a NaN, an infinity, a negative weight).
int32_t estimateCentreWithFullHistogram(const LevelView &level, int32_t cy, int32_t cx,
                                        CentreScratch &scratch);

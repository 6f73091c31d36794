// The temporal vote: the previous frame's output takes part in the vote of
// the finest level. At each pixel the previous output depth votes once more,
// after the window's samples, like a sample at the centre whose weight is
// range[d] * T: d the L1 distance of the Lab of this frame's and the previous
// frame's colours there, T the strength times the summed spatial weights of a
// window full of samples (so the strength means the same share of a window
// at any K and spatial sigma). A previous depth equal to the unknown depth
// does not vote.
#pragma once

#include <cstdint>

#include "filters/weight_tables.h"

class RowWorkers;
struct RefinementMemory;
struct RowSummary;

// The summed spatial weights of the (2K + 1)^2 samples of a window centred
// on a sample, in double, rows then columns ascending: the same at every
// level, since offsets are measured in the level's spacing.
double fullWindowSpatialWeight(const WeightTables &tables, int32_t supportSize);

// T = float(strength * fullWindowSpatialWeight).
float temporalVoteWeight(const WeightTables &tables, int32_t supportSize, float strength);

// Whether every history vote's weight stays finite: range[d] * T <= FLT_MAX.
bool temporalWeightsPlain(const WeightTables &tables, float weight);

// Widens the finest level's bins, kernel reach and depths to cover the
// previous depths lowDepth .. highDepth (none when lowDepth > highDepth).
void widenForHistory(RowSummary &all, int64_t lowDepth, int64_t highDepth, int32_t relaxation, int32_t depthLevels);

// The previous output, its colours' Lab and the range of its voting depths,
// kept from the frame just refined (memory.lab holds the finest level's Lab).
struct TemporalHistory {
    int64_t lowDepth = 1, highDepth = 0;  // of the depths that vote
};

// Copies depthGrid into memory.previousDepth, swaps the finest level's Lab
// into memory.previousLab, and finds the range of the voting depths.
TemporalHistory recordHistory(RefinementMemory &memory, const int32_t *depthGrid, int32_t unknownDepth,
                              RowWorkers &workers);

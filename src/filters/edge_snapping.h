// Snapping of depth samples that sit on a depth edge to a neighbour's depth.
#pragma once

#include <cstdint>

#include "filters/unknown_depth.h"

class RowWorkers;

struct SnapSettings {
    int32_t edgeThreshold = 32;  // a difference above this is an edge
    int32_t flatThreshold = 4;   // a difference up to this is flat
    int32_t nearThreshold = 4;   // a neighbour this close in depth is taken as is
    int32_t unknownDepth = noUnknownDepth;
    int32_t origin = 0;  // the first sample row and column; the samples lie origin + k * scale
};

// Sample positions per row and column of a W x H grid at the given scale.
int64_t snapSampleCount(int32_t colorHeight, int32_t colorWidth, int32_t scale);

// Rewrites depthGrid at the sample positions (rows and columns origin +
// k * scale, k >= 0); scale >= 1. With an unknownDepth, a sample of that
// depth is left as it is, and a neighbour of that depth stands for the
// sample itself, as a neighbour outside the grid does. results: room for
// snapSampleCount entries, or null to have them allocated here.
void snapEdgeSamples(int32_t colorHeight, int32_t colorWidth, int32_t scale, const uint8_t *redPlane,
                     const uint8_t *greenPlane, const uint8_t *bluePlane, int32_t *depthGrid,
                     const SnapSettings &settings, RowWorkers &workers, int32_t *results = nullptr);

// The same decisions from the depths at the sample positions alone, row by
// row in lattice (sampleLattice lays them out), into results (as many):
// the grid need not hold the samples yet, and its rows are not read.
void snapSampleLattice(int32_t colorHeight, int32_t colorWidth, int32_t scale, const uint8_t *redPlane,
                       const uint8_t *greenPlane, const uint8_t *bluePlane, const int32_t *lattice,
                       const SnapSettings &settings, RowWorkers &workers, int32_t *results);

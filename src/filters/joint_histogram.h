// Coarse-to-fine filling of the depth grid by a colour-guided joint-histogram vote.
#pragma once

#include <cstdint>

#include "filters/instruction_sets.h"
#include "filters/unknown_depth.h"
#include "filters/weight_tables.h"

class RowWorkers;
struct BorderExtension;

struct RefinementSettings {
    int32_t depthLevels = 256;  // bins of the histogram: depths 0 .. levels - 1
    int32_t supportSize = 2;    // K: window radius in sample spacings
    int32_t relaxation = 9;     // R: a vote reaches R - 1 levels either side
    // Centres no vote reaches keep this depth and stay invalid.
    int32_t unknownDepth = noUnknownDepth;
    // The output is the same for each; the choices exist to compare them.
    InstructionSet instructions = bestInstructionSet();
    bool boundedPeaks = true;   // settle most peaks by proven bounds instead of the exact vote
};

// Fills depthGrid and validGrid level by level from scale down to stride 1,
// with the weights of tables (a layout for settings' K and R).
// scale <= 1 leaves both grids unchanged. With border (configured for the
// same sizes), ghost samples extend the frame (border_extension.h).
void refineByJointHistogram(const RefinementSettings &settings, const WeightTables &tables, RowWorkers &workers,
                            const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                            int32_t *depthGrid, float *validGrid,
                            int32_t scale, int32_t colorHeight, int32_t colorWidth,
                            BorderExtension *border = nullptr);

// Row or column of the spatial table, in spatialStep-ths of the spacing, for
// a pixel offset: truncation of offset / spacing * spatialStep + 0.5, so a
// negative offset does not map to the mirror of the positive one.
int32_t spatialTableOffset(int64_t offset, int32_t spacing, int32_t spatialStep);

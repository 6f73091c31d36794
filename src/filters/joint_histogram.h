// Coarse-to-fine filling of the depth grid by a colour-guided joint-histogram vote.
#pragma once

#include <cstdint>

struct UpsamplingContext;

// Fills depthGrid and validGrid level by level from scale down to stride 1.
// Reads depthLevels, supportSize, relaxation, the spatial constants and the
// three weight tables of the context. scale <= 1 leaves both grids unchanged.
void refineByJointHistogram(const UpsamplingContext *context,
                            const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                            int32_t *depthGrid, float *validGrid,
                            int32_t scale, int32_t colorHeight, int32_t colorWidth);

// Index of the first bin holding the greatest value; a NaN never wins and an
// all-zero histogram gives 0.
int32_t findHistogramPeak(const float *histogram, int32_t binCount);

// Row or column of the spatial table, in spatialStep-ths of the spacing, for
// a pixel offset: truncation of offset / spacing * spatialStep + 0.5, so a
// negative offset does not map to the mirror of the positive one.
int32_t spatialTableOffset(int64_t offset, int32_t spacing, int32_t spatialStep);

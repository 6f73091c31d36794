// Snapping of depth samples that sit on a depth edge to a neighbour's depth.
#pragma once

#include <cstdint>

#include "filters/unknown_depth.h"

// Rewrites depthGrid at the sample positions (rows and columns that are
// multiples of scale); scale >= 1. With an unknownDepth, a sample of that
// depth is left as it is, and a neighbour of that depth stands for the
// sample itself, as a neighbour outside the grid does.
void snapEdgeSamples(int32_t colorHeight, int32_t colorWidth, int32_t scale,
                     const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                     int32_t *depthGrid, int32_t unknownDepth = noUnknownDepth);

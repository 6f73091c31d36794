// Edge sample snapping as a plain pass over the sample positions, with a
// full-size results array: the differential test's twin of snapEdgeSamples.
// The samples lie on rows and columns origin + k * scale.
#pragma once

#include <cstdint>

#include "filters/unknown_depth.h"

void referenceSnapEdgeSamples(int32_t colorHeight, int32_t colorWidth, int32_t scale, const uint8_t *redPlane,
                              const uint8_t *greenPlane, const uint8_t *bluePlane, int32_t *depthGrid,
                              int32_t unknownDepth = noUnknownDepth, int32_t origin = 0);

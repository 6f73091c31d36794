// Edge sample snapping as a plain pass over the sample positions, with a
// full-size results array: the differential test's twin of snapEdgeSamples.
#pragma once

#include <cstdint>

void referenceSnapEdgeSamples(int32_t colorHeight, int32_t colorWidth, int32_t scale,
                              const uint8_t *redPlane, const uint8_t *greenPlane, const uint8_t *bluePlane,
                              int32_t *depthGrid);

// The depth samples on the colour grid, and the grid back to output bytes.
#pragma once

#include <cstdint>

struct UpsamplingContext;

// colorWidth / depthWidth to the nearest integer, halves up.
int32_t deriveScale(int32_t colorWidth, int32_t depthWidth);

// Clears depthGrid and validGrid, then puts depth sample (y, x) at grid row
// scale * y, column scale * x with validGrid 1.0 (0.0 for a sample of the
// unknown depth, when one is set).
void placeDepthSamples(UpsamplingContext *context);

// The low byte of every grid value (two's complement, no clamping).
void convertToOutputPlane(const int32_t *depthGrid, uint8_t *outputPlane, int64_t count);

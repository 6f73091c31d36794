// The 4:2:0 conversion's constants and its AVX2 rows.
#pragma once

#include <cstdint>

// Fixed point with 20 fraction bits, as OpenCV converts:
// R = 1.164 (Y - 16) + 1.596 (V - 128)
// G = 1.164 (Y - 16) - 0.813 (V - 128) - 0.391 (U - 128)
// B = 1.164 (Y - 16) + 2.018 (U - 128)
// each rounded half up and clamped to 0 .. 255.
constexpr int yuvShift = 20;
constexpr int32_t yuvCy = 1220542, yuvCub = 2116026, yuvCug = -409993, yuvCvg = -852492, yuvCvr = 1673527;
constexpr int32_t yuvHalf = 1 << (yuvShift - 1);

// The first pixels of the two rows of a chroma row (a multiple of 8,
// leaving the last few to the plain loop), the same values; returns how
// many. Only where the processor has AVX2.
int32_t yuvRowPairAvx2(const uint8_t *y0, const uint8_t *y1, const uint8_t *u, const uint8_t *v, int32_t width,
                       uint8_t *out0, uint8_t *out1);

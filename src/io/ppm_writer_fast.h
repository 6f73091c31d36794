// The PPM writer's AVX2 row.
#pragma once

#include <cstdint>

// The first samples of a grey row (a multiple of 16), each written three
// times to out; returns how many. Only where the processor has AVX2.
int32_t greyToTripletsAvx2(const uint8_t *row, int32_t width, uint8_t *out);

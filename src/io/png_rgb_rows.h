// The row filters of an 8-bit RGB PNG undone several rows at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
// rows: height rows of stride = 3 x width + 1 bytes as inflated, each a
// filter type, then its filtered RGB pixels, after a row of stride zeros
// and before at least one byte more. Afterwards each row's first 3 x width
// bytes are its pixels as blue, green, red. False for a filter type PNG does
// not have (the rows then partly undone). avx2: the processor has AVX2
// (the same bytes either way).
bool unfilterRgbRowsToBgr(uint8_t *rows, size_t width, size_t height, bool avx2);
#endif

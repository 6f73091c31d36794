/*
 * Splits interleaved three-byte pixels into three padded planes, row by row on the workers. An
 * output row depends on the source alone, so rows can run in any order; within one, the padding
 * comes first, then the vector part, then a scalar tail.
 */
#include "filters/colour_planes.h"

#include <algorithm>

#include "filters/row_workers.h"

#if defined(__x86_64__) || defined(__i386__)
int32_t splitColourRowAvx2(const uint8_t *bgr, int32_t count, uint8_t *blue, uint8_t *green, uint8_t *red);
#else
// Zero pixels done leaves the whole row to the scalar loop.
static int32_t splitColourRowAvx2(const uint8_t *, int32_t, uint8_t *, uint8_t *, uint8_t *)
{
    return 0;
}
#endif

void splitColourPlanes(RowWorkers &workers, const uint8_t *bgr, ptrdiff_t rowStep, int32_t width, int32_t height,
                       int32_t padding, uint8_t *blue, uint8_t *green, uint8_t *red, InstructionSet instructions)
{
    // Never on other processors: they run only the plain set.
    const bool avx2 = usableInstructionSet(instructions) >= InstructionSet::avx2;
    const int64_t planeWidth = int64_t(width) + padding;
    workers.forRows(0, int64_t(height) + padding, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t y = first; y < end; ++y) {
            // With padding 2, output rows 0, 1 and 2 read source row 0, and row 3 reads row 1.
            const uint8_t *source = bgr + std::max<int64_t>(y - padding, 0) * rowStep;
            const size_t row = size_t(planeWidth) * size_t(y);
            std::fill(blue + row, blue + row + padding, source[0]);
            std::fill(green + row, green + row + padding, source[1]);
            std::fill(red + row, red + row + padding, source[2]);
            uint8_t *b = blue + row + padding, *g = green + row + padding, *r = red + row + padding;
            // For width 70 the vector part does 64 pixels and the loop the last 6.
            const int32_t done = avx2 ? splitColourRowAvx2(source, width, b, g, r) : 0;
            for (int32_t x = done; x < width; ++x) {
                b[x] = source[3 * x];
                g[x] = source[3 * x + 1];
                r[x] = source[3 * x + 2];
            }
        }
    });
}

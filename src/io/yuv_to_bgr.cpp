/*
 * Converts 8-bit planar 4:2:0 frames to packed BGR, two rows at a time because both share one row
 * of chroma. Where the processor has AVX2, yuvRowPairAvx2 starts the pair and convertRow finishes
 * it from the column returned; otherwise convertRow does the whole rows.
 */
#include "io/yuv_to_bgr.h"

#include <algorithm>

#include "filters/instruction_sets.h"
#include "io/yuv_to_bgr_fast.h"

namespace {

// The shift drops the fixed-point fraction and must come before the clamp, as v is still scaled.
inline uint8_t clamped(int32_t v)
{
    return uint8_t(std::min(255, std::max(0, v >> yuvShift)));
}

// Pixels from..width - 1 of a row, chroma samples u and v for each pair.
void convertRow(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t from, int32_t width, uint8_t *out)
{
    for (int32_t x = from; x < width; ++x) {
        // Luma of 16 or less counts as black: 10 gives 0, 20 gives 4 * yuvCy.
        const int32_t luma = std::max(0, int32_t(y[x]) - 16) * yuvCy;
        const int32_t uu = int32_t(u[x >> 1]) - 128, vv = int32_t(v[x >> 1]) - 128;
        out[3 * x] = clamped(luma + yuvHalf + yuvCub * uu);
        out[3 * x + 1] = clamped(luma + yuvHalf + yuvCvg * vv + yuvCug * uu);
        out[3 * x + 2] = clamped(luma + yuvHalf + yuvCvr * vv);
    }
}

}  // namespace

void yuv420ToBgr(const uint8_t *planes, int32_t width, int32_t height, uint8_t *bgr, ptrdiff_t bgrStep)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = processorHasAvx2();
#endif
    const int32_t cw = width / 2;
    const uint8_t *u = planes + ptrdiff_t(width) * height, *v = u + ptrdiff_t(cw) * (height / 2);
    // Height must be even, since each pass also reads and writes row + 1.
    for (int32_t row = 0; row < height; row += 2) {
        const uint8_t *y = planes + ptrdiff_t(row) * width, *uRow = u + ptrdiff_t(row / 2) * cw,
                      *vRow = v + ptrdiff_t(row / 2) * cw;
        uint8_t *out = bgr + bgrStep * row;
        int32_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            done = yuvRowPairAvx2(y, y + width, uRow, vRow, width, out, out + bgrStep);
#endif
        convertRow(y, uRow, vRow, done, width, out);
        convertRow(y + width, uRow, vRow, done, width, out + bgrStep);
    }
}

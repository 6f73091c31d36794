#include "io/png_rgb_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <algorithm>
#include <cstring>
#include <vector>

#include "io/png_lanes.h"

namespace {

// Each pixel of a filtered row waits on the pixel to its left, so a row
// undone alone runs at the speed of one chain of dependent instructions (the
// Paeth choice's a dozen per pixel). Rows in a wave overlap their chains:
// at step t row k of the wave undoes its pixel t - k, whose upper
// neighbours, pixels t - k and t - k - 1 of row k - 1, are done by the steps
// before. A row's pixels are written over its own bytes one byte earlier,
// from its type byte on, 4 bytes a pixel (blue, green, red, and a byte the
// next pixel overwrites): pixel x's 4 bytes cover only bytes read already,
// and the rows of a step go from the wave's last to its first, so that a
// row reads the pixel above as the step before stored it, one whole word
// (the row above stores its next pixel later in the step). Each channel's sums
// are PNG's own (the sample, the same channel's left, upper and upper-left
// samples, modulo 256), so reading the channels as blue, green, red
// changes only where each lands.
constexpr int waveRows = 4;

struct WaveRow {
    const uint8_t *filtered;  // the pixels after the type byte; one byte more may be read
    const uint8_t *above;     // the row above, undone
    uint8_t *out;
    uint8_t type;
    __m128i left, upperLeft;
};

inline __m128i widened(uint32_t v)
{
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(v)), _mm_setzero_si128());
}

__attribute__((always_inline)) inline void undoPixel(const uint8_t *filtered, const uint8_t *above, uint8_t *out,
                                                     uint8_t type, __m128i &left, __m128i &upperLeft, size_t x)
{
    uint32_t bytes, upper;
    std::memcpy(&bytes, filtered + 3 * x, 4);
    std::memcpy(&upper, above + 3 * x, 4);
    // Red, green, blue, the next pixel's red, as blue, green, red, that red.
    const __m128i d = _mm_shufflelo_epi16(widened(bytes), _MM_SHUFFLE(3, 0, 1, 2));
    const __m128i a = left, b = widened(upper), c = upperLeft;
    __m128i predicted;
    switch (type) {
    case 0:
        predicted = _mm_setzero_si128();
        break;
    case 1:
        predicted = a;
        break;
    case 2:
        predicted = b;
        break;
    case 3:
        predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        break;
    default:
        predicted = paethLanes(a, b, c);
        break;
    }
    left = _mm_and_si128(_mm_add_epi16(d, predicted), _mm_set1_epi16(0xff));
    upperLeft = b;
    const uint32_t pixel = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(left, left)));
    std::memcpy(out + 3 * x, &pixel, 4);
}

// Steps from..to - 1 of a wave of `rows` rows, each row's pixel checked to
// lie in the row (the wave's first and last steps).
void undoSteps(WaveRow *r, int rows, size_t width, size_t from, size_t to)
{
    for (size_t t = from; t < to; ++t)
        for (int k = rows - 1; k >= 0; --k)
            if (t >= size_t(k) && t - size_t(k) < width)
                undoPixel(r[k].filtered, r[k].above, r[k].out, r[k].type, r[k].left, r[k].upperLeft, t - size_t(k));
}

// The steps in which every row of the wave has a pixel, the rows' state in
// registers: the loop over the rows unrolled.
template <int rows>
void undoFullSteps(WaveRow *wave, size_t from, size_t to)
{
    const uint8_t *filtered[rows];
    const uint8_t *above[rows];
    uint8_t *out[rows];
    uint8_t type[rows];
    __m128i left[rows], upperLeft[rows];
#pragma GCC unroll 4
    for (int k = 0; k < rows; ++k) {
        filtered[k] = wave[k].filtered, above[k] = wave[k].above, out[k] = wave[k].out, type[k] = wave[k].type;
        left[k] = wave[k].left, upperLeft[k] = wave[k].upperLeft;
    }
    for (size_t t = from; t < to; ++t) {
#pragma GCC unroll 4
        for (int k = rows - 1; k >= 0; --k)
            undoPixel(filtered[k], above[k], out[k], type[k], left[k], upperLeft[k], t - size_t(k));
    }
#pragma GCC unroll 4
    for (int k = 0; k < rows; ++k)
        wave[k].left = left[k], wave[k].upperLeft = upperLeft[k];
}

template <int rows>
void undoWave(WaveRow *wave, size_t width)
{
    const size_t full = std::min(width, size_t(rows - 1));
    undoSteps(wave, rows, width, 0, full);
    undoFullSteps<rows>(wave, full, width);
    undoSteps(wave, rows, width, width, width + rows - 1);
}

void undoWave(WaveRow *wave, int rows, size_t width)
{
    switch (rows) {
    case 1:
        return undoWave<1>(wave, width);
    case 2:
        return undoWave<2>(wave, width);
    case 3:
        return undoWave<3>(wave, width);
    default:
        return undoWave<4>(wave, width);
    }
}

}  // namespace

bool unfilterRgbRowsToBgr(uint8_t *rows, size_t width, size_t height)
{
    const size_t stride = 3 * width + 1;
    // The last row's filtered pixels with a byte to spare: each pixel is read as 4 bytes.
    std::vector<uint8_t> lastRow(rows + (height - 1) * stride + 1, rows + height * stride);
    lastRow.push_back(0);
    for (size_t y = 0; y < height; y += waveRows) {
        const int count = int(std::min(size_t(waveRows), height - y));
        WaveRow wave[waveRows];
        for (int k = 0; k < count; ++k) {
            uint8_t *row = rows + (y + size_t(k)) * stride;
            if (row[0] > 4)
                return false;
            WaveRow &r = wave[k];
            r.filtered = y + size_t(k) + 1 == height ? lastRow.data() : row + 1;
            r.above = row - stride;
            r.out = row;
            r.type = row[0];
            r.left = r.upperLeft = _mm_setzero_si128();
        }
        undoWave(wave, count, width);
    }
    return true;
}
#endif

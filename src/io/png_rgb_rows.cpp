#include "io/png_rgb_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <algorithm>
#include <cstring>

#include "io/png_lanes.h"
#include "io/png_rgb_rows_fast.h"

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
// (the row above stores its next pixel later in the step). Each channel's
// sums are PNG's own (the sample, the same channel's left, upper and
// upper-left samples, modulo 256), so reading the channels as blue, green,
// red changes only where each lands.
constexpr int waveRows = 4;

inline __m128i widened(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(v)), _mm_setzero_si128());
}

// Pixel x of a row: its filtered bytes at filtered + 3 x, the row above
// (undone) at above, left the pixel before (zeros for the first); first: x
// is 0, whose upper-left pixel is zeros.
__attribute__((always_inline)) inline void undoPixel(const uint8_t *filtered, const uint8_t *above, uint8_t *out,
                                                     uint8_t type, __m128i &left, size_t x, bool first)
{
    // Red, green, blue, the next pixel's red, as blue, green, red, that red.
    const __m128i d = _mm_shufflelo_epi16(widened(filtered + 3 * x), _MM_SHUFFLE(3, 0, 1, 2));
    const __m128i a = left, b = widened(above + 3 * x);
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
        predicted = paethLanes(a, b, first ? _mm_setzero_si128() : widened(above + 3 * x - 3));
        break;
    }
    left = _mm_and_si128(_mm_add_epi16(d, predicted), _mm_set1_epi16(0xff));
    const uint32_t pixel = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(left, left)));
    std::memcpy(out + 3 * x, &pixel, 4);
}

// A wave: row k starts at row[k + 1] (its type byte), the row above the
// wave at row[0].
struct Wave {
    uint8_t *row[waveRows + 1];
    uint8_t type[waveRows];
    __m128i left[waveRows];
};

// Steps from..to - 1 of a wave of `rows` rows, each row's pixel checked to
// lie in the row (the wave's first and last steps).
void undoSteps(Wave &w, int rows, size_t width, size_t from, size_t to)
{
    for (size_t t = from; t < to; ++t)
        for (int k = rows - 1; k >= 0; --k)
            if (t >= size_t(k) && t - size_t(k) < width)
                undoPixel(w.row[k + 1] + 1, w.row[k], w.row[k + 1], w.type[k], w.left[k], t - size_t(k),
                          t == size_t(k));
}

// The steps in which every row of the wave has a pixel past its first: the
// loop over the rows unrolled, each row's pointer set back by 3 k bytes so
// that one index 3 t serves all.
template <int rows>
void undoFullSteps(Wave &w, size_t from, size_t to)
{
    uint8_t *at[rows + 1];
    uint8_t type[rows];
    __m128i left[rows];
#pragma GCC unroll 5
    for (int k = -1; k < rows; ++k)
        at[k + 1] = w.row[k + 1] - 3 * k;
#pragma GCC unroll 4
    for (int k = 0; k < rows; ++k)
        type[k] = w.type[k], left[k] = w.left[k];
    for (size_t t = from; t < to; ++t) {
#pragma GCC unroll 4
        for (int k = rows - 1; k >= 0; --k)
            undoPixel(at[k + 1] + 1, at[k] - 3, at[k + 1], type[k], left[k], t, false);
    }
#pragma GCC unroll 4
    for (int k = 0; k < rows; ++k)
        w.left[k] = left[k];
}

template <int rows>
void undoWave(Wave &w, size_t width)
{
    const size_t full = std::min(width, size_t(rows));
    undoSteps(w, rows, width, 0, full);
    undoFullSteps<rows>(w, full, width);
    undoSteps(w, rows, width, width, width + rows - 1);
}

void undoWave(Wave &w, int rows, size_t width)
{
    switch (rows) {
    case 1:
        return undoWave<1>(w, width);
    case 2:
        return undoWave<2>(w, width);
    case 3:
        return undoWave<3>(w, width);
    default:
        return undoWave<4>(w, width);
    }
}

}  // namespace

bool unfilterRgbRowsToBgr(uint8_t *rows, size_t width, size_t height, bool avx2)
{
    const size_t stride = 3 * width + 1;
    for (size_t y = 0; y < height;) {
        uint8_t *first = rows + y * stride;
        if (first[0] > 4)
            return false;
        // An Up row waits on nothing to its left: with AVX2 it goes alone,
        // five pixels at a time, and the waves are of the rows between.
        if (avx2 && first[0] == 2) {
            __m128i left = _mm_setzero_si128();
            for (size_t x = upRowAvx2(first + 1, first - stride, first, width); x < width; ++x)
                undoPixel(first + 1, first - stride, first, 2, left, x, false);
            ++y;
            continue;
        }
        Wave w;
        w.row[0] = first - stride;
        int count = 0;
        for (; count < waveRows && y < height; ++count, ++y) {
            uint8_t *row = rows + y * stride;
            if (row[0] > 4)
                return false;
            if (avx2 && row[0] == 2)
                break;
            w.row[count + 1] = row;
            w.type[count] = row[0];
            w.left[count] = _mm_setzero_si128();
        }
        undoWave(w, count, width);
    }
    return true;
}
#endif

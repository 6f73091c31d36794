/*
 * Spreads low-resolution depth samples over a grid of the colour image's size, one every scale
 * rows and columns from origin, and later narrows such a 32-bit grid to 8- or 16-bit output rows.
 * sampleLatticeOf fixes how many positions there are for both placeDepthSamples and sampleLattice,
 * so a lattice filled by the second fits the first as long as scale, origin and colour size are
 * the same. The work is divided by rows, and each row of a result is written from that row's index
 * alone, so workers share no output.
 */
#include "filters/sample_placement.h"

#include <algorithm>
#include <cstring>

#include "filters/row_workers.h"

#if defined(__x86_64__) || defined(__i386__)
int32_t lowBytesAvx2(const int32_t *grid, int32_t count, uint8_t *out);
int32_t lowWordsAvx2(const int32_t *grid, int32_t count, uint16_t *out);
#endif

// Adding a half before the cast truncates gives the rounding: 1920 / 768 = 2.5 becomes 3.
// depthWidth must not be 0.
int32_t upsamplingFactorOf(int32_t colorWidth, int32_t depthWidth)
{
    return int32_t(double(colorWidth) / double(depthWidth) + 0.5);
}

SampleLattice sampleLatticeOf(int32_t colorWidth, int32_t colorHeight, int32_t scale, int32_t origin)
{
    // The origin has to lie inside both dimensions. Otherwise the shape is 0 x 0, and loops over
    // sample positions do not run.
    if (scale < 1 || colorWidth <= 0 || colorHeight <= 0 || origin < 0 || origin >= colorHeight || origin >= colorWidth)
        return {};
    const int64_t step = scale;
    // Division rounded up, in 64 bits so that the sums cannot overflow. For 1080 rows, scale 4 and
    // origin 1 it is (1079 + 3) / 4 = 270, the last position being row 1 + 4 * 269 = 1077.
    return {(int64_t(colorHeight) - origin + step - 1) / step, (int64_t(colorWidth) - origin + step - 1) / step};
}

template <typename Sample>
void placeDepthSamples(const DepthFrame<Sample> &frame, int32_t scale, int32_t unknownDepth, int32_t colorWidth,
                       int32_t colorHeight, int32_t *depthGrid, float *validGrid, RowWorkers &workers, int32_t origin,
                       const int32_t *lattice, GridClearing clearing)
{
    const int64_t W = colorWidth;
    const SampleLattice shape = sampleLatticeOf(colorWidth, colorHeight, scale, origin);
    const bool clearAll = clearing == GridClearing::everything;
    // Each grid row is cleared and given its samples in one go, while it is
    // in the cache; clearing a 1080p frame's grids alone takes milliseconds
    // on one thread. Samples that would fall outside the grid are left out.
    workers.forRows(0, colorHeight, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t g = first; g < end; ++g) {
            int32_t *depthRow = depthGrid + g * W;
            float *validRow = validGrid + g * W;
            if (clearAll) {
                std::memset(validRow, 0, size_t(W) * sizeof(float));
                std::memset(depthRow, 0, size_t(W) * sizeof(int32_t));
            }
            const int64_t fromOrigin = g - origin;
            // scale is tested first because the remainder and the quotient divide by it. With
            // origin 1 and scale 4, row 5 holds sample row 1, while row 6 holds none and is
            // finished once cleared.
            if (scale <= 0 || fromOrigin < 0 || fromOrigin % scale != 0 || fromOrigin / scale >= shape.rows)
                continue;
            const int64_t i = fromOrigin / scale;
            // Without the clear, the sample positions the frame does not
            // cover are given what the clear leaves there.
            const int64_t covered = i < frame.height ? std::min<int64_t>(frame.width, shape.columns) : 0;
            // After a full clear this starts at its own end and does nothing.
            for (int64_t j = clearAll ? shape.columns : covered; j < shape.columns; ++j) {
                depthRow[origin + int64_t(scale) * j] = 0;
                validRow[origin + int64_t(scale) * j] = 0.0f;
            }
            // The lattice fills all columns, also those the frame does not cover, so it must come
            // after the zeroing above. Such positions get a depth but stay invalid.
            if (lattice) {
                const int32_t *depths = lattice + i * shape.columns;
                for (int64_t j = 0; j < shape.columns; ++j)
                    depthRow[origin + int64_t(scale) * j] = depths[j];
            }
            // rowStep counts bytes, hence the detour through uint8_t. Row 0 stands in when nothing
            // is covered, so no address past the frame's last row is formed.
            const Sample *row = reinterpret_cast<const Sample *>(reinterpret_cast<const uint8_t *>(frame.samples)
                                                                 + (covered > 0 ? i : 0) * frame.rowStep);
            for (int64_t x = 0; x < covered; ++x) {
                const int64_t column = origin + int64_t(scale) * x;
                const int32_t depth = row[x];
                // Samples are unsigned, so noUnknownDepth (-1) matches none of them and every
                // covered position becomes valid. An unknown sample still has its depth written
                // below, only with validity 0.0.
                validRow[column] = depth == unknownDepth ? 0.0f : 1.0f;
                if (!lattice)
                    depthRow[column] = depth;
            }
        }
    });
}

template <typename Sample>
void sampleLattice(const DepthFrame<Sample> &frame, int32_t scale, int32_t colorWidth, int32_t colorHeight,
                   int32_t *lattice, RowWorkers &workers, int32_t origin)
{
    const SampleLattice shape = sampleLatticeOf(colorWidth, colorHeight, scale, origin);
    // Runs over lattice rows, not grid rows: out is packed, shape.columns values to a row.
    workers.forRows(0, shape.rows, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t i = first; i < end; ++i) {
            int32_t *out = lattice + i * shape.columns;
            const int64_t covered = i < frame.height ? std::min<int64_t>(frame.width, shape.columns) : 0;
            const Sample *row = reinterpret_cast<const Sample *>(reinterpret_cast<const uint8_t *>(frame.samples)
                                                                 + (i < frame.height ? i : 0) * frame.rowStep);
            for (int64_t j = 0; j < covered; ++j)
                out[j] = row[j];
            // Rows below the frame have covered = 0 and become all zeros; a frame narrower than
            // the lattice gets zeros on the right.
            std::fill(out + covered, out + shape.columns, 0);
        }
    });
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The overloads let writeDepthOutput choose the byte or the word routine by its Sample type.
int32_t lowValuesAvx2(const int32_t *grid, int32_t count, uint8_t *out)
{
    return lowBytesAvx2(grid, count, out);
}
int32_t lowValuesAvx2(const int32_t *grid, int32_t count, uint16_t *out)
{
    return lowWordsAvx2(grid, count, out);
}
#else
// Reports no values done, which leaves the whole row to the plain loop and lets the shared
// template compile on other processors.
template <typename Sample>
int32_t lowValuesAvx2(const int32_t *, int32_t, Sample *)
{
    return 0;
}
#endif

}  // namespace

template <typename Sample>
void writeDepthOutput(const int32_t *depthGrid, int32_t colorWidth, int32_t colorHeight, Sample *out,
                      ptrdiff_t outRowStep, RowWorkers &workers, int64_t gridRowStep, InstructionSet instructions)
{
    // Never on other processors: they run only the plain set.
    const bool avx2 = usableInstructionSet(instructions) >= InstructionSet::avx2;
    // Counted in grid values, unlike outRowStep, which counts bytes.
    const int64_t gridStep = gridRowStep > 0 ? gridRowStep : colorWidth;
    workers.forRows(0, colorHeight, [&](int64_t first, int64_t end, int32_t) {
        for (int64_t y = first; y < end; ++y) {
            Sample *row = reinterpret_cast<Sample *>(reinterpret_cast<uint8_t *>(out) + y * outRowStep);
            const int32_t *grid = depthGrid + y * gridStep;
            // The vector routine stops at a multiple of 32 bytes or 16 words and returns where.
            // With 100 byte values it does 96, and the plain loop does the last 4.
            int32_t x = avx2 ? lowValuesAvx2(grid, colorWidth, row) : 0;
            // Both paths must agree bit for bit. The unsigned casts keep the low bits: for
            // uint8_t, 300 becomes 44 and -1 becomes 255.
            for (; x < colorWidth; ++x)
                row[x] = Sample(uint32_t(grid[x]));
        }
    });
}

// The template bodies are in this source file, so other files can link only to the sample types
// instantiated here.
template void placeDepthSamples(const DepthFrame<uint8_t> &, int32_t, int32_t, int32_t, int32_t, int32_t *, float *,
                                RowWorkers &, int32_t, const int32_t *, GridClearing);
template void placeDepthSamples(const DepthFrame<uint16_t> &, int32_t, int32_t, int32_t, int32_t, int32_t *, float *,
                                RowWorkers &, int32_t, const int32_t *, GridClearing);
template void sampleLattice(const DepthFrame<uint8_t> &, int32_t, int32_t, int32_t, int32_t *, RowWorkers &, int32_t);
template void sampleLattice(const DepthFrame<uint16_t> &, int32_t, int32_t, int32_t, int32_t *, RowWorkers &, int32_t);
template void writeDepthOutput(const int32_t *, int32_t, int32_t, uint8_t *, ptrdiff_t, RowWorkers &, int64_t,
                               InstructionSet);
template void writeDepthOutput(const int32_t *, int32_t, int32_t, uint16_t *, ptrdiff_t, RowWorkers &, int64_t,
                               InstructionSet);

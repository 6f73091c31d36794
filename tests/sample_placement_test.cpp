// The upsampling factor, the placement of the samples and the output values.
#include <gtest/gtest.h>

#include <vector>

#include "filters/row_workers.h"
#include "filters/sample_placement.h"

namespace {

// Checks the two ends of the depth path: low-resolution samples spread onto the full-size grid,
// and that grid narrowed to 8 or 16-bit output. upsamplingFactorOf gives the spacing,
// placeDepthSamples writes a depth and a validity per grid cell, and writeDepthOutput keeps the
// low bits of the 32-bit values. Buffers are filled with marker values beforehand, so a cell left
// uncleared or a padding value overwritten shows up. The factor is the width ratio rounded with
// halves upward: 640/256 = 2.5 gives 3, 100/200 = 0.5 gives 1, and 100/320 gives 0.
TEST(SamplePlacement, FactorIsTheRoundedWidthRatio)
{
    struct Case {
        int32_t W, dw, scale;
    };
    for (const Case k : {Case{640, 320, 2}, Case{640, 256, 3}, Case{640, 300, 2}, Case{640, 640, 1}, Case{640, 250, 3},
                         Case{100, 320, 0}, Case{100, 200, 1}, Case{1920, 480, 4}, Case{1920, 240, 8}, Case{5, 2, 3}})
        EXPECT_EQ(upsamplingFactorOf(k.W, k.dw), k.scale) << k.W << "/" << k.dw;
}

// 8 and 16-bit samples alike, rows a few bytes longer than the samples.
template <typename Sample>
void expectSamplesOnMultiplesOfTheFactor(int threads)
{
    // Samples belong on columns 0, 3 and 6 and rows 0 and 3, so the last column holds a sample and
    // the last row none.
    const int32_t W = 7, H = 5, dw = 3, dh = 2, scale = 3;
    // Neither 99 nor 0.5 is an expected result, so a cell that the call leaves untouched fails.
    std::vector<int32_t> depth(W * H, 99);
    std::vector<float> valid(W * H, 0.5f);
    const int32_t rowLength = 4;  // one sample of padding per row
    // The fourth value of each row is padding and must not reach the grid. 60000 does not fit a
    // signed 16-bit value, so it also shows that samples are read as unsigned.
    const std::vector<Sample> low = {10, 20, 30, 0, 40, 50, Sample(sizeof(Sample) == 2 ? 60000 : 60), 0};
    RowWorkers workers(threads);
    // The row step is in bytes, not samples: 4 for 8-bit rows and 8 for 16-bit ones.
    placeDepthSamples(DepthFrame<Sample>{low.data(), ptrdiff_t(rowLength * sizeof(Sample)), dw, dh}, scale,
                      noUnknownDepth, W, H, depth.data(), valid.data(), workers);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const bool sample = y % scale == 0 && x % scale == 0 && y / scale < dh && x / scale < dw;
            const int32_t expected = sample ? low[(y / scale) * rowLength + x / scale] : 0;
            EXPECT_EQ(depth[y * W + x], expected) << y << "," << x;
            EXPECT_EQ(valid[y * W + x], sample ? 1.0f : 0.0f) << y << "," << x;
        }
}

TEST(SamplePlacement, SamplesLandOnMultiplesOfTheFactorAndTheRestIsCleared)
{
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        expectSamplesOnMultiplesOfTheFactor<uint8_t>(threads);
        expectSamplesOnMultiplesOfTheFactor<uint16_t>(threads);
    }
}

TEST(SamplePlacement, UnknownSamplesArePlacedButNotValid)
{
    const int32_t W = 4, H = 2, dw = 2, dh = 1;
    std::vector<int32_t> depth(W * H, 5);
    std::vector<float> valid(W * H, 1.0f);
    const std::vector<uint8_t> low = {0, 9};
    const DepthFrame<uint8_t> frame{low.data(), dw, dw, dh};
    RowWorkers workers(1);
    // With 0 as the unknown depth, the sample 0 at column 0 gets validity 0, while the 9 lands on
    // column 2 and is valid.
    placeDepthSamples(frame, 2, 0, W, H, depth.data(), valid.data(), workers);
    EXPECT_EQ(depth, (std::vector<int32_t>{0, 0, 9, 0, 0, 0, 0, 0}));
    EXPECT_EQ(valid, (std::vector<float>{0, 0, 1, 0, 0, 0, 0, 0}));
    // With noUnknownDepth a 0 is a measurement like the others, so column 0 turns valid.
    placeDepthSamples(frame, 2, noUnknownDepth, W, H, depth.data(), valid.data(), workers);
    EXPECT_EQ(valid, (std::vector<float>{1, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(SamplePlacement, OutputTakesTheLowByteOrTheLow16Bits)
{
    // Values wrap and are not clamped: 300 becomes 44 in a byte, 70000 becomes 4464 in 16 bits and
    // 112 in a byte, and -256 becomes 0 and 65280.
    const std::vector<int32_t> grid = {0, 255, 256, 300, -1, -256, 511, INT32_MIN, 65535, 65536, 70000, -2};
    RowWorkers workers(1);
    // Two rows of six, written into rows of eight values.
    std::vector<uint8_t> bytes(16, 7);
    writeDepthOutput(grid.data(), 6, 2, bytes.data(), 8, workers);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 255, 0, 44, 255, 0, 7, 7, 255, 0, 255, 0, 112, 254, 7, 7}));
    std::vector<uint16_t> words(16, 7);
    // The step is again in bytes, so rows of eight 16-bit values need 16. The two trailing values
    // of each row keep their 7.
    writeDepthOutput(grid.data(), 6, 2, words.data(), 16, workers);
    EXPECT_EQ(words,
              (std::vector<uint16_t>{0, 255, 256, 300, 65535, 65280, 7, 7, 511, 0, 65535, 0, 4464, 65534, 7, 7}));
}

// Rows long enough for the vector blocks and their tails, with every
// instruction set.
TEST(SamplePlacement, OutputOfLongRowsWithEveryInstructionSet)
{
    // An odd width leaves a remainder after blocks of 2, 4, 8 or more values, so the tail code
    // runs in each row.
    const int32_t W = 77, H = 3;
    std::vector<int32_t> grid(size_t(W) * H);
    // The product is cut to 32 bits and shifted right by 0 to 16 places, which mixes large and
    // small magnitudes of both signs and is the same in every run.
    for (size_t i = 0; i < grid.size(); ++i)
        grid[i] = int32_t(i * 2654435761u) >> (i % 17);  // negatives and values above 65535 among them
    RowWorkers workers(1);
    for (InstructionSet set :
         {InstructionSet::plain, InstructionSet::sse2, InstructionSet::avx2, InstructionSet::avx512}) {
        SCOPED_TRACE(instructionSetName(set));
        std::vector<uint8_t> bytes(size_t(W + 3) * H, 7);
        std::vector<uint16_t> words(size_t(W + 3) * H, 7);
        writeDepthOutput(grid.data(), W, H, bytes.data(), W + 3, workers, 0, set);
        writeDepthOutput(grid.data(), W, H, words.data(), 2 * (W + 3), workers, 0, set);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W + 3; ++x) {
                const size_t o = size_t(y) * (W + 3) + x;
                // The three columns past W are padding and must still hold 7; a vector store
                // running over the row's end would change them.
                const uint32_t v = x < W ? uint32_t(grid[size_t(y) * W + x]) : 7u;
                ASSERT_EQ(bytes[o], uint8_t(v)) << "row " << y << ", column " << x;
                ASSERT_EQ(words[o], uint16_t(v)) << "row " << y << ", column " << x;
            }
    }
}

}  // namespace

// The upsampling factor, the placement of the samples and the output bytes.
#include <gtest/gtest.h>

#include <vector>

#include "run/sample_placement.h"
#include "run/upsampling_context.h"

namespace {

TEST(SamplePlacement, FactorIsTheRoundedWidthRatio)
{
    struct Case { int32_t W, dw, scale; };
    for (const Case k : {Case{640, 320, 2}, Case{640, 256, 3}, Case{640, 300, 2}, Case{640, 640, 1},
                         Case{640, 250, 3}, Case{100, 320, 0}, Case{100, 200, 1}, Case{1920, 480, 4},
                         Case{1920, 240, 8}, Case{5, 2, 3}})
        EXPECT_EQ(deriveScale(k.W, k.dw), k.scale) << k.W << "/" << k.dw;
}

TEST(SamplePlacement, SamplesLandOnMultiplesOfTheFactorAndTheRestIsCleared)
{
    const int32_t W = 7, H = 5, dw = 3, dh = 2, scale = 3;
    std::vector<int32_t> depth(W * H, 99);
    std::vector<float> valid(W * H, 0.5f);
    std::vector<uint8_t> low = {10, 20, 30, 40, 50, 60};
    UpsamplingContext c;
    c.colorWidth = W, c.colorHeight = H, c.depthWidth = dw, c.depthHeight = dh, c.scale = scale;
    c.depthGrid = depth.data(), c.validGrid = valid.data(), c.lowDepth = low.data();
    placeDepthSamples(&c);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const bool sample = y % scale == 0 && x % scale == 0 && y / scale < dh && x / scale < dw;
            const int32_t expected = sample ? low[(y / scale) * dw + x / scale] : 0;
            EXPECT_EQ(depth[y * W + x], expected) << y << "," << x;
            EXPECT_EQ(valid[y * W + x], sample ? 1.0f : 0.0f) << y << "," << x;
        }
}

TEST(SamplePlacement, UnknownSamplesArePlacedButNotValid)
{
    const int32_t W = 4, H = 2, dw = 2, dh = 1;
    std::vector<int32_t> depth(W * H, 5);
    std::vector<float> valid(W * H, 1.0f);
    std::vector<uint8_t> low = {0, 9};
    UpsamplingContext c;
    c.colorWidth = W, c.colorHeight = H, c.depthWidth = dw, c.depthHeight = dh, c.scale = 2;
    c.depthGrid = depth.data(), c.validGrid = valid.data(), c.lowDepth = low.data();
    c.unknownDepth = 0;
    placeDepthSamples(&c);
    EXPECT_EQ(depth, (std::vector<int32_t>{0, 0, 9, 0, 0, 0, 0, 0}));
    EXPECT_EQ(valid, (std::vector<float>{0, 0, 1, 0, 0, 0, 0, 0}));
    c.unknownDepth = noUnknownDepth;
    placeDepthSamples(&c);
    EXPECT_EQ(valid, (std::vector<float>{1, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(SamplePlacement, OutputTakesTheLowByte)
{
    const std::vector<int32_t> grid = {0, 255, 256, 300, -1, -256, 511, INT32_MIN};
    std::vector<uint8_t> out(grid.size());
    convertToOutputPlane(grid.data(), out.data(), int64_t(grid.size()));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 0, 44, 255, 0, 255, 0}));
}

} // namespace

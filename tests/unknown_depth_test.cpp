// The opt-in unknown depth: unknown samples never vote, are never snapped
// and never stand in for a neighbour; pixels no known sample reaches keep
// the unknown depth and stay invalid. Checked on the production stages and
// on their plain reference twins alike.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/edge_snapping.h"
#include "filters/joint_histogram.h"
#include "filters/row_workers.h"
#include "support/filter_setup.h"
#include "support/reference_edge_snapping.h"
#include "support/reference_joint_histogram.h"

namespace {

using SnapStage = void (*)(int32_t H, int32_t W, int32_t scale, const uint8_t *red, const uint8_t *green,
                           const uint8_t *blue, int32_t *depth, int32_t unknownDepth, int threads);
using RefineStage = void (*)(const FilterSetup &setup, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                             int32_t *depth, float *valid, int32_t scale, int32_t H, int32_t W, int threads);

struct Stages {
    const char *name;
    SnapStage snap;
    RefineStage refine;
};

void productionSnap(int32_t H, int32_t W, int32_t scale, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                    int32_t *depth, int32_t unknownDepth, int threads)
{
    RowWorkers workers(threads);
    SnapSettings settings;
    settings.unknownDepth = unknownDepth;
    snapEdgeSamples(H, W, scale, red, green, blue, depth, settings, workers);
}

void referenceSnap(int32_t H, int32_t W, int32_t scale, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                   int32_t *depth, int32_t unknownDepth, int)
{
    referenceSnapEdgeSamples(H, W, scale, red, green, blue, depth, unknownDepth);
}

void productionRefine(const FilterSetup &setup, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                      int32_t *depth, float *valid, int32_t scale, int32_t H, int32_t W, int threads)
{
    RowWorkers workers(threads);
    refineByJointHistogram(setup.settings, setup.tables, workers, red, green, blue, depth, valid, scale, H, W);
}

void referenceRefine(const FilterSetup &setup, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                     int32_t *depth, float *valid, int32_t scale, int32_t H, int32_t W, int)
{
    referenceRefineByJointHistogram(setup.settings, setup.tables, red, green, blue, depth, valid, scale, H, W);
}

const Stages production{"production", productionSnap, productionRefine};
const Stages reference{"reference", referenceSnap, referenceRefine};

struct Grid {
    Grid(int32_t W, int32_t H, int32_t K, int32_t unknownDepth, int32_t depthLevels = 256)
        : W(W), H(H), setup(depthLevels, K, 5, 10, 2, unknownDepth), red(size_t(W) * H, 90), green(size_t(W) * H, 120),
          blue(size_t(W) * H, 60), depth(size_t(W) * H, 0), valid(size_t(W) * H, 0.0f)
    {
    }
    // A placed sample; one of the unknown depth is placed but not valid.
    void sample(int32_t row, int32_t col, int32_t d)
    {
        depth[size_t(row) * W + col] = d;
        valid[size_t(row) * W + col] = d == setup.settings.unknownDepth ? 0.0f : 1.0f;
    }
    void refine(const Stages &s, int32_t scale, int threads = 1)
    {
        s.refine(setup, red.data(), green.data(), blue.data(), depth.data(), valid.data(), scale, H, W, threads);
    }
    int32_t W, H;
    FilterSetup setup;
    std::vector<uint8_t> red, green, blue;
    std::vector<int32_t> depth;
    std::vector<float> valid;
};

class UnknownDepth : public testing::TestWithParam<Stages> {};

TEST_P(UnknownDepth, SnappingIgnoresUnknownSamplesAndNeighbours)
{
    // Scale 1, 3 x 3: centre 60, right 100, left 0, up and down 60. Left's
    // colour equals the centre's, so the classic pass takes left's 0; with 0
    // unknown, left stands for the centre itself and the centre keeps 60.
    for (const int32_t unknown : {noUnknownDepth, 0}) {
        std::vector<int32_t> depth = {60, 60, 60, 0, 60, 100, 60, 60, 60};
        std::vector<uint8_t> red(9, 10), green(9, 10), blue(9, 10);
        red[5] = 200;
        GetParam().snap(3, 3, 1, red.data(), green.data(), blue.data(), depth.data(), unknown, 1);
        EXPECT_EQ(depth[4], unknown == 0 ? 60 : 0) << "unknown " << unknown;
        EXPECT_EQ(depth[3], 0) << "an unknown sample is never snapped";
    }
}

TEST_P(UnknownDepth, AnUnknownCentreIsNeverSnapped)
{
    // Scale 1, one row 50, 0, 100: a jump of 100 across the centre with no
    // vertical one. An unknown centre stays unknown; a known 0 takes 50.
    for (const int32_t unknown : {noUnknownDepth, 0}) {
        std::vector<int32_t> depth = {50, 0, 100};
        std::vector<uint8_t> red(3, 10), green(3, 10), blue(3, 10);
        GetParam().snap(1, 3, 1, red.data(), green.data(), blue.data(), depth.data(), unknown, 1);
        EXPECT_EQ(depth, (std::vector<int32_t>{50, unknown == 0 ? 0 : 50, 100})) << "unknown " << unknown;
    }
}

TEST_P(UnknownDepth, AHoleSpreadsOnlyInTheClassicMode)
{
    for (const int32_t unknown : {noUnknownDepth, 0}) {
        Grid g(16, 16, 2, unknown);
        for (int32_t y = 0; y < 16; y += 2)
            for (int32_t x = 0; x < 16; x += 2)
                g.sample(y, x, y >= 4 && y <= 8 && x >= 4 && x <= 8 ? 0 : 100);
        g.refine(GetParam(), 2);
        int holes = 0;
        for (size_t p = 0; p < g.depth.size(); ++p)
            holes += g.depth[p] == 0;
        if (unknown == noUnknownDepth) {
            EXPECT_GT(holes, 0);
        } else {
            EXPECT_EQ(holes, 0);
            EXPECT_EQ(g.depth, std::vector<int32_t>(g.depth.size(), 100));
            EXPECT_EQ(g.valid, std::vector<float>(g.valid.size(), 1.0f));
        }
    }
}

TEST_P(UnknownDepth, CentresOutOfReachKeepTheUnknownDepthAndStayInvalid)
{
    // One row, scale 2, K 1 (radius 2): the samples at columns 0..6 are
    // unknown, 8 and 10 are known, so centres 0..5 receive no vote.
    for (const int32_t unknown : {0, 7}) {
        Grid g(12, 1, 1, unknown);
        for (int32_t x = 0; x <= 10; x += 2)
            g.sample(0, x, x >= 8 ? 50 : unknown);
        g.refine(GetParam(), 2);
        for (int32_t x = 0; x < 12; ++x) {
            EXPECT_EQ(g.depth[x], x <= 5 ? unknown : 50) << "column " << x;
            EXPECT_EQ(g.valid[x], x <= 5 ? 0.0f : 1.0f) << "column " << x;
        }
    }
}

TEST_P(UnknownDepth, UnknownCentresDoNotVoteAtTheNextLevel)
{
    // Scale 4, K 1. Level 1 (radius 4, centres every 2 columns) reaches the
    // one known sample, at column 16, from centres 12, 14 and 16 only. Level 2
    // (radius 2) then reaches those from columns 10 and up; columns 0..9 keep
    // the unknown depth. Had the unknown centres of level 1 become valid,
    // they would vote there.
    for (const int32_t unknown : {0, 7}) {
        Grid g(17, 1, 1, unknown);
        for (int32_t x = 0; x <= 16; x += 4)
            g.sample(0, x, x == 16 ? 50 : unknown);
        g.refine(GetParam(), 4);
        for (int32_t x = 0; x < 17; ++x) {
            EXPECT_EQ(g.depth[x], x <= 9 ? unknown : 50) << "column " << x;
            EXPECT_EQ(g.valid[x], x <= 9 ? 0.0f : 1.0f) << "column " << x;
        }
    }
}

// Production against reference with holes: random frames, every scale,
// unknown depths at both ends of the range and inside it, 1 and 3 threads.
TEST(UnknownDepthDifferential, ProductionMatchesTheReference)
{
    std::mt19937 random(2026);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int n = 0; n < 160; ++n) {
        const int32_t scale = 2 + n % 8, K = pick(0, 3), unknown = std::vector<int32_t>{0, 255, 40}[n % 3];
        const int32_t dw = pick(1, 12), dh = pick(1, 10);
        const int32_t W = scale * (dw - 1) + 1 + pick(0, scale - 1), H = scale * (dh - 1) + 1 + pick(0, scale);
        Grid expected(W, H, K, unknown, pick(1, 300));
        for (size_t p = 0; p < expected.red.size(); ++p) {
            expected.red[p] = uint8_t(pick(0, 3) ? 40 * (p % 3) : pick(0, 255));
            expected.green[p] = uint8_t(pick(0, 255));
        }
        const int holeShare = pick(0, 100);
        for (int32_t y = 0; y < dh; ++y)
            for (int32_t x = 0; x < dw; ++x)
                expected.sample(y * scale, x * scale, pick(0, 99) < holeShare ? unknown : pick(0, 255));
        const std::vector<int32_t> startDepth = expected.depth;
        const std::vector<float> startValid = expected.valid;
        reference.snap(H, W, scale, expected.red.data(), expected.green.data(), expected.blue.data(),
                       expected.depth.data(), unknown, 1);
        expected.refine(reference, scale);
        for (int threads : {1, 3}) {
            Grid actual(W, H, K, unknown, expected.setup.settings.depthLevels);
            actual.red = expected.red, actual.green = expected.green;
            actual.depth = startDepth, actual.valid = startValid;
            production.snap(H, W, scale, actual.red.data(), actual.green.data(), actual.blue.data(),
                            actual.depth.data(), unknown, threads);
            actual.refine(production, scale, threads);
            ASSERT_EQ(actual.depth, expected.depth) << "case " << n << " threads " << threads;
            ASSERT_EQ(actual.valid, expected.valid) << "case " << n << " threads " << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, UnknownDepth, testing::Values(production, reference),
                         [](const testing::TestParamInfo<Stages> &info) { return std::string(info.param.name); });

}  // namespace

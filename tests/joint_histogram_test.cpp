#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "filters/histogram_vote.h"
#include "filters/joint_histogram.h"
#include "filters/row_workers.h"
#include "support/filter_setup.h"

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

// A run's tables for the given parameters, built as a run builds them; tests
// that need particular weights overwrite entries afterwards.
struct Tables : FilterSetup {
    Tables(int32_t depthLevels, int32_t supportSize, int32_t relaxation, float sigmaS = 1.0f, float sigmaI = 10.0f)
        : FilterSetup(depthLevels, supportSize, relaxation, sigmaI, sigmaS)
    {
    }

    // Entry for an offset of (ty, tx) tenths.
    float &spatialAt(int32_t ty, int32_t tx)
    {
        const int32_t r = tables.spatialRadius;
        return spatial[size_t(r + ty) * tables.spatialSide + (r + tx)];
    }
    // Only an exact colour match carries weight.
    void exactColourOnly()
    {
        std::fill(range.begin(), range.end(), 0.0f);
        range[0] = 1.0f;
    }
};

struct Frame {
    int32_t width, height;
    std::vector<uint8_t> red, green, blue;
    std::vector<int32_t> depth;
    std::vector<float> valid;

    Frame(int32_t w, int32_t h, uint8_t grey = 128)
        : width(w), height(h), red(size_t(w) * h, grey), green(size_t(w) * h, grey), blue(size_t(w) * h, grey),
          depth(size_t(w) * h, 0), valid(size_t(w) * h, 0.0f)
    {
    }

    size_t index(int32_t row, int32_t col) const { return size_t(row) * width + col; }
    void sample(int32_t row, int32_t col, int32_t d)
    {
        depth[index(row, col)] = d;
        valid[index(row, col)] = 1.0f;
    }
    void colour(int32_t row, int32_t col, uint8_t r, uint8_t g, uint8_t b)
    {
        red[index(row, col)] = r;
        green[index(row, col)] = g;
        blue[index(row, col)] = b;
    }
    void refine(const Tables &t, int32_t scale)
    {
        RowWorkers workers(1);
        refineByJointHistogram(t.settings, t.tables, workers, red.data(), green.data(), blue.data(), depth.data(),
                               valid.data(), scale, height, width);
    }
    void expectAllValid() const
    {
        for (size_t i = 0; i < valid.size(); ++i)
            ASSERT_EQ(valid[i], 1.0f) << i;
    }
};

TEST(HistogramPeak, FirstHighestBinAndNaNNeverWins)
{
    struct {
        const char *name;
        std::vector<float> bins;
        int32_t expected;
    } const cases[] = {
        {"no bins", {}, 0},
        {"all zero", {0.0f, 0.0f, 0.0f}, 0},
        {"tie goes to the lower bin", {1.0f, 3.0f, 3.0f, 2.0f}, 1},
        {"NaN bin before the highest", {nan, 1.0f, 0.5f}, 1},
        {"NaN bin after the highest", {1.0f, nan, 0.5f}, 0},
        {"NaN bin between", {1.0f, nan, 2.0f}, 2},
        {"all NaN", {nan, nan}, 0},
        {"nothing above the start value -1", {-3.0f, -2.0f, -1.0f}, 0},
        {"above -1 replaces", {-1.0f, -0.5f, -0.25f}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findHistogramPeak(c.bins.data(), int32_t(c.bins.size())), c.expected);
    }
}

TEST(SpatialTableOffset, TruncatesAfterAddingAHalf)
{
    struct {
        int32_t spacing;
        std::vector<int32_t> offsets, tenths;
    } const cases[] = {
        {4, {-3, -2, -1, 0, 1, 2, 3}, {-7, -4, -2, 0, 3, 5, 8}},
        {2, {-2, -1, 0, 1, 2}, {-9, -4, 0, 5, 10}},
        {3, {-3, -2, -1, 1, 2, 3}, {-9, -6, -2, 3, 7, 10}},
        {5, {-4, -3, -1, 1, 3, 4, 5}, {-7, -5, -1, 2, 6, 8, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spacing);
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(spatialTableOffset(c.offsets[i], c.spacing, 10), c.tenths[i]) << c.offsets[i];
    }
}

TEST(JointHistogram, ScaleOneOrLessLeavesBothGridsUnchanged)
{
    Tables t(256, 2, 3);
    std::mt19937 random(7);
    Frame f(9, 7);
    for (size_t i = 0; i < f.depth.size(); ++i) {
        f.red[i] = uint8_t(random());
        f.green[i] = uint8_t(random());
        f.blue[i] = uint8_t(random());
        f.depth[i] = int32_t(random() % 256);
        f.valid[i] = (random() % 3 == 0) ? 1.0f : 0.0f;
    }
    for (int32_t scale : {1, 0, -2}) {
        SCOPED_TRACE(scale);
        Frame g = f;
        g.refine(t, scale);
        EXPECT_EQ(std::memcmp(g.depth.data(), f.depth.data(), f.depth.size() * sizeof(int32_t)), 0);
        EXPECT_EQ(std::memcmp(g.valid.data(), f.valid.data(), f.valid.size() * sizeof(float)), 0);
    }
}

// One row, samples of 5 at column 0 and 9 at column 6, uniform colour. The
// window reaches 2K pixels; at K = 2 column 3 lies 3 pixels from both, and
// the left one wins because -3 maps to -14 tenths but +3 to 15.
TEST(JointHistogram, ScaleTwoWindowReachesTwoKPixels)
{
    struct {
        int32_t supportSize;
        std::vector<int32_t> expected;
    } const cases[] = {
        {1, {5, 5, 5, 0, 9, 9, 9}},
        {2, {5, 5, 5, 5, 9, 9, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.supportSize);
        Tables t(16, c.supportSize, 1);
        Frame f(7, 1);
        f.sample(0, 0, 5);
        f.sample(0, 6, 9);
        f.refine(t, 2);
        EXPECT_EQ(f.depth, c.expected);
        f.expectAllValid();
    }
}

// Sample (dy, dx) = (-1, +1) reads the table at (-4, 5) tenths, sample (+1, -1) at (5, -4).
// The other entries catch a swapped row and column and a mirrored rounding.
TEST(JointHistogram, SpatialWeightIsReadAtRowAndColumnTenths)
{
    Tables t(8, 1, 1);
    std::fill(t.spatial.begin(), t.spatial.end(), 0.0f);
    t.spatialAt(-4, 5) = 3.0f;
    t.spatialAt(5, -4) = 2.0f;
    t.spatialAt(-5, 5) = 1.0f;
    t.spatialAt(5, -5) = 4.0f;
    Frame f(3, 3);
    f.sample(0, 2, 1);
    f.sample(2, 0, 2);
    f.refine(t, 2);
    EXPECT_EQ(f.depth[f.index(1, 1)], 1);
}

TEST(JointHistogram, OnlyValidExactlyOneVotes)
{
    struct {
        float flag;
        std::vector<int32_t> expected;
    } const cases[] = {
        {1.0f, {3, 3, 9}}, {0.5f, {3, 3, 3}}, {2.0f, {3, 3, 3}}, {0.99999994f, {3, 3, 3}}, {nan, {3, 3, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flag);
        Tables t(16, 1, 1);
        Frame f(3, 1);
        f.sample(0, 0, 3);
        f.depth[2] = 9;
        f.valid[2] = c.flag;
        f.refine(t, 2);
        EXPECT_EQ(f.depth, c.expected);
        f.expectAllValid();
    }
}

TEST(JointHistogram, ExistingSampleIsEstimatedAgain)
{
    // Its own vote (weight 10) loses to two neighbours at 4 and 5 tenths.
    Tables t(16, 1, 1, 10.0f);
    Frame f(3, 1);
    f.sample(0, 0, 7);
    f.sample(0, 1, 2);
    f.sample(0, 2, 7);
    f.refine(t, 2);
    EXPECT_EQ(f.depth, (std::vector<int32_t>{7, 7, 7}));
}

TEST(JointHistogram, LevelResultsReachTheGridOnlyAfterTheLevel)
{
    // Column 0 has no sample within 2 pixels and gets 0; were that written at
    // once, it would outvote the sample at column 3 for columns 1 and 2.
    Tables t(16, 1, 1);
    Frame f(4, 1);
    f.sample(0, 3, 5);
    f.refine(t, 2);
    EXPECT_EQ(f.depth, (std::vector<int32_t>{0, 5, 5, 5}));
    f.expectAllValid();
}

TEST(JointHistogram, EqualVotesGoToTheLowerLevel)
{
    Tables t(16, 1, 1);
    std::fill(t.spatial.begin(), t.spatial.end(), 1.0f);
    Frame f(3, 1);
    f.sample(0, 0, 6);
    f.sample(0, 2, 4);
    f.refine(t, 2);
    EXPECT_EQ(f.depth, (std::vector<int32_t>{4, 4, 4}));
}

TEST(JointHistogram, NaNBinNeverBecomesThePeak)
{
    // The sample at column 0 reaches column 1 through the entry for -4 tenths.
    Tables t(16, 1, 1);
    std::fill(t.spatial.begin(), t.spatial.end(), 1.0f);
    t.spatialAt(0, -4) = nan;
    Frame f(3, 1);
    f.sample(0, 0, 2);
    f.sample(0, 2, 5);
    f.refine(t, 2);
    EXPECT_EQ(f.depth[1], 5);
}

// Columns 0 and 1 vote into level 1, column 3 into level 2, all around
// centre 2. Only the defined roundings (weight to float, each vote summed in
// double and stored as float, in scan order) make the two bins equal, so the
// lower level wins; float sums, a double accumulator or an unrounded weight
// leave level 1 short by one unit and give 2.
TEST(JointHistogram, VoteRoundingDecidesATie)
{
    Tables t(8, 1, 1);
    std::fill(t.range.begin(), t.range.end(), 10.0500002f);
    t.kernel[0] = 3.0000086f;
    std::fill(t.spatial.begin(), t.spatial.end(), 0.0f);
    t.spatialAt(0, -9) = 0x1.1366dap-1f;
    t.spatialAt(0, -4) = 0x1.5b2dcap-1f;
    t.spatialAt(0, 5) = 0x1.374a54p+0f;
    Frame f(5, 1);
    f.sample(0, 0, 1);
    f.sample(0, 1, 1);
    f.sample(0, 3, 2);
    f.refine(t, 2);
    EXPECT_EQ(f.depth[2], 1);
}

// One pixel, its own sample the only voter; kernel {1, 2} so that a clamped
// vote at either end would move the peak.
TEST(JointHistogram, VotesOutsideTheDepthRangeAreSkipped)
{
    struct {
        int32_t sampleDepth, expected;
    } const cases[] = {
        {0, 1},   // bins 0 and 1; -1 skipped
        {7, 6},   // bins 6 and 7; 8 skipped
        {8, 7},   // only bin 7
        {9, 0},   // no bin: empty histogram
        {-1, 0},  // only bin 0
        {100, 0}, {std::numeric_limits<int32_t>::max(), 0}, {std::numeric_limits<int32_t>::min(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sampleDepth);
        Tables t(8, 1, 2);
        t.kernel = {1.0f, 2.0f};
        t.tables.relaxation = t.kernel.data();
        Frame f(1, 1);
        f.sample(0, 0, c.sampleDepth);
        f.refine(t, 2);
        EXPECT_EQ(f.depth[0], c.expected);
        f.expectAllValid();
    }
}

// Scale 2 compares unblurred colours: column 3, white next to black, matches
// the white sample at column 4 exactly; any blur would grey it and leave it 0.
TEST(JointHistogram, ScaleTwoComparesUnblurredColours)
{
    Tables t(16, 1, 1);
    t.exactColourOnly();
    Frame f(6, 1, 0);
    for (int32_t x = 3; x < 6; ++x)
        f.colour(0, x, 255, 255, 255);
    f.sample(0, 0, 3);
    f.sample(0, 2, 3);
    f.sample(0, 4, 7);
    f.refine(t, 2);
    EXPECT_EQ(f.depth, (std::vector<int32_t>{3, 3, 3, 7, 7, 7}));
}

// Scale 4: black columns 0-3, white 4-8, samples 3 (black) at 0 and 7 (white)
// at 4 and 8, exact colour matches only. The first level's 5x5 blur greys
// column 2, which then matches no sample and gets 0; at the unblurred second
// level that 0 at column 2 outweighs the 3 two pixels away for columns 2 and 3.
// Without the blur columns 0-3 would all be 3.
TEST(JointHistogram, ScaleFourBlursTheFirstLevelOnly)
{
    Tables t(16, 1, 1);
    t.exactColourOnly();
    Frame f(9, 1, 0);
    for (int32_t x = 4; x < 9; ++x)
        f.colour(0, x, 255, 255, 255);
    f.sample(0, 0, 3);
    f.sample(0, 4, 7);
    f.sample(0, 8, 7);
    f.refine(t, 4);
    EXPECT_EQ(f.depth, (std::vector<int32_t>{3, 3, 0, 0, 7, 7, 7, 7, 7}));
    f.expectAllValid();
}

// Scale 5: the first level has stride 2, so the sample at column 5 is no
// centre there (estimated, it would turn to 1) but votes 9 into columns 4 and
// 6; the stride-1 level then fills columns 3-7 with 9.
TEST(JointHistogram, ScaleFiveOddMultiplesAreNoCentresButVote)
{
    Tables t(16, 1, 1, 10.0f);
    Frame f(11, 1);
    f.sample(0, 0, 1);
    f.sample(0, 5, 9);
    f.sample(0, 10, 1);
    f.refine(t, 5);
    EXPECT_EQ(f.depth, (std::vector<int32_t>{1, 1, 1, 9, 9, 9, 9, 9, 1, 1, 1}));
    f.expectAllValid();
}

TEST(JointHistogram, EveryPixelValidAndInRangeAfterwards)
{
    std::mt19937 random(11);
    for (int32_t scale : {2, 3, 4, 5, 6, 8}) {
        SCOPED_TRACE(scale);
        Tables t(40, 2, 3, 2.0f);
        const int32_t lowWidth = 4, lowHeight = 3;
        Frame f(scale * (lowWidth - 1) + 1 + scale / 2, scale * (lowHeight - 1) + 1);
        for (size_t i = 0; i < f.depth.size(); ++i) {
            f.red[i] = uint8_t(random());
            f.green[i] = uint8_t(random());
            f.blue[i] = uint8_t(random());
        }
        // Depths up to 255 with 40 levels: many samples lie beyond the range.
        for (int32_t y = 0; y < lowHeight; ++y)
            for (int32_t x = 0; x < lowWidth; ++x)
                f.sample(scale * y, scale * x, int32_t(random() % 256));
        f.refine(t, scale);
        f.expectAllValid();
        for (int32_t d : f.depth) {
            EXPECT_GE(d, 0);
            EXPECT_LT(d, 40);
        }
    }
}

}  // namespace

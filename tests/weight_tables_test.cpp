// Weight tables: exact float bits of known entries, shapes, and the R = 1 kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "filters/weight_tables.h"

namespace {

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

::testing::AssertionResult sameFloat(float actual, float expected)
{
    if (bitsOf(actual) == bitsOf(expected))
        return ::testing::AssertionSuccess();
    char text[128];
    std::snprintf(text, sizeof text, "got %.9g (%a), expected %.9g (%a)", actual, actual, expected, expected);
    return ::testing::AssertionFailure() << text;
}

// The tables as the driver would allocate them, plus one guard entry after
// each, all pre-set to NaN so that unwritten entries and overruns show.
struct Tables {
    WeightTables layout;
    std::vector<float> range, spatial, kernel;

    Tables(int32_t K, float sigmaS, float sigmaI, int32_t R) : layout(weightTableLayout(K, R))
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        range.assign(size_t(layout.rangeSize) + 1, nan);
        spatial.assign(size_t(layout.spatialSide) * layout.spatialSide + 1, nan);
        kernel.assign(size_t(R > 0 ? R : 0) + 1, nan);
        layout.range = range.data();
        layout.spatial = spatial.data();
        layout.relaxation = kernel.data();
        buildWeightTables(layout, sigmaI, sigmaS);
    }

    // Offsets in tenths of a grid step: i rows, j columns.
    float at(int32_t i, int32_t j) const
    {
        const int32_t r = layout.spatialRadius;
        return spatial[size_t(i + r) * layout.spatialSide + (j + r)];
    }
};

bool allWrittenUpToGuard(const std::vector<float> &table)
{
    for (size_t n = 0; n + 1 < table.size(); ++n)
        if (std::isnan(table[n]))
            return false;
    return std::isnan(table.back());
}

TEST(WeightTables, WritesEveryEntryAndNothingBeyond)
{
    for (const Tables &t : {Tables(0, 1, 1, 2), Tables(2, 3, 10, 5), Tables(4, 1, 25, 16)}) {
        EXPECT_TRUE(allWrittenUpToGuard(t.range));
        EXPECT_TRUE(allWrittenUpToGuard(t.spatial));
        EXPECT_TRUE(allWrittenUpToGuard(t.kernel));
    }
}

TEST(SpatialWeights, KnownEntries)
{
    struct Case {
        float sigmaS;
        int32_t i, j;
        float expected;
    };
    const Case cases[] = {
        {1, 0, 0, 10.0f},
        {1, 10, 0, 3.6787944f},  // 10/e, one grid step = sigmaS away
        {1, 0, -10, 3.6787944f},
        {1, -10, 0, 3.6787944f},
        {1, 3, 4, 6.0653067f},
        {1, 10, 10, 2.4311674f},
        // The eight-digit decimal 0.06737947 also fits the next float up;
        // the entry is the one nearer to it.
        {1, 30, 40, 0x1.13fc7ep-4f},
        {4, 0, 0, 10.0f},
        {4, 10, 0, 7.7880077f},
        {4, 1, 0, 9.7530994f},
        // Entries whose bits change when one of the float roundings of the
        // chain is skipped: (6, 1) at sigmaS 1 and 4 for the offsets, the
        // sum of squares and the exponential; (6, 1) at sigmaS 3 for the
        // square root; (6, 3) at sigmaS 3 for the quotient by sigmaS.
        {1, 6, 1, 0x1.5c582ep+2f},
        {4, 6, 1, 0x1.12db74p+3f},
        {3, 6, 1, 0x1.0545a4p+3f},
        {3, 6, 3, 0x1.ffc34ap+2f},
    };
    for (const Case &c : cases) {
        const Tables t(4, c.sigmaS, 10, 2);
        EXPECT_TRUE(sameFloat(t.at(c.i, c.j), c.expected))
            << "sigmaS " << c.sigmaS << " at (" << c.i << ", " << c.j << ")";
    }
}

TEST(SpatialWeights, SymmetricWithTenAtTheCentre)
{
    for (float sigmaS : {1.0f, 3.0f, 7.0f}) {
        const Tables t(3, sigmaS, 10, 2);
        EXPECT_TRUE(sameFloat(t.at(0, 0), 10.0f));
        const int32_t r = t.layout.spatialRadius;
        for (int32_t i = -r; i <= r; ++i) {
            for (int32_t j = -r; j <= r; ++j) {
                const float w = t.at(i, j);
                ASSERT_EQ(bitsOf(w), bitsOf(t.at(-i, j))) << i << ", " << j;
                ASSERT_EQ(bitsOf(w), bitsOf(t.at(i, -j))) << i << ", " << j;
                ASSERT_EQ(bitsOf(w), bitsOf(t.at(j, i))) << i << ", " << j;
            }
        }
    }
}

TEST(SpatialWeights, SupportZeroIsTheSingleCentre)
{
    const Tables t(0, 2, 10, 2);
    EXPECT_EQ(t.layout.spatialSide, 1);
    EXPECT_TRUE(sameFloat(t.spatial[0], 10.0f));
}

TEST(SpatialWeights, FarEntriesUnderflowToZero)
{
    // exp of an exponent below about -103.97 is below the smallest float;
    // the entry is 0, not 10 times a subnormal.
    const Tables t(105, 1, 10, 2);
    EXPECT_GT(t.at(1030, 0), 0.0f);
    EXPECT_TRUE(sameFloat(t.at(1040, 0), 0.0f));
    EXPECT_TRUE(sameFloat(t.at(-1050, 1050), 0.0f));
}

TEST(RangeWeights, KnownEntries)
{
    const Tables t(0, 1, 10, 2);
    EXPECT_TRUE(sameFloat(t.range[0], 10.0500002f));
    EXPECT_TRUE(sameFloat(t.range[1], 9.0983744f));
    EXPECT_TRUE(sameFloat(t.range[10], 3.7287946f));
    EXPECT_TRUE(sameFloat(t.range[50], 0.11737947f));
    // Bits that depend on rounding the exponent (12), and on rounding exp
    // but not the sum before the product (15).
    EXPECT_TRUE(sameFloat(t.range[12], 0x1.87edb6p+1f));
    EXPECT_TRUE(sameFloat(t.range[15], 0x1.2401b2p+1f));
}

TEST(RangeWeights, FallToAFlatTailOfFiveHundredths)
{
    struct Case {
        float sigmaI;
        int32_t tailStart;
    };
    for (const Case &c : {Case{10, 221}, Case{1, 23}}) {
        const Tables t(0, 1, c.sigmaI, 2);
        EXPECT_TRUE(sameFloat(t.range[0], 10.0500002f)) << c.sigmaI;
        EXPECT_GT(t.range[c.tailStart - 1], 0.050000001f) << c.sigmaI;
        for (int32_t d = c.tailStart; d < 1000; ++d)
            ASSERT_TRUE(sameFloat(t.range[d], 0.050000001f)) << "sigmaI " << c.sigmaI << " d " << d;
        for (int32_t d = 1; d < 1000; ++d)
            ASSERT_LE(t.range[d], t.range[d - 1]) << "sigmaI " << c.sigmaI << " d " << d;
    }
    EXPECT_TRUE(sameFloat(Tables(0, 1, 37, 2).range[0], 10.0500002f));
}

TEST(RelaxationKernel, KnownKernels)
{
    struct Case {
        int32_t R;
        std::vector<std::pair<int32_t, float>> entries;
    };
    const Case cases[] = {
        {2, {{0, 10.0f}, {1, 3.0000086f}}},
        {3, {{0, 10.0f}, {1, 7.4008331f}, {2, 3.0000086f}}},
        // Entry 8 changes bits if any of q, t or exp is left unrounded,
        // entry 15 if q or t is.
        {16, {{0, 10.0f}, {8, 0x1.c6699ep+2f}, {15, 0x1.800044p+1f}}},
    };
    for (const Case &c : cases) {
        const Tables t(0, 1, 10, c.R);
        for (const auto &[k, expected] : c.entries)
            EXPECT_TRUE(sameFloat(t.kernel[k], expected)) << "R " << c.R << " k " << k;
    }
}

TEST(RelaxationKernel, FallsFromTenToThirtyPercent)
{
    for (int32_t R = 2; R <= 300; ++R) {
        const Tables t(0, 1, 10, R);
        ASSERT_TRUE(sameFloat(t.kernel[0], 10.0f)) << R;
        ASSERT_NEAR(t.kernel[R - 1], 3.00001, 0.000005) << R;
        for (int32_t k = 1; k < R; ++k)
            ASSERT_LT(t.kernel[k], t.kernel[k - 1]) << "R " << R << " k " << k;
    }
}

TEST(RelaxationKernel, SingleLevelIsTenNotNaN)
{
    const Tables t(0, 1, 10, 1);
    EXPECT_TRUE(sameFloat(t.kernel[0], 10.0f));
    EXPECT_TRUE(std::isnan(t.kernel[1]));
}

TEST(RelaxationKernel, NoLevelsWritesNothing)
{
    const Tables t(0, 1, 10, 0);
    ASSERT_EQ(t.kernel.size(), 1u);
    EXPECT_TRUE(std::isnan(t.kernel[0]));
}

TEST(WeightTables, LayoutFollowsTheSupportSizeAndSaturates)
{
    for (auto [k, radius, side] : {std::tuple{3, 30, 61}, std::tuple{0, 0, 1}, std::tuple{2, 20, 41},
                                   std::tuple{300000000, INT32_MAX, INT32_MAX}}) {
        const WeightTables t = weightTableLayout(k, 9);
        EXPECT_EQ(t.spatialStep, 10);
        EXPECT_EQ(t.spatialRadius, radius) << k;
        EXPECT_EQ(t.spatialSide, side) << k;
        EXPECT_EQ(t.rangeSize, 1000);
        EXPECT_EQ(t.relaxationSize, 9);
    }
}

}  // namespace

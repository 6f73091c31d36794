// The lattice rows' vector routines against the plain loops: the same Lab,
// slots, runs and counts, for rows of every length up to a few blocks and
// depths in long runs, broken by points that do not vote.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/lattice_rows.h"

namespace {

TEST(LatticeRows, VectorRoutinesAsThePlainLoops)
{
    const LatticeColumns wide = latticeColumnsFor(InstructionSet::avx512);
    if (!wide.points && !wide.runs)
        GTEST_SKIP() << "this processor has no vector routines for the lattice rows";
    std::mt19937 random(7);
    for (int32_t spacing : {2, 4}) {
        for (int32_t columns = 1; columns <= 100; ++columns) {
            SCOPED_TRACE("spacing " + std::to_string(spacing) + ", columns " + std::to_string(columns));
            // Grid rows with a little room past the last point, as a frame's have.
            const size_t width = size_t(columns) * spacing + 2 * spacing;
            std::vector<float> valid(width);
            std::vector<int32_t> depth(width);
            std::vector<uint32_t> lab(width);
            int32_t d = int32_t(random() % 20);
            for (size_t x = 0; x < width; ++x) {
                if (random() % 9 == 0)
                    d = int32_t(random() % 20) - 2;  // some below the voting depths
                depth[x] = d;
                valid[x] = random() % 13 == 0 ? 0.0f : 1.0f;
                lab[x] = uint32_t(random());
            }
            const LatticeRowSource from{valid.data(), depth.data(), lab.data(), spacing, -1, 0, 15};
            const int32_t margin = 3;
            const size_t stride = size_t(columns) + 2 * margin;
            std::vector<uint32_t> plainLab(stride), wideLab(stride);
            std::vector<int32_t> plainSlot(stride), wideSlot(stride), plainRun(stride), wideRun(stride);
            const LatticeRowVotes plain = fillLatticeRow(from, columns, margin, plainLab.data(), plainSlot.data(),
                                                         plainRun.data(), LatticeColumns{});
            const LatticeRowVotes fast = fillLatticeRow(from, columns, margin, wideLab.data(), wideSlot.data(),
                                                        wideRun.data(), wide);
            EXPECT_EQ(plainLab, wideLab);
            EXPECT_EQ(plainSlot, wideSlot);
            EXPECT_EQ(plainRun, wideRun);
            EXPECT_EQ(plain.count, fast.count);
            EXPECT_EQ(plain.lowSlot, fast.lowSlot);
            EXPECT_EQ(plain.highSlot, fast.highSlot);
        }
    }
}

}  // namespace

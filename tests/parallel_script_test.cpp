// scripts/depthup-parallel: frame ranges over GNU parallel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/paths.h"
#include "support/test_files.h"
#include "support/tiny_sequence.h"

namespace {

std::string script() { return std::string(sourceDirectory()) + "/scripts/depthup-parallel"; }

bool haveParallel() { return std::system("command -v parallel >/dev/null 2>&1") == 0; }

TEST(ParallelScript, RangesGiveTheFramesOfASingleRun)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    TinySequence s("parallel", 6, 4, 3, 7);
    const std::string params = s.writeParameters("single_");
    ASSERT_EQ(runTool(depthupBinary(), {params}).exitStatus, 0);
    s.writeParameters("split_");
    setenv("DEPTHUP", depthupBinary(), 1);
    const ToolRun run = runTool(script(), {params, "3"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (int32_t n = 3; n < 10; ++n) {
        const std::string single = readFileBytes(s.dir / TinySequence::framePath("single_", n, "ppm"));
        EXPECT_FALSE(single.empty());
        EXPECT_EQ(readFileBytes(s.dir / TinySequence::framePath("split_", n, "ppm")), single) << n;
    }
}

TEST(ParallelScript, AFailedRangeFailsTheRun)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    TinySequence s("parallel-fail", 4, 4, 0, 6);
    std::remove((s.dir / "c_0004.png").c_str());
    setenv("DEPTHUP", depthupBinary(), 1);
    const ToolRun run = runTool(script(), {s.writeParameters(), "3"});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.err.find("1 of 3 ranges failed"), std::string::npos) << run.err;
    EXPECT_TRUE(fileExists(s.dir / "o_0003.ppm"));
    EXPECT_FALSE(fileExists(s.dir / "o_0004.ppm"));

    EXPECT_EQ(runTool(script(), {s.dir / "p.txt", "zero"}).exitStatus, 2);
}

} // namespace

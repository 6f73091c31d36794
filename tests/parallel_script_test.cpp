// scripts/depthup-parallel: frame ranges over GNU parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "support/paths.h"
#include "support/test_files.h"
#include "support/tiny_sequence.h"

namespace {

std::string script()
{
    return std::string(sourceDirectory()) + "/scripts/depthup-parallel";
}

bool haveParallel()
{
    return std::system("command -v parallel >/dev/null 2>&1") == 0;
}

// The script with the tool of this build and its logs in dir/logs.
ToolRun runScript(const TinySequence &s, const std::vector<std::string> &args)
{
    setenv("DEPTHUP", depthupBinary(), 1);
    setenv("DEPTHUP_LOGS", (s.dir / "logs").c_str(), 1);
    return runTool(script(), args);
}

TEST(ParallelScript, RangesGiveTheFramesOfASingleRun)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    TinySequence s("parallel", 6, 4, 3, 7);
    const std::string params = s.writeParameters("single_");
    ASSERT_EQ(runTool(depthupBinary(), {params}).exitStatus, 0);
    s.writeParameters("split_");
    // depthup's options before PARAMS reach every range; parallel's after JOBS
    // reach parallel (":" is this machine as an ssh login).
    const ToolRun run = runScript(s, {"--unknown-depth=255", "-j", "1", params, "3", "--sshlogin", ":"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (int32_t n = 3; n < 10; ++n) {
        const std::string single = readFileBytes(s.dir / TinySequence::framePath("single_", n, "ppm"));
        EXPECT_FALSE(single.empty());
        EXPECT_EQ(readFileBytes(s.dir / TinySequence::framePath("split_", n, "ppm")), single) << n;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_search(run.err, std::regex("depthup-parallel: 7 frames written, 0 failed, 0 of 3 ranges "
                                                      "failed, [0-9.]+ s, [0-9.]+ frames/s\n$")))
        << run.err;
    // Each range's output in a log of its own, with the options it was given.
    for (const auto &[k, first] : {std::pair{1, "3"}, std::pair{2, "5"}, std::pair{3, "7"}}) {
        const std::string log = readFileBytes(s.dir / ("logs/range-" + std::to_string(k) + ".log"));
        EXPECT_NE(log.find(std::string("Start Frame: ") + first + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("depthup: unknown depth 255"), std::string::npos) << log;
        EXPECT_NE(log.find("frames written, 0 failed"), std::string::npos) << log;
    }
}

TEST(ParallelScript, FailuresAreCountedByRangeAndFrame)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    TinySequence s("parallel-fail", 4, 4, 0, 6);
    std::remove((s.dir / "c_0004.png").c_str());
    const ToolRun run = runScript(s, {s.writeParameters(), "3"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("depthup-parallel: error: range 3 (frames 4 to 5) failed with status 1"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("colour frame " + s.dir / "c_0004.png: No such file or directory"), std::string::npos);
    EXPECT_NE(run.err.find("depthup-parallel: 5 frames written, 1 failed, 1 of 3 ranges failed"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fileExists(s.dir / "o_0003.ppm"));
    EXPECT_FALSE(fileExists(s.dir / "o_0004.ppm"));
}

// Whatever is wrong is said before any range starts, with status 2.
TEST(ParallelScript, RefusalsBeforeAnyRange)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    TinySequence s("parallel-refused", 4, 4, 0, 2);
    const std::string params = s.writeParameters();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{params, "zero"}, "JOBS must be a positive number, not 'zero'"},
        {{"--thread", "2", params, "2"}, "depthup: error: unknown option --thread; did you mean --threads?"},
        {{params, "2", "--threads", "2"}, "--threads is an option of depthup: give it before PARAMS"},
        {{params, "2", "--no-such-parallel-option"}, "GNU parallel ran no range: Unknown option"},
        {{s.dir / "absent.txt", "2"}, "depthup: error: cannot open parameter file"},
        {{"--count", "0", params, "2"}, "no frames to process"},
    };
    for (const Case &k : cases) {
        const ToolRun run = runScript(s, k.args);
        EXPECT_EQ(run.exitStatus, 2) << k.args[0] << "\n" << run.err;
        EXPECT_NE(run.err.find(k.err), std::string::npos) << k.args[0] << "\n" << run.err;
    }
    writeTextFile(s.dir / "p.txt", readFileBytes(params).replace(readFileBytes(params).find("/o_"), 3, "/x/o_"));
    const ToolRun run = runScript(s, {params, "2"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("cannot write the output frames in " + s.dir / "x"), std::string::npos) << run.err;
    EXPECT_FALSE(fileExists(s.dir / "logs/range-1.log"));
}

}  // namespace

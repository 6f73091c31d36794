// --temporal on the command line: frames in order, the first and the one
// after a failed frame filtered on their own, --warm-up giving a later
// start the history of a whole run, and the options' refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/test_files.h"

namespace {

// A still scene x4 whose depth has fresh noise in every frame.
struct NoisyStill {
    ScratchDirectory dir{"temporal-run"};
    static constexpr int frames = 6;

    // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed generator
    // is reported and the test goes on. Scale 4 makes the depth frames 16 x 12, the size
    // parameters() states.
    NoisyStill()
    {
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                    {"--width", "64", "--height", "48", "--scale", "4", "--frames",
                                     std::to_string(frames), "--static", "--depth-noise", "4", "--out", dir.path});
        EXPECT_EQ(gen.exitStatus, 0) << gen.err;
    }
    // The prefix names both the parameter file and the output frames, so several runs share one
    // set of inputs without overwriting each other's results.
    std::string parameters(const std::string &outputPrefix) const
    {
        const std::string path = dir / (outputPrefix + "p.txt");
        writeTextFile(path,
                      parameterText({dir / "color_", dir / "depth_", dir / outputPrefix, "0", std::to_string(frames),
                                     "64", "48", "16", "12", "256", "2", "10", "2", "9"}));
        return path;
    }
    // Frame numbers are padded to four digits, so frame 3 of "w_" is w_0003.ppm.
    std::string frame(const std::string &prefix, int n) const
    {
        char name[64];
        std::snprintf(name, sizeof name, "%s%.4d.ppm", prefix.c_str(), n);
        return readFileBytes(dir / name);
    }
};

TEST(TemporalRun, FramesInOrderWarmUpAndAFailedFrame)
{
    NoisyStill s;
    // The baseline: every frame filtered without history, which later comparisons use for frames
    // that must not have any.
    ASSERT_EQ(runTool(depthupBinary(), {s.parameters("alone_")}).exitStatus, 0);
    const ToolRun run = runTool(depthupBinary(), {"--temporal", "-j", "2", s.parameters("t_")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(s.frame("t_", 0), s.frame("alone_", 0)) << "the first frame has no history";
    // The scene is still but its noise is fresh in each frame, so history has to change the result
    // by frame 4.
    EXPECT_NE(s.frame("t_", 4), s.frame("alone_", 4));

    // Three warm-up frames from frame 3 are the whole run before it.
    const ToolRun warm = runTool(depthupBinary(), {"--temporal", "--first", "3", "--count", "3", "--warm-up", "3", "-j",
                                                   "1", s.parameters("w_")});
    ASSERT_EQ(warm.exitStatus, 0) << warm.err;
    for (int n = 0; n < 3; ++n)
        EXPECT_FALSE(fileExists(s.dir / ("w_000" + std::to_string(n) + ".ppm"))) << "a warm-up frame is not written";
    // Starting at 3 with three warm-up frames replays 0, 1 and 2, so the history entering frame 3
    // is that of the whole run, and the bytes match even with another -j.
    for (int n = 3; n < 6; ++n)
        EXPECT_EQ(s.frame("w_", n), s.frame("t_", n)) << n;
    EXPECT_NE(warm.out.find("Warming up 0\n"), std::string::npos) << warm.out;
    EXPECT_NE(warm.err.find("3 frames written, 0 failed"), std::string::npos) << warm.err;

    // After frame 2 fails, frame 3 is filtered on its own and frame 4 follows it.
    ASSERT_EQ(
        runTool(depthupBinary(), {"--temporal", "--first", "3", "--count", "2", s.parameters("from3_")}).exitStatus, 0);
    // Removing the input makes frame 2 fail. This must come after the runs above, which need all
    // six depth frames.
    std::remove((s.dir / "depth_0002.png").c_str());
    const ToolRun failed = runTool(depthupBinary(), {"--temporal", s.parameters("f_")});
    // One failed frame makes the status 1, yet the frames after it are still written; refused
    // options give 2, as the next test checks.
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(s.frame("f_", 3), s.frame("alone_", 3));
    // Frame 4 sees only frame 3 as its past, just as in the run that began at frame 3.
    EXPECT_EQ(s.frame("f_", 4), s.frame("from3_", 4));
}

TEST(TemporalRun, RefusesBadStrengthsAndAWarmUpWithoutIt)
{
    // The parameter file and inputs are valid, so a refusal can only come from the options.
    NoisyStill s;
    const std::string params = s.parameters("r_");
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--temporal=x", params}, "--temporal needs a strength from 0 to 1000, e.g. --temporal=0.5, not x"},
        {{"--temporal=-1", params}, "--temporal needs a strength from 0 to 1000, e.g. --temporal=0.5, not -1"},
        {{"--temporal=2000", params}, "not 2000"},
        {{"--temporal", "0.5", params}, "--temporal takes its strength as --temporal=0.5, not --temporal 0.5"},
        {{"--warm-up", "2", params}, "--warm-up 2 needs --temporal"},
        {{"--temporal", "--border", "extend", params}, "the temporal vote and the extended border do not combine"},
    };
    for (const auto &c : cases) {
        const ToolRun run = runTool(depthupBinary(), c.args);
        EXPECT_EQ(run.exitStatus, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The refusal has to come before the first frame is written.
        EXPECT_FALSE(fileExists(s.dir / "r_0000.ppm"));
    }
}

}  // namespace

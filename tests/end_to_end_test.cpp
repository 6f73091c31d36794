// The built tool on tiny sequences: standard output, exit status and files.
#include <gtest/gtest.h>

#include <regex>

#include <opencv2/imgcodecs.hpp>

#include "support/paths.h"
#include "support/test_files.h"
#include "support/tiny_sequence.h"

namespace {

std::string maskTimes(const std::string &out)
{
    return std::regex_replace(out, std::regex("Time Elapsed: [0-9]+\\.[0-9]{3}\n"), "Time Elapsed: T\n");
}

TEST(EndToEnd, GoodRunPrintsTheClassicLinesAndWritesEveryFrame)
{
    TinySequence s("e2e-good", 5, 4, 7, 3);
    const ToolRun run = runTool(depthupBinary(), {s.writeParameters(), "ignored-argument"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex("depthup: 3 frames written, 0 failed, [0-9.]+ s, "
                                                     "[0-9.]+ frames/s\n"))) << run.err;
    const std::string p = s.dir.path;
    EXPECT_EQ(maskTimes(run.out),
              "Color Video File: " + p + "/c_\n"
              "Depth Video File: " + p + "/d_\n"
              "Output Depth Video File: " + p + "/o_\n"
              "Start Frame: 7\n"
              "Number of Frames: 3\n"
              "Color Video Resolution: 5 x 4\n"
              "Depth Video Resolution: 5 x 4\n"
              "Number of depth level: 256\n"
              "Support Filter Size: 1\n"
              "Sigma I in Supporting Window: 10.000000\n"
              "Sigma S in Supporting Window: 2.000000\n"
              "Depth relaxation on joint histogram in Supporting Window: 3\n"
              "\n\nPer frame depth upsampling\n"
              "\nStarting 7\nProcessing - Time Elapsed: T\n"
              "\nStarting 8\nProcessing - Time Elapsed: T\n"
              "\nStarting 9\nProcessing - Time Elapsed: T\n");
    for (int32_t n = 7; n <= 9; ++n)
        EXPECT_EQ(readFileBytes(s.dir / TinySequence::framePath("o_", n, "ppm")), s.expectedFrame(n)) << n;
}

TEST(EndToEnd, UnknownDepthIsEchoedOnStandardErrorOnly)
{
    TinySequence s("e2e-unknown", 5, 4, 0, 1);
    const std::string params = s.writeParameters();
    const ToolRun classic = runTool(depthupBinary(), {params});
    const ToolRun unknown = runTool(depthupBinary(), {"--unknown-depth", "0", params});
    EXPECT_EQ(unknown.exitStatus, 0) << unknown.err;
    EXPECT_EQ(maskTimes(unknown.out), maskTimes(classic.out));
    EXPECT_EQ(unknown.err.rfind("depthup: unknown depth 0: samples of depth 0 take no part in the vote", 0), 0u)
        << unknown.err;
    for (const char *bad : {"256", "-1", "x"}) {
        const ToolRun refused = runTool(depthupBinary(), {"--unknown-depth", bad, params});
        EXPECT_EQ(refused.exitStatus, 2) << bad;
        EXPECT_NE(refused.err.find("--unknown-depth needs a depth value from 0 to 255"), std::string::npos);
    }
}

TEST(EndToEnd, NoFramesToProcess)
{
    TinySequence s("e2e-none", 2, 2, 0, 0);
    const ToolRun run = runTool(depthupBinary(), {s.writeParameters()});
    EXPECT_EQ(run.exitStatus, 0);
    const std::string banner = "Depth relaxation on joint histogram in Supporting Window: 3\n"
                               "\n\nPer frame depth upsampling\n";
    ASSERT_GE(run.out.size(), banner.size());
    EXPECT_EQ(run.out.substr(run.out.size() - banner.size()), banner);
}

TEST(EndToEnd, CommandLine)
{
    const ToolRun none = runTool(depthupBinary(), {});
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_EQ(none.out, "Not enough arguments.\n");
    EXPECT_NE(none.err.find("usage: depthup"), std::string::npos);

    const ToolRun help = runTool(depthupBinary(), {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    EXPECT_NE(help.out.find("14  depth relaxation R"), std::string::npos);

    const ToolRun version = runTool(depthupBinary(), {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("depthup ", 0), 0u);

    const ToolRun unknown = runTool(depthupBinary(), {"--frobnicate", "p.txt"});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_NE(unknown.err.find("unknown option --frobnicate"), std::string::npos);
}

TEST(EndToEnd, RefusedParametersWriteNothing)
{
    TinySequence s("e2e-refused", 4, 4, 0, 1);
    std::string text = readFileBytes(s.writeParameters());
    text.replace(text.find("\n4 "), 3, "\n0 ");  // colour width 0
    writeTextFile(s.dir / "p.txt", text);
    const ToolRun run = runTool(depthupBinary(), {s.dir / "p.txt"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("value 6 (colour width) is 0"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Per frame"), std::string::npos);
    EXPECT_FALSE(fileExists(s.dir / "o_0000.ppm"));
}

TEST(EndToEnd, ABadFrameIsSkippedAndTheRunGoesOn)
{
    TinySequence s("e2e-missing", 3, 3, 7, 3);
    std::remove((s.dir / "d_0008.png").c_str());
    const ToolRun run = runTool(depthupBinary(), {s.writeParameters()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("d_0008.png: No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("depthup: 2 frames written, 1 failed, "), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\nStarting 8\n\nStarting 9\n"), std::string::npos) << run.out;
    EXPECT_EQ(readFileBytes(s.dir / "o_0007.ppm"), s.expectedFrame(7));
    EXPECT_FALSE(fileExists(s.dir / "o_0008.ppm"));
    EXPECT_EQ(readFileBytes(s.dir / "o_0009.ppm"), s.expectedFrame(9));
}

TEST(EndToEnd, UnwritableOutputIsReportedAndTheRunGoesOn)
{
    TinySequence s("e2e-unwritable", 2, 2, 0, 2);
    const ToolRun run = runTool(depthupBinary(), {s.writeParameters("missing-dir/o_")});
    EXPECT_EQ(run.exitStatus, 1);
    const std::string name = s.dir / "missing-dir/o_0000.ppm";
    EXPECT_NE(run.out.find("Processing - Time Elapsed: "), std::string::npos);
    EXPECT_NE(run.out.find("(ppmWriteFileRGB) Can't open file named '" + name + "' for writing\n\nStarting 1\n"),
              std::string::npos) << run.out;
}

} // namespace

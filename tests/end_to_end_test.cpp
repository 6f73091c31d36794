// The built tool on tiny sequences: standard output, exit status and files.
#include <gtest/gtest.h>

#include <regex>

#include <opencv2/imgcodecs.hpp>

#include "support/paths.h"
#include "support/test_files.h"
#include "support/tiny_sequence.h"

namespace {

// Masks the run time so that outputs can be compared. The pattern asks for exactly three decimals
// and a newline: a time printed any other way stays in the text and fails the comparison.
std::string maskTimes(const std::string &out)
{
    return std::regex_replace(out, std::regex("Time Elapsed: [0-9]+\\.[0-9]{3}\n"), "Time Elapsed: T\n");
}

// Width 5, height 4, start 7 and count 3 all differ, so swapping any two of them shows in the
// echoed lines.
TEST(EndToEnd, GoodRunPrintsTheClassicLinesAndWritesEveryFrame)
{
    TinySequence s("e2e-good", 5, 4, 7, 3);
    const ToolRun run = runTool(depthupBinary(), {s.writeParameters()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // regex_match has to cover the whole of standard error, so a stray line before or after the
    // summary fails the test. Only the timing figures are left open.
    EXPECT_TRUE(std::regex_match(run.err, std::regex("depthup: 3 frames written, 0 failed, [0-9.]+ s, "
                                                     "[0-9.]+ frames/s\n")))
        << run.err;
    const std::string p = s.dir.path;
    EXPECT_EQ(maskTimes(run.out), "Color Video File: " + p
                                      + "/c_\n"
                                        "Depth Video File: "
                                      + p
                                      + "/d_\n"
                                        "Output Depth Video File: "
                                      + p
                                      + "/o_\n"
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

// Runs the same parameters with and without the option: standard output must be the same once the
// times are masked, because the echo belongs to standard error.
TEST(EndToEnd, UnknownDepthIsEchoedOnStandardErrorOnly)
{
    TinySequence s("e2e-unknown", 5, 4, 0, 1);
    const std::string params = s.writeParameters();
    const ToolRun classic = runTool(depthupBinary(), {params});
    const ToolRun unknown = runTool(depthupBinary(), {"--unknown-depth", "0", params});
    EXPECT_EQ(unknown.exitStatus, 0) << unknown.err;
    EXPECT_EQ(maskTimes(unknown.out), maskTimes(classic.out));
    // rfind with start position 0 can match at index 0 only, which makes it a prefix test: the
    // echo must come before anything else on standard error.
    EXPECT_EQ(unknown.err.rfind("depthup: unknown depth 0: samples of depth 0 take no part in the vote", 0), 0u)
        << unknown.err;
    for (const char *bad : {"65536", "-1", "x"}) {
        const ToolRun refused = runTool(depthupBinary(), {"--unknown-depth", bad, params});
        EXPECT_EQ(refused.exitStatus, 2) << bad;
        EXPECT_NE(refused.err.find("--unknown-depth needs a depth value from 0 to 65535"), std::string::npos);
    }
    // Above 255 only with 16-bit depth frames.
    const ToolRun wide = runTool(depthupBinary(), {"--unknown-depth", "256", params});
    EXPECT_EQ(wide.exitStatus, 2);
    EXPECT_EQ(wide.err, "depthup: error: --unknown-depth 256 is above 255, the largest 8-bit depth; only 16-bit "
                        "depth frames take values up to 65535\n");
}

TEST(EndToEnd, NoFramesToProcess)
{
    TinySequence s("e2e-none", 2, 2, 0, 0);
    const ToolRun run = runTool(depthupBinary(), {s.writeParameters()});
    EXPECT_EQ(run.exitStatus, 0);
    const std::string banner = "Depth relaxation on joint histogram in Supporting Window: 3\n"
                               "\n\nPer frame depth upsampling\n";
    // ASSERT rather than EXPECT, because the subtraction below is unsigned: with a shorter output
    // it would wrap and substr would throw instead of giving a readable failure.
    ASSERT_GE(run.out.size(), banner.size());
    EXPECT_EQ(run.out.substr(run.out.size() - banner.size()), banner);
}

// Without arguments the short message goes to standard output and the usage to standard error,
// with status 2; help that was asked for goes to standard output with status 0.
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
    EXPECT_NE(help.out.find("  -j, --threads N"), std::string::npos) << help.out;

    TinySequence s("e2e-options", 3, 2, 0, 1);
    const std::string params = s.writeParameters();
    // err may be found anywhere in standard error, so a good run can be named by the start of a
    // summary whose timing varies. args needs at least one entry, since the failure messages print
    // args[0].
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // A value may be the next argument, follow an equals sign or, as in -j2, be attached, and
    // options may come after the parameter file. A trailing newline pins the end of a message: for
    // a bare --threads it rules out the "not ..." tail that --threads=-1 gets.
    const std::vector<Case> cases = {
        {{"--threads=2", params}, 0, "depthup: 1 frame written, 0 failed"},
        {{"--threads", "2", params}, 0, "depthup: 1 frame written"},
        {{"-j", "3", params}, 0, "depthup: 1 frame written"},
        {{"-j2", params}, 0, "depthup: 1 frame written"},
        {{"--unknown-depth=0", params}, 0, "depthup: unknown depth 0"},
        {{params, "-j", "1"}, 0, "depthup: 1 frame written"},
        {{"--threads=0", params}, 0, "depthup: 1 frame written"},
        {{"--threads=-1", params}, 2, "depthup: error: --threads needs a whole number from 0, not -1\n"},
        {{"--threads"}, 2, "depthup: error: --threads needs a whole number from 0\n"},
        {{"-j", "x", params}, 2, "depthup: error: -j needs a whole number from 0, not x\n"},
        {{"--unknown-depth=65536", params}, 2, "--unknown-depth needs a depth value from 0 to 65535, not 65536"},
        {{"--depth-bits", "12", params}, 2, "depthup: error: --depth-bits needs 8 or 16, not 12\n"},
        {{"--output-format", "tiff", params}, 2, "depthup: error: --output-format needs ppm, pgm or png, not tiff\n"},
        {{"--snap-thresholds", "32,4", params},
         2,
         "depthup: error: --snap-thresholds needs three whole numbers EDGE,FLAT,NEAR from 0, not 32,4\n"},
        {{"--snap-thresholds=8192,1024,1024", params}, 0, "depthup: 1 frame written"},
        {{"--frobnicate", params}, 2, "depthup: error: unknown option --frobnicate (see depthup --help)\n"},
        {{"--thread=4", params},
         2,
         "depthup: error: unknown option --thread; did you mean --threads? (see depthup --help)\n"},
        {{"--unknown", "0", params}, 2, "unknown option --unknown; did you mean --unknown-depth?"},
        {{"-threads", "4", params}, 2, "unknown option -threads; did you mean --threads?"},
        {{"-x", params}, 2, "depthup: error: unknown option -x (see depthup --help)\n"},
        {{"--help=1", params}, 2, "depthup: error: --help takes no value\n"},
    };
    for (const Case &k : cases) {
        const ToolRun run = runTool(depthupBinary(), k.args);
        EXPECT_EQ(run.exitStatus, k.status) << k.args[0] << "\n" << run.err;
        EXPECT_NE(run.err.find(k.err), std::string::npos) << k.args[0] << "\n" << run.err;
    }
}

// --first and --count stand for values 4 and 5; --check stops before the frames.
TEST(EndToEnd, FirstCountAndCheck)
{
    TinySequence s("e2e-first-count", 3, 2, 5, 4);
    const std::string params = s.writeParameters();
    const ToolRun check = runTool(depthupBinary(), {"--check", "--first=6", "--count=3", params});
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_NE(check.out.find("Start Frame: 6\nNumber of Frames: 3\n"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("Per frame"), std::string::npos);
    EXPECT_EQ(check.err, "");
    // Has to be looked at before the next run, which writes this same file.
    EXPECT_FALSE(fileExists(s.dir / "o_0006.ppm"));

    const ToolRun range = runTool(depthupBinary(), {"--first", "6", "--count", "2", params});
    EXPECT_EQ(range.exitStatus, 0) << range.err;
    for (int32_t n = 5; n <= 8; ++n)
        EXPECT_EQ(fileExists(s.dir / TinySequence::framePath("o_", n, "ppm")), n == 6 || n == 7) << n;
    EXPECT_NE(runTool(depthupBinary(), {"--count=-1", params})
                  .err.find("depthup: error: --count needs a number of frames from 0, not -1"),
              std::string::npos);
    // --check still tests the output directory, so a prefix into a missing one is refused with 2
    // although no frame would be written.
    const ToolRun refused = runTool(depthupBinary(), {"--check", s.writeParameters("absent/o_")});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("cannot write the output frames in"), std::string::npos) << refused.err;
}

// A depth the histogram has no bin for is said once, at the first frame
// holding one; a sample of the unknown depth takes no part, so it is not.
TEST(EndToEnd, DepthLevelsWarningComesOnce)
{
    TinySequence s("e2e-levels", 3, 2, 0, 4);  // frame n holds depth 40 + n
    std::string text = readFileBytes(s.writeParameters());
    // Lowers the depth levels from 256 to 42, which leaves bins for depths 0 to 41. Frames 0 and 1
    // hold 40 and 41 and fit, frame 2 holds 42 and warns, frame 3 holds 43 and must stay silent.
    // Without a line starting with 256, find gives npos and replace throws.
    text.replace(text.find("\n256 "), 5, "\n42 ");
    writeTextFile(s.dir / "p.txt", text);
    const ToolRun run = runTool(depthupBinary(), {s.dir / "p.txt"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string warning = "depthup: warning: frame 2: depth sample 42 is at or above the 42 depth levels";
    EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("depthup: warning:"), run.err.rfind("depthup: warning:")) << run.err;
    // With 42 as the unknown depth, frame 2 has nothing to warn about. The count of 3 leaves out
    // frame 3, whose 43 has no bin either and would warn.
    const ToolRun unknown = runTool(depthupBinary(), {"--unknown-depth", "42", "--count", "3", s.dir / "p.txt"});
    EXPECT_EQ(unknown.err.find("depthup: warning:"), std::string::npos) << unknown.err;
}

// Every tool answers -h, --help, -V and --version, whatever else is given.
TEST(EndToEnd, EveryToolHasHelpAndVersion)
{
    const std::string build = buildDirectory();
    for (const std::string tool : {"depthup", "depthup-eval", "depthup-gen", "depthup-tune", "depthup-peers"}) {
        if (tool == "depthup-peers" && !fileExists(build + "/" + tool))
            continue;  // built with the benchmarks only
        // The last set puts an unknown option before -h: the request for help has to win over the
        // error.
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--bad", "-h"}}) {
            const ToolRun help = runTool(build + "/" + tool, args);
            EXPECT_EQ(help.exitStatus, 0) << tool << " " << args[0];
            EXPECT_EQ(help.out.rfind("Usage: " + tool, 0) == 0 || help.out.rfind("usage: " + tool, 0) == 0, true)
                << tool << " " << args[0] << ": " << help.out;
            EXPECT_NE(help.out.find("  -V, --version"), std::string::npos) << tool;
        }
        for (const char *flag : {"--version", "-V"}) {
            const ToolRun version = runTool(build + "/" + tool, {flag});
            EXPECT_EQ(version.exitStatus, 0) << tool << " " << flag;
            // An exact match: name, space, version and newline, nothing else. Each tool run here
            // is held to the one DEPTHUP_VERSION the test was compiled with.
            EXPECT_EQ(version.out, tool + " " + DEPTHUP_VERSION + "\n");
        }
    }
}

TEST(EndToEnd, RefusedParametersWriteNothing)
{
    TinySequence s("e2e-refused", 4, 4, 0, 1);
    std::string text = readFileBytes(s.writeParameters());
    // Both pictures are 4 x 4, and find stops at the first line starting with 4, the colour width.
    // The start frame 0 and the count 1 come earlier but cannot match.
    text.replace(text.find("\n4 "), 3, "\n0 ");  // colour width 0
    writeTextFile(s.dir / "p.txt", text);
    const ToolRun run = runTool(depthupBinary(), {s.dir / "p.txt"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("value 6 (colour width) is 0"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Per frame"), std::string::npos);
    EXPECT_FALSE(fileExists(s.dir / "o_0000.ppm"));
}

// Status 1 stands for a run that went through but had a failed frame, against 2 for one refused at
// the start.
TEST(EndToEnd, ABadFrameIsSkippedAndTheRunGoesOn)
{
    TinySequence s("e2e-missing", 3, 3, 7, 3);
    // Takes away the depth picture of the middle frame: 7 then shows that earlier output is kept,
    // 9 that the failure does not disturb what follows.
    std::remove((s.dir / "d_0008.png").c_str());
    const ToolRun run = runTool(depthupBinary(), {s.writeParameters()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("d_0008.png: No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("depthup: 2 frames written, 1 failed, "), std::string::npos) << run.err;
    // The failed frame prints its Starting line but no Processing line, so the next Starting line
    // follows directly.
    EXPECT_NE(run.out.find("\nStarting 8\n\nStarting 9\n"), std::string::npos) << run.out;
    EXPECT_EQ(readFileBytes(s.dir / "o_0007.ppm"), s.expectedFrame(7));
    EXPECT_FALSE(fileExists(s.dir / "o_0008.ppm"));
    EXPECT_EQ(readFileBytes(s.dir / "o_0009.ppm"), s.expectedFrame(9));
}

// Before the first frame: an output directory that cannot take the frames
// refuses the run; with no frames to write nothing is checked.
TEST(EndToEnd, UnwritableOutputRefusesTheRunBeforeAnyFrame)
{
    TinySequence s("e2e-unwritable", 2, 2, 0, 2);
    const ToolRun run = runTool(depthupBinary(), {s.writeParameters("missing-dir/o_")});
    EXPECT_EQ(run.exitStatus, 2);
    // Compared as a whole, so nothing else may be printed, not even a summary. The slash binds
    // tighter than the plus signs, so the path is joined before the text is appended.
    EXPECT_EQ(run.err, "depthup: error: cannot write the output frames in " + s.dir / "missing-dir"
                           + ": No such file or directory\n");
    EXPECT_EQ(run.out.find("Per frame"), std::string::npos) << run.out;

    TinySequence none("e2e-unwritable-none", 2, 2, 0, 0);
    EXPECT_EQ(runTool(depthupBinary(), {none.writeParameters("missing-dir/o_")}).exitStatus, 0);
}

// Prefixes are taken relative to the working directory, not to the file.
TEST(EndToEnd, PrefixesAreRelativeToTheWorkingDirectory)
{
    TinySequence s("e2e-relative", 2, 2, 0, 1);
    // The prefixes are bare names. The numbers must agree with the sequence and with the settings
    // behind expectedFrame(): start 0, count 1, four sizes of 2, 256 levels, then 1, 10, 2 and 3
    // as the good run prints them.
    writeTextFile(s.dir / "p.txt",
                  parameterText({"c_", "d_", "o_", "0", "1", "2", "2", "2", "2", "256", "1", "10", "2", "3"}));
    // Runs in the build directory, which must hold no c_0000.png for this to work. The parameters
    // are accepted and the frame then fails to load, hence status 1 and not 2.
    const ToolRun elsewhere = runTool(depthupBinary(), {s.dir / "p.txt"}, buildDirectory());
    EXPECT_EQ(elsewhere.exitStatus, 1);
    EXPECT_NE(elsewhere.err.find("colour frame c_0000.png: No such file or directory"), std::string::npos)
        << elsewhere.err;
    const ToolRun inside = runTool(depthupBinary(), {"p.txt"}, s.dir.path);
    EXPECT_EQ(inside.exitStatus, 0) << inside.err;
    EXPECT_EQ(readFileBytes(s.dir / "o_0000.ppm"), s.expectedFrame(0));
}

}  // namespace

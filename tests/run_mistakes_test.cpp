// Mistakes a new user makes on the command line, named instead of passed
// over: a second parameter file, a prefix or count that finds no frames
// (with --check and in a run), and a thread count beyond the machine's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/frame_names.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace {

// Starts the depthup binary with mistaken arguments and holds its exit status, error text and
// output files to exact expectations. Sequence is the shared fixture: it writes three tiny colour
// and depth frames, parameters() puts a parameter file beside them, and run() starts the tool in
// that directory, so bare file names and relative prefixes resolve. Exit status 2 goes with
// arguments refused before a frame is written, 1 with a run in which frames failed. occurrences()
// counts messages, so a test can tell one report from a repeated one.
constexpr int W = 8, H = 6, frames = 3;

// Frames c_0000.png .. c_0002.png and d_ likewise in a scratch directory,
// run from it with relative prefixes.
struct Sequence {
    // Initialised before the constructor's body runs, which already writes frames into it.
    ScratchDirectory dir{"run-mistakes"};
    Sequence()
    {
        for (int n = 0; n < frames; ++n) {
            cv::imwrite(dir / frameFileName("c_", n, "png"), cv::Mat(H, W, CV_8UC3, cv::Scalar(30 * n, 90, 200)));
            cv::imwrite(dir / frameFileName("d_", n, "png"), cv::Mat(H, W, CV_8UC1, cv::Scalar(40 + n)));
        }
    }
    // Returns the bare name, which resolves because run() works in dir. Tests reuse p.txt: each
    // call puts new values in it, so the tool has to run before the next call. The order of the
    // values is the file's format: the messages expected below call the colour prefix value 1 and
    // the depth prefix value 2.
    std::string parameters(const std::string &name, const std::string &color, const std::string &depth, int first,
                           int count, const std::string &output = "o_") const
    {
        writeTextFile(dir / name, parameterText({color, depth, output, std::to_string(first), std::to_string(count),
                                                 std::to_string(W), std::to_string(H), std::to_string(W),
                                                 std::to_string(H), "256", "1", "10", "2", "3"}));
        return name;
    }
    ToolRun run(const std::vector<std::string> &arguments) const
    {
        return runTool(depthupBinary(), arguments, dir.path);
    }
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(RunMistakes, ASecondParameterFileIsRefused)
{
    Sequence s;
    // Both files name frames that exist, so the refusal can only come from there being two of
    // them.
    const std::string a = s.parameters("a.txt", "c_", "d_", 0, frames), b = s.parameters("b.txt", "c_", "d_", 0, 1);
    const ToolRun run = s.run({a, b});
    EXPECT_EQ(run.exitStatus, 2);
    // Compared whole rather than searched, so one extra line of error text fails the test.
    EXPECT_EQ(run.err, "depthup: error: one parameter file at a time, not 2: a.txt b.txt\n");
    EXPECT_EQ(run.out, "") << "neither file is read";
    EXPECT_FALSE(fileExists(s.dir / "o_0000.ppm"));
}

// --check opens the run's first and last frames and names each one missing.
TEST(RunMistakes, CheckOpensTheFirstAndLastFrames)
{
    Sequence s;
    struct Case {
        std::string color, depth;
        int first, count;
        int status;
        std::vector<std::string> messages;  // each once
    };
    // The last frame is first + count - 1. With first 0 and count 10 that is frame 9, and frames 3
    // to 8, missing as well, go unnamed because only the two ends are opened. A run of one frame
    // has a single end, so the missing e_0002.png is reported once, as the first. A count of 0 has
    // no frame to open and passes.
    const std::vector<Case> cases = {
        {"c_", "d_", 0, frames, 0, {}},
        {"c_", "d_", 1, 1, 0, {}},
        {"c_", "d_", 0, 0, 0, {}},
        {"frames/c_",
         "d_",
         0,
         frames,
         2,
         {"depthup: error: colour frame frames/c_0000.png: No such file or directory (frame 0, the first of the run)\n",
          "depthup: error: colour frame frames/c_0002.png: No such file or directory (frame 2, the last of the "
          "run)\n"}},
        {"c_",
         "d_",
         0,
         10,
         2,
         {"depthup: error: colour frame c_0009.png: No such file or directory (frame 9, the last of the run)\n",
          "depthup: error: depth frame d_0009.png: No such file or directory (frame 9, the last of the run)\n"}},
        {"c_",
         "e_",
         2,
         1,
         2,
         {"depthup: error: depth frame e_0002.png: No such file or directory (frame 2, the first of the run)\n"}},
    };
    for (const Case &k : cases) {
        const ToolRun run = s.run({"--check", s.parameters("p.txt", k.color, k.depth, k.first, k.count)});
        EXPECT_EQ(run.exitStatus, k.status) << k.color << " " << k.count << "\n" << run.err;
        for (const std::string &message : k.messages)
            EXPECT_EQ(occurrences(run.err, message), 1u) << message << run.err;
        // Counts every error line, so a report beyond the listed messages fails; for the cases
        // without messages it must be zero.
        EXPECT_EQ(occurrences(run.err, "depthup: error:"), k.messages.size()) << run.err;
        EXPECT_FALSE(fileExists(s.dir / "o_0000.ppm"));
    }
}

// Ten missing frames in a row stop the run, named once with the working
// directory; missing frames fewer than that are skipped one by one.
TEST(RunMistakes, TenMissingFramesInARowStopTheRun)
{
    Sequence s;
    // The depth frames 0 to 2 do exist, but a missing colour frame alone makes a frame count as
    // missing. Ten misses, frames 0 to 9, end the run and leave 90 of the 100 untried.
    ToolRun run = s.run({s.parameters("p.txt", "frames/c_", "d_", 0, 100)});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(occurrences(run.err, "skipped"), 10u) << run.err;
    EXPECT_EQ(occurrences(run.err, "depthup: error: the run stops: 10 frames in a row are missing, frames 0 to 9 "
                                   "(colour frames frames/c_NNNN.png, depth frames d_NNNN.png; working directory "
                                       + s.dir.path
                                       + "); check value 1 (colour frame prefix), value 2 (depth frame prefix) and "
                                         "the frame numbers\n"),
              1u)
        << run.err;
    EXPECT_NE(run.err.find("depthup: 0 frames written, 10 failed, 90 not tried (the run stopped at missing frames)"),
              std::string::npos)
        << run.err;
    // Without a parameter file the prefixes are --color and --depth.
    run = s.run({"--color", "c_", "--depth", "d_", "--output", "o_", "--count", "20"});
    EXPECT_EQ(run.exitStatus, 1);
    // Frames 0 to 2 exist, so the row of misses starts at 3 and its tenth is frame 12. The advice
    // names the options instead of parameter file values, since no file was given.
    EXPECT_NE(run.err.find("frames 3 to 12 (colour frames c_NNNN.png, depth frames d_NNNN.png; working directory "
                           + s.dir.path + "); check --color, --depth and the frame numbers\n"),
              std::string::npos)
        << run.err;

    // A count past the sequence's end: the frames there are written.
    run = s.run({s.parameters("p.txt", "c_", s.dir / "d_", 0, 50)});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("frames 3 to 12 (colour frames c_NNNN.png, depth frames " + s.dir / "d_"
                           + "NNNN.png; working directory"),
              std::string::npos)
        << run.err;
    // 3 written and 10 failed out of 50 leave 37 not tried.
    EXPECT_NE(run.err.find("depthup: 3 frames written, 10 failed, 37 not tried"), std::string::npos) << run.err;
    EXPECT_TRUE(fileExists(s.dir / "o_0002.ppm"));

    // Nine missing frames between written ones are each skipped, and the run goes on.
    for (int n : {0, 1, 2, 12}) {
        // Copies the PNG bytes of frame 0 unchanged under the new number; only the file names
        // matter here.
        writeTextFile(s.dir / frameFileName("x_", n, "png"), readFileBytes(s.dir / "c_0000.png"));
        writeTextFile(s.dir / frameFileName("z_", n, "png"), readFileBytes(s.dir / "d_0000.png"));
    }
    run = s.run({s.parameters("p.txt", "x_", "z_", 0, 13, "y_")});
    // Skipped frames still make the status 1, even though the run reached its end.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err.find("the run stops"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("depthup: 4 frames written, 9 failed, "), std::string::npos) << run.err;
    EXPECT_TRUE(fileExists(s.dir / "y_0012.ppm"));
}

// More threads than the hardware has are cut to its count with one warning;
// 0 means every hardware thread. The output is the same.
TEST(RunMistakes, ThreadsBeyondTheHardwareAreCut)
{
    Sequence s;
    const int hardware = cv::getNumberOfCPUs();
    ASSERT_GT(hardware, 0);
    // The single-threaded frames are the baseline for the comparisons below, hence their own
    // output prefix.
    ToolRun run = s.run({"--threads", "1", s.parameters("p.txt", "c_", "d_", 0, frames, "one_")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Derived from the machine's count so that it exceeds it on any hardware: with 8 threads it
    // asks for 1008.
    const std::string many = std::to_string(hardware + 1000);
    // Covers the long option, the short one and the form with an equals sign. Each has its own
    // output prefix, so no run can be compared with frames left by another.
    for (const auto &[arguments, output] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--threads", "0"}, "zero_"}, {{"-j", many}, "many_"}, {{"--threads=" + many}, "many2_"}}) {
        std::vector<std::string> all = arguments;
        all.push_back(s.parameters("p.txt", "c_", "d_", 0, frames, output));
        run = s.run(all);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::string warning = "depthup: warning: --threads " + many + " is more than the "
                                  + std::to_string(hardware) + " hardware threads; using " + std::to_string(hardware)
                                  + " (the output is the same)\n";
        EXPECT_EQ(occurrences(run.err, warning), output == "zero_" ? 0u : 1u) << run.err;
        // The line before counts the exact warning, this one the bare word, so a second,
        // differently worded warning fails too.
        EXPECT_EQ(occurrences(run.err, "warning"), output == "zero_" ? 0u : 1u) << run.err;
        for (int n = 0; n < frames; ++n)
            EXPECT_EQ(readFileBytes(s.dir / frameFileName(output.c_str(), n, "ppm")),
                      readFileBytes(s.dir / frameFileName("one_", n, "ppm")))
                << output << n;
    }
    // Zero is the lowest count accepted; a negative one is refused as a bad argument, not cut to
    // fit.
    run = s.run({"--threads", "-1", s.parameters("p.txt", "c_", "d_", 0, frames)});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("depthup: error: --threads needs a whole number from 0, not -1"), std::string::npos)
        << run.err;
}

}  // namespace

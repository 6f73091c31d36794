// The run's frame pipeline: frames decoded ahead on threads of their own,
// filtered side by side in lanes and written while later ones are filtered.
// Every frame must come out as a run of that frame alone writes it, and
// every message in the order of a run that does one frame after the other,
// failures included.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "io/frame_names.h"
#include "run/lane_plan.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// The number is padded with zeros to four digits, so prefix "out_", frame 4 and extension "ppm"
// give out_0004.ppm inside the scratch directory. The name without its directory must fit in 63
// characters, or snprintf cuts it.
std::string framePath(const ScratchDirectory &dir, const char *prefix, int32_t n, const char *extension)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%.4d.%s", prefix, n, extension);
    return dir / name;
}

// The parameter file with another output prefix (its third line).
std::string withOutputPrefix(const std::string &parameters, const std::string &prefix)
{
    // The third line starts just after the second newline, and its prefix runs to the first space
    // or tab. What follows the prefix on that line and all later lines are kept as they are, so
    // the parameters need two newlines and a blank after the prefix.
    const size_t first = parameters.find('\n'), second = parameters.find('\n', first + 1);
    const size_t end = parameters.find_first_of(" \t", second + 1);
    return parameters.substr(0, second + 1) + prefix + parameters.substr(end);
}

// First writes each frame by a one-thread run of its own, then spoils two frames and runs the
// whole sequence with one and with three threads. Files are compared with those of the single
// runs, standard output with a text built here frame by frame, and standard error by the order of
// its failure messages.
TEST(FramePipeline, EachFrameAsARunOfItsOwnWithMessagesInTurn)
{
    ScratchDirectory dir("frame-pipeline");
    const int32_t frames = 10;
    const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                {"--width", "96", "--height", "64", "--scale", "4", "--frames", std::to_string(frames),
                                 "--out", dir.path, "--params", dir / "p.txt"});
    ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    const std::string parameters = readFileBytes(dir / "p.txt");
    // Same inputs and settings under another output prefix, so the reference frames lie beside the
    // outputs of the full runs and neither overwrites the other.
    writeTextFile(dir / "alone.txt", withOutputPrefix(parameters, dir / "alone_"));
    // This has to come before the frames are spoiled below, since frame 6 still needs its depth
    // file here.
    for (int32_t n = 0; n < frames; ++n) {
        const ToolRun alone = runTool(
            depthupBinary(), {"--threads", "1", "--first", std::to_string(n), "--count", "1", dir / "alone.txt"});
        ASSERT_EQ(alone.exitStatus, 0) << alone.err;
    }

    // Frame 4 cannot be written (its name is a directory), frame 6 cannot be read.
    fs::create_directory(framePath(dir, "out_", 4, "ppm"));
    fs::rename(framePath(dir, "depth_", 6, "png"), dir / "away.png");
    for (const char *threads : {"1", "3"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const ToolRun run = runTool(depthupBinary(), {"--threads", threads, dir / "p.txt"});
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        for (int32_t n = 0; n < frames; ++n) {
            if (n != 4 && n != 6) {
                EXPECT_EQ(readFileBytes(framePath(dir, "out_", n, "ppm")),
                          readFileBytes(framePath(dir, "alone_", n, "ppm")))
                    << n;
            }
        }
        EXPECT_FALSE(fileExists(framePath(dir, "out_", 6, "ppm")));
        // Only a time with exactly three decimals is replaced; one printed in another form stays
        // in the text and fails the comparison below.
        const std::string out = std::regex_replace(run.out, std::regex("Time Elapsed: [0-9]+\\.[0-9]{3}\n"),
                                                   "Time Elapsed: T\n");
        // Frame 6 is started but never processed, as its depth cannot be read. Frame 4 is
        // processed and fails only at writing, so its error line comes after its time.
        std::string frameLines;
        for (int32_t n = 0; n < frames; ++n) {
            frameLines += "\nStarting " + std::to_string(n) + "\n";
            if (n != 6)
                frameLines += "Processing - Time Elapsed: T\n";
            if (n == 4)
                frameLines += "(ppmWriteFileRGB) Can't open file named '" + framePath(dir, "out_", 4, "ppm")
                            + "' for writing\n";
        }
        // Whatever is printed before the first frame is left out, but the comparison runs to the
        // end of the output, so nothing may follow the last frame's lines.
        EXPECT_EQ(out.substr(out.find("\nStarting 0\n")), frameLines);
        const size_t cannotCreate = run.err.find("cannot create " + framePath(dir, "out_", 4, "ppm"));
        const size_t unread = run.err.find(framePath(dir, "depth_", 6, "png") + ": No such file or directory");
        const size_t skipped = run.err.find("depthup: error: frame 6 skipped\n");
        // Frame 4's failure must be reported before frame 6's, although frame 6 may fail at
        // reading while frame 4 is still being filtered. If the first message is absent, find
        // gives npos, the largest value, and this check fails.
        EXPECT_LT(cannotCreate, unread) << run.err;
        EXPECT_LT(unread, skipped) << run.err;
        EXPECT_NE(run.err.find("depthup: 8 frames written, 2 failed"), std::string::npos) << run.err;
    }
}

// Every file a run left in its directory, by name.
std::map<std::string, std::string> filesIn(const std::string &directory)
{
    // Directories are passed over, among them the one standing in for an unwritable output. The
    // map sorts by name, so two runs compare equal whatever order the directory is listed in.
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(directory))
        if (entry.is_regular_file())
            files[entry.path().filename()] = readFileBytes(entry.path());
    return files;
}

// A run's messages without its times.
std::string withoutTimes(const std::string &text)
{
    const std::string lines = std::regex_replace(text, std::regex("Time Elapsed: [0-9.]+"), "Time Elapsed: T");
    // The summary's seconds and frame rate differ from run to run; the counts of frames before
    // them stay and are compared.
    return std::regex_replace(lines, std::regex(", [0-9.]+ s, [0-9.]+ frames/s"), ", S");
}

// Frames filtered side by side in several lanes give the run of one lane:
// the same files, the same messages in the same order, the same status, with
// failures at the frames where one lane or another holds later frames.
TEST(FramePipeline, SeveralLanesMakeTheRunOfOne)
{
    constexpr int32_t W = 96, H = 64, frames = 12;
    // Guards the test itself: if two threads at this frame size were given a single lane, the
    // comparisons below would set one lane against one lane and prove nothing.
    ASSERT_EQ(planLanes({2, W * H, true}).lanes, 2);
    ASSERT_EQ(planLanes({2, W * H, false}).lanes, 1) << "with --temporal each frame needs the one before";
    ScratchDirectory dir("frame-lanes");
    for (const char *format : {"png", "y4m"}) {
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                    {"--width", std::to_string(W), "--height", std::to_string(H), "--scale", "4",
                                     "--frames", std::to_string(frames), "--format", format, "--out", dir.path});
        ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    }
    // Depth prefixes: gap_ lacks frame 6, hole_ frames 1 to 10; in lev_
    // frames 5 and 8 hold a sample above 128 levels; short.y4m ends after 5.
    for (int32_t n = 0; n < frames; ++n) {
        const std::string depth = readFileBytes(dir / frameFileName("depth_", n, "png"));
        if (n != 6)
            writeTextFile(dir / frameFileName("gap_", n, "png"), depth);
        if (n < 1 || n > 10)
            writeTextFile(dir / frameFileName("hole_", n, "png"), depth);
        cv::Mat halved = cv::imread(dir / frameFileName("depth_", n, "png"), cv::IMREAD_GRAYSCALE) / 2;
        // Set after the halving, so the sample stays at 200. Two frames have it, which lets the
        // lanes meet it out of turn while the message must still name frame 5.
        if (n == 5 || n == 8)
            halved.at<uint8_t>(0, 0) = 200;
        cv::imwrite(dir / frameFileName("lev_", n, "png"), halved);
    }
    const std::string depthStream = readFileBytes(dir / "depth.y4m");
    // Six bytes for the "FRAME\n" line, then a 4:2:0 picture: 24 * 16 = 384 luma bytes and half as
    // many for chroma, 576, so 582 in all.
    const size_t frameBytes = 6 + (W / 4) * (H / 4) * 3 / 2;
    // Keeps the header line and five whole frames, 0 to 4. The cut falls on a frame boundary, so
    // the stream ends early without a broken frame.
    writeTextFile(dir / "short.y4m", depthStream.substr(0, depthStream.find('\n') + 1 + 5 * frameBytes));

    const std::string count = std::to_string(frames);
    struct Case {
        const char *what;
        std::vector<std::string> arguments;
        int status;
        std::string message;               // one the case must give
        const char *unwritable = nullptr;  // an output name made a directory
        const char *input = nullptr;       // standard input's file (a pipe's stream)
    };
    // Inputs have full paths while outputs are relative to the run's own directory, so messages
    // naming an output read the same for both thread counts. In the hole_ case frame 0 is written,
    // frames 1 to 10 fail and frame 11 is not tried, which accounts for all 12.
    const std::vector<Case> cases = {
        {"numbered outputs skip a frame not read and one not written",
         {"--color", dir / "color_", "--depth", dir / "gap_", "--output", "o_", "--count", count, "--confidence", "c_"},
         1,
         "depthup: error: frame 6 skipped",
         "o_0004.ppm"},
        {"a stream output ends at the first frame that fails",
         {"--color", dir / "color_", "--depth", dir / "gap_", "--output", "o.y4m", "--count", count, "--confidence",
          "c.y4m"},
         1,
         "depthup: error: frame 6 failed, and a stream cannot skip a frame"},
        // Without confidence maps a lane takes its next frame before the
        // one it finished is written.
        {"without confidence maps, numbered outputs skip a frame not read and one not written",
         {"--color", dir / "color_", "--depth", dir / "gap_", "--output", "o_", "--count", count},
         1,
         "depthup: error: frame 6 skipped",
         "o_0004.ppm"},
        {"without confidence maps, a stream output ends at the first frame that fails",
         {"--color", dir / "color_", "--depth", dir / "gap_", "--output", "o.y4m", "--count", count},
         1,
         "depthup: error: frame 6 failed, and a stream cannot skip a frame"},
        {"a warning once, at the first frame with one",
         {"--color", dir / "color_", "--depth", dir / "lev_", "--output", "o_", "--count", count, "--levels", "128",
          "--output-format", "png"},
         0,
         "frame 5: depth sample 200 is at or above the 128 depth levels"},
        {"ten missing frames in a row stop the run",
         {"--color", dir / "color_", "--depth", dir / "hole_", "--output", "o_", "--count", count, "--output-format",
          "pgm"},
         1,
         "depthup: 1 frame written, 10 failed, 1 not tried"},
        {"a stream that ends early ends the run",
         {"--color", dir / "color.y4m", "--depth", "-", "--output", "o.y4m", "--count", count},
         1,
         "depthup: error: depth stream - ends after 5 frames, before frame 5 of the run: the run ends there",
         nullptr,
         "short.y4m"},
        {"a run to the streams' end",
         {"--color", dir / "color.y4m", "--depth", "-", "--output", "o_", "--confidence", "c_"},
         0,
         "and the colour input goes on: the run ends with the frames before frame 5",
         nullptr,
         "short.y4m"},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case &k = cases[c];
        SCOPED_TRACE(k.what);
        ToolRun oneLane;
        std::map<std::string, std::string> oneLaneFiles;
        // One thread must come first: its messages and files are the reference for the run with
        // two.
        for (const char *threads : {"1", "2"}) {
            SCOPED_TRACE(std::string("threads ") + threads);
            // A fresh directory for each case and thread count, so filesIn sees only what this one
            // run left.
            const std::string cwd = dir / ("run" + std::to_string(c) + "-" + threads);
            fs::create_directory(cwd);
            if (k.unwritable)
                fs::create_directory(cwd + "/" + k.unwritable);
            std::vector<std::string> arguments = {"--threads", threads};
            arguments.insert(arguments.end(), k.arguments.begin(), k.arguments.end());
            if (k.input) {
                // Bash takes the tool's path as $0 and the remaining arguments as $@. The exec
                // puts the tool in the shell's place, so the exit status is the tool's own.
                arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" < " + dir / k.input, depthupBinary()});
            }
            ToolRun run = runTool(k.input ? "/bin/bash" : depthupBinary(), arguments, cwd);
            run.out = withoutTimes(run.out);
            run.err = withoutTimes(run.err);
            EXPECT_EQ(run.exitStatus, k.status) << run.err;
            EXPECT_NE(run.err.find(k.message), std::string::npos) << run.err;
            // Made a std::string because comparing two char pointers would compare addresses, not
            // text.
            if (threads == std::string("1")) {
                oneLane = run;
                oneLaneFiles = filesIn(cwd);
                continue;
            }
            EXPECT_EQ(run.out, oneLane.out);
            EXPECT_EQ(run.err, oneLane.err);
            // A plain true or false check, so a failure does not print the bytes of whole image
            // files.
            EXPECT_TRUE(filesIn(cwd) == oneLaneFiles);
        }
    }
}

}  // namespace

// The run's frame pipeline: frames decoded ahead on threads of their own and
// written while the next is filtered. Every frame must come out as a run of
// that frame alone writes it, and every message in the order of a run that
// does one frame after the other, failures included.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/paths.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

std::string framePath(const ScratchDirectory &dir, const char *prefix, int32_t n, const char *extension)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%.4d.%s", prefix, n, extension);
    return dir / name;
}

// The parameter file with another output prefix (its third line).
std::string withOutputPrefix(const std::string &parameters, const std::string &prefix)
{
    const size_t first = parameters.find('\n'), second = parameters.find('\n', first + 1);
    const size_t end = parameters.find_first_of(" \t", second + 1);
    return parameters.substr(0, second + 1) + prefix + parameters.substr(end);
}

TEST(FramePipeline, EachFrameAsARunOfItsOwnWithMessagesInTurn)
{
    ScratchDirectory dir("frame-pipeline");
    const int32_t frames = 10;
    const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                {"--width", "96", "--height", "64", "--scale", "4", "--frames", std::to_string(frames),
                                 "--out", dir.path, "--params", dir / "p.txt"});
    ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    const std::string parameters = readFileBytes(dir / "p.txt");
    writeTextFile(dir / "alone.txt", withOutputPrefix(parameters, dir / "alone_"));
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
        const std::string out = std::regex_replace(run.out, std::regex("Time Elapsed: [0-9]+\\.[0-9]{3}\n"),
                                                   "Time Elapsed: T\n");
        std::string frameLines;
        for (int32_t n = 0; n < frames; ++n) {
            frameLines += "\nStarting " + std::to_string(n) + "\n";
            if (n != 6)
                frameLines += "Processing - Time Elapsed: T\n";
            if (n == 4)
                frameLines += "(ppmWriteFileRGB) Can't open file named '" + framePath(dir, "out_", 4, "ppm")
                            + "' for writing\n";
        }
        EXPECT_EQ(out.substr(out.find("\nStarting 0\n")), frameLines);
        const size_t cannotCreate = run.err.find("cannot create " + framePath(dir, "out_", 4, "ppm"));
        const size_t unread = run.err.find(framePath(dir, "depth_", 6, "png") + ": No such file or directory");
        const size_t skipped = run.err.find("depthup: error: frame 6 skipped\n");
        EXPECT_LT(cannotCreate, unread) << run.err;
        EXPECT_LT(unread, skipped) << run.err;
        EXPECT_NE(run.err.find("depthup: 8 frames written, 2 failed"), std::string::npos) << run.err;
    }
}

}  // namespace

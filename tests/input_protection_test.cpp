// An output that names one of the run's inputs is refused before any frame,
// by every route a name can take to it, and the input is left as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "io/frame_names.h"
#include "run/input_protection.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 16, H = 12, frames = 3;

// Numbered PNG frames c_, d_ and streams color.y4m, depth.y4m, depth.yuv of
// one small sequence (factor 1), in a scratch directory used as the working
// directory of the runs.
struct Inputs {
    ScratchDirectory dir{"input-protection"};
    Inputs()
    {
        std::string y4mColor = "YUV4MPEG2 W16 H12 F25:1 C420jpeg\n", y4mDepth = y4mColor, yuvDepth;
        for (int n = 0; n < frames; ++n) {
            cv::imwrite(dir / frameFileName("c_", n, "png"), cv::Mat(H, W, CV_8UC3, cv::Scalar(20 * n, 90, 200)));
            cv::imwrite(dir / frameFileName("d_", n, "png"), cv::Mat(H, W, CV_8UC1, cv::Scalar(40 + n)));
            cv::imwrite(dir / frameFileName("dp_", n, "pgm"), cv::Mat(H, W, CV_8UC1, cv::Scalar(40 + n)));
            const std::string frame = std::string(W * H, char(60 + n)) + std::string(W * H / 2, char(128));
            y4mColor += "FRAME\n" + frame;
            y4mDepth += "FRAME\n" + frame;
            yuvDepth += frame;
        }
        writeTextFile(dir / "color.y4m", y4mColor);
        writeTextFile(dir / "depth.y4m", y4mDepth);
        writeTextFile(dir / "depth.yuv", yuvDepth);
        fs::create_directory(dir / "out");
        fs::create_directory_symlink(".", dir / "here");
        fs::create_symlink("color.y4m", dir / "link.y4m");
    }

    ToolRun run(const std::string &color, const std::string &depth, const std::string &output,
                const std::vector<std::string> &options = {}, int first = 0, int count = frames) const
    {
        writeTextFile(dir / "p.txt", parameterText({color, depth, output, std::to_string(first), std::to_string(count),
                                                    std::to_string(W), std::to_string(H), std::to_string(W),
                                                    std::to_string(H), "256", "1", "10", "2", "3"}));
        std::vector<std::string> arguments = options;
        arguments.push_back("p.txt");
        return runTool(depthupBinary(), arguments, dir.path);
    }

    // Every input file's bytes, to show that a refused run touched none.
    std::vector<std::string> snapshot() const
    {
        std::vector<std::string> bytes;
        for (const char *name :
             {"color.y4m", "depth.y4m", "depth.yuv", "c_0000.png", "c_0002.png", "d_0001.png", "dp_0002.pgm"})
            bytes.push_back(readFileBytes(dir / name));
        return bytes;
    }
};

TEST(InputProtection, AnOutputNamingAnInputIsRefusedBeforeAnyFrame)
{
    Inputs in;
    const std::vector<std::string> before = in.snapshot();
    struct Case {
        std::string color, depth, output;
        std::vector<std::string> options;
        std::string message;
        int count = frames;
    };
    const std::string png = "--output-format=png", pgm = "--output-format=pgm";
    const std::vector<Case> cases = {
        {"color.y4m", "d_", "color.y4m", {}, "output stream color.y4m would overwrite colour stream color.y4m"},
        {"color.y4m", "d_", "./color.y4m", {}, "output stream ./color.y4m would overwrite colour stream color.y4m"},
        {"./color.y4m", "d_", "color.y4m", {}, "output stream color.y4m would overwrite colour stream ./color.y4m"},
        {"c_", "depth.yuv", "depth.yuv", {}, "output stream depth.yuv would overwrite depth stream depth.yuv"},
        {"c_",
         "depth.y4m",
         "out/../depth.y4m",
         {},
         "output stream out/../depth.y4m would overwrite depth stream depth.y4m"},
        {"c_", "d_", "c_", {png}, "output frame c_0000.png would overwrite colour frame c_0000.png"},
        {"c_", "d_", "./d_", {png}, "output frame ./d_0000.png would overwrite depth frame d_0000.png"},
        // Through a directory's symlink, a file's symlink, and a symlink named as the output.
        {"c_", "d_", "here/c_", {png}, "output frame here/c_0000.png would overwrite colour frame c_0000.png"},
        {"link.y4m", "d_", "color.y4m", {}, "output stream color.y4m would overwrite colour stream link.y4m"},
        {"color.y4m", "d_", "link.y4m", {}, "output stream link.y4m would overwrite colour stream color.y4m"},
        // A frame name of another number: c_10000.png would be written at frame 0 and read at frame 10000.
        {"c_", "d_", "c_1", {png}, "output frame c_10000.png would overwrite colour frame c_10000.png", 10001},
        // With no frame to write a stream output is still written.
        {"color.y4m", "d_", "color.y4m", {}, "output stream color.y4m would overwrite colour stream", 0},
        {"color.y4m", "d_", "color.y4m", {"--check"}, "output stream color.y4m would overwrite colour stream"},
    };
    for (const Case &k : cases) {
        const ToolRun run = in.run(k.color, k.depth, k.output, k.options, 0, k.count);
        EXPECT_EQ(run.exitStatus, 2) << k.message << "\n" << run.err;
        EXPECT_NE(run.err.find("depthup: error: " + k.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Starting"), std::string::npos) << k.message;
    }
    EXPECT_EQ(in.snapshot(), before);
    for (const auto &entry : fs::directory_iterator(in.dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// The confidence maps and the parameter file of --write-params are outputs
// too: neither may land on an input, on the depth output or on each other,
// and a refused run writes no parameter file.
TEST(InputProtection, ConfidenceMapsAndWrittenParametersNamingAFileOfTheRunAreRefused)
{
    Inputs in;
    const std::vector<std::string> before = in.snapshot();
    const std::vector<std::string> pngFrames = {"--color", "c_", "--depth", "d_"};
    const std::vector<std::string> pgmFrames = {"--color", "c_", "--depth", "dp_"};
    const std::vector<std::string> streams = {"--color", "color.y4m", "--depth", "depth.y4m"};
    const auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The command line without a parameter file takes the same checks.
        {with(pngFrames, {"--output", "./c_", "--output-format", "png"}),
         "output frame ./c_0000.png would overwrite colour frame c_0000.png, an input of the run: choose another "
         "--output or --output-format"},
        {with(streams, {"--output", "here/depth.y4m"}),
         "output stream here/depth.y4m would overwrite depth stream depth.y4m, an input of the run: choose another "
         "--output\n"},
        {with(pgmFrames, {"--output", "out/o_", "--confidence", "./dp_"}),
         "confidence frame ./dp_0000.pgm would overwrite depth frame dp_0000.pgm, an input of the run: choose "
         "another --confidence prefix"},
        {with(streams, {"--output", "out/o_", "--confidence", "link.y4m"}),
         "confidence stream link.y4m would overwrite colour stream color.y4m"},
        {with(pngFrames, {"--output", "out/o.y4m", "--confidence", "./out/o.y4m"}),
         "--confidence ./out/o.y4m names the depth output's own files"},
        {with(pngFrames, {"--output", "out/o_", "--output-format", "pgm", "--confidence", "here/out/o_"}),
         "--confidence here/out/o_ names the depth output's own files"},
        {with(pngFrames, {"--output", "out/o_", "--write-params", "c_0002.png"}),
         "--write-params c_0002.png names c_0002.png, a frame of the run"},
        {with(pgmFrames, {"--output", "out/o_", "--write-params", "here/dp_0001.pgm"}),
         "--write-params here/dp_0001.pgm names dp_0001.pgm, a frame of the run"},
        {with(pngFrames, {"--output", "out/o_", "--write-params", "out/o_0001.ppm"}),
         "--write-params out/o_0001.ppm names out/o_0001.ppm, a frame of the run"},
        {with(pngFrames, {"--output", "out/o_", "--confidence", "out/k_", "--write-params", "./out/k_0000.pgm"}),
         "--write-params ./out/k_0000.pgm names out/k_0000.pgm, a frame of the run"},
        {with(streams, {"--output", "out/o.y4m", "--write-params", "./link.y4m"}),
         "--write-params ./link.y4m names color.y4m, a stream of the run"},
        // Standard output takes one of them at a time.
        {with(streams, {"--output", "-", "--confidence", "-"}), "--confidence - names the depth output's own files"},
        {with(streams, {"--output", "-", "--write-params", "-"}), "--write-params - names -, a stream of the run"},
        {with(streams, {"--output", "-", "--write-params", "/dev/stdout"}),
         "--write-params /dev/stdout names -, a stream of the run"},
        // Refused for the outputs: the parameter file is not written either.
        {with(pngFrames, {"--output", "c_", "--output-format", "png", "--write-params", "out/run.params"}),
         "output frame c_0000.png would overwrite colour frame c_0000.png"},
    };
    for (const Case &k : cases) {
        const ToolRun run = runTool(depthupBinary(), k.arguments, in.dir.path);
        EXPECT_EQ(run.exitStatus, 2) << k.message << "\n" << run.err;
        EXPECT_NE(run.err.find("depthup: error: " + k.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(in.snapshot(), before);
    EXPECT_FALSE(fs::exists(in.dir / "out/run.params"));
    EXPECT_TRUE(fs::is_empty(in.dir / "out"));
    // Standard output carrying the maps or the parameter file carries nothing else.
    ToolRun run = runTool(depthupBinary(), with(streams, {"--output", "out/o.y4m", "--confidence", "-"}), in.dir.path);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.rfind("YUV4MPEG2 ", 0), 0u) << run.out.substr(0, 80);
    run = runTool(depthupBinary(), with(streams, {"--output", "out/o.y4m", "--write-params", "-"}), in.dir.path);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.rfind("color.y4m \tcolour frame prefix\n", 0), 0u) << run.out.substr(0, 80);
    fs::remove(in.dir / "out/o.y4m");
    // Nor may the output land on the parameter file it was read from.
    const std::string text = parameterText({"c_", "d_", "out/p.y4m", "0", "3", std::to_string(W), std::to_string(H),
                                            std::to_string(W), std::to_string(H), "256", "1", "10", "2", "3"});
    writeTextFile(in.dir / "out/p.y4m", text);
    run = runTool(depthupBinary(), {"./out/p.y4m"}, in.dir.path);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("depthup: error: the parameter file ./out/p.y4m names out/p.y4m, a stream of the run: "
                           "choose another output prefix (value 3)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFileBytes(in.dir / "out/p.y4m"), text);
    fs::remove(in.dir / "out/p.y4m");
    // The parameter-file form names the confidence maps as well.
    const ToolRun maps = in.run("c_", "dp_", "out/o_", {"--confidence", "dp_"});
    EXPECT_EQ(maps.exitStatus, 2) << maps.err;
    EXPECT_NE(maps.err.find("confidence frame dp_0000.pgm would overwrite depth frame dp_0000.pgm"), std::string::npos)
        << maps.err;
    EXPECT_EQ(in.snapshot(), before);
}

TEST(InputProtection, HardLinksAreCoveredAndOutputsThatOnlyLookAlikeRun)
{
    Inputs in;
    // An existing output frame that is a hard link of an input frame.
    ASSERT_EQ(link((in.dir / "d_0001.png").c_str(), (in.dir / "out/o_0002.png").c_str()), 0);
    ToolRun run = in.run("c_", "d_", "out/o_", {"--output-format", "png"}, 0, frames);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("output frame out/o_0002.png would overwrite depth frame d_0001.png"), std::string::npos)
        << run.err;
    // Names that only look alike run: another format, another range, another directory.
    for (const auto &[output, options] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"c_", {}},
                                                                       {"d_", {"--output-format=pgm"}},
                                                                       {"out/c_", {"--output-format=png"}},
                                                                       {"c_1", {"--output-format=png"}},
                                                                       {"out/o.y4m", {}}}) {
        run = in.run("c_", "d_", output, options);
        EXPECT_EQ(run.exitStatus, 0) << output << "\n" << run.err;
    }
}

// The name arithmetic against every pair of numbers of small ranges.
TEST(InputProtection, NumberedNamesMeetExactlyWhenSomeNumbersGiveOneName)
{
    const std::vector<std::string> bases = {"o_", "o_1", "o_12", "o_-", "o_-1", "o_0", "o_-0", "o_9", "p_", "o_x"};
    const std::vector<std::pair<int32_t, int32_t>> ranges = {{0, 30},      {-30, 60},   {9990, 30},
                                                             {-10010, 40}, {12000, 30}, {19990, 20}};
    for (const std::string &a : bases)
        for (const std::string &b : bases)
            for (const auto &[first, count] : ranges) {
                // The range joined with its image under a prefix of one more digit.
                std::vector<int32_t> numbers;
                for (int32_t k = first; k < first + count; ++k)
                    numbers.push_back(k);
                bool expected = false;
                int32_t expectedN = 0, expectedM = 0;
                for (int32_t n : numbers)
                    for (int32_t m : numbers)
                        if (!expected && frameFileName(a.c_str(), n, "png") == frameFileName(b.c_str(), m, "png")) {
                            expected = true;
                            expectedN = n, expectedM = m;
                        }
                int32_t n = 0, m = 0;
                ASSERT_EQ(numberedNamesMeet(a, b, first, count, &n, &m), expected) << a << " " << b << " " << first;
                if (expected) {
                    EXPECT_EQ(n, expectedN) << a << " " << b << " " << first;
                    EXPECT_EQ(frameFileName(a.c_str(), n, "png"), frameFileName(b.c_str(), m, "png"));
                }
                (void)expectedM;
            }
    // Far apart: o_ frame 12345 is o_1 frame 2345 in a range holding both.
    int32_t n = 0, m = 0;
    ASSERT_TRUE(numberedNamesMeet("o_1", "o_", 2000, 20000, &n, &m));
    EXPECT_EQ(n, 2000);
    EXPECT_EQ(m, 12000);
    ASSERT_TRUE(numberedNamesMeet("o_", "o_-", 1, INT32_MAX, &n, &m) == false);
    ASSERT_TRUE(numberedNamesMeet("o_-", "o_", -5, 10, &n, &m));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(m, -1);
}

}  // namespace

// --border extend: ghost samples beyond the frame's edges. On a slope it
// removes the pull toward the interior that the cut window has; away from
// the edges it changes no byte; it honours the unknown depth; its output is
// the same for every thread count.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/test_files.h"

namespace {

struct Scene {
    ScratchDirectory dir;
    int width, height, scale, frames;

    Scene(const char *name, int w, int h, int s, int n) : dir(name), width(w), height(h), scale(s), frames(n) {}

    std::string frame(const char *prefix, int n, const char *extension) const
    {
        char name[64];
        std::snprintf(name, sizeof name, "%s%.4d.%s", prefix, n, extension);
        return dir / name;
    }
    // Colour, and depth as every scale-th truth pixel.
    void write(int n, const cv::Mat &colour, const cv::Mat &truth) const
    {
        ASSERT_TRUE(cv::imwrite(frame("color_", n, "png"), colour));
        ASSERT_TRUE(cv::imwrite(frame("truth_", n, "png"), truth));
        cv::Mat depth((height - 1) / scale + 1, (width - 1) / scale + 1, CV_8UC1);
        for (int y = 0; y < depth.rows; ++y)
            for (int x = 0; x < depth.cols; ++x)
                depth.at<uint8_t>(y, x) = truth.at<uint8_t>(y * scale, x * scale);
        ASSERT_TRUE(cv::imwrite(frame("depth_", n, "png"), depth));
    }
    // Runs depthup with the options; the frames come back as grey planes.
    std::vector<cv::Mat> run(const std::string &tag, std::vector<std::string> options, int k = 1, int sigmaS = 1) const
    {
        const std::string params = dir / (tag + ".params");
        writeTextFile(params,
                      parameterText({dir / "color_", dir / "depth_", dir / (tag + "_"), "0", std::to_string(frames),
                                     std::to_string(width), std::to_string(height),
                                     std::to_string((width - 1) / scale + 1), std::to_string((height - 1) / scale + 1),
                                     "256", std::to_string(k), "10", std::to_string(sigmaS), "9"}));
        options.push_back(params);
        const ToolRun r = runTool(depthupBinary(), options);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::vector<cv::Mat> out;
        for (int n = 0; n < frames; ++n)
            out.push_back(cv::imread(frame((tag + "_").c_str(), n, "ppm"), cv::IMREAD_GRAYSCALE));
        return out;
    }
};

// The largest |a - b| over the frame.
int largestError(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    double most = 0;
    cv::minMaxLoc(difference, nullptr, &most);
    return int(most);
}

TEST(BorderExtension, SlopeKeepsItsDepthUpToEveryEdge)
{
    // Flat colour, depth rising half a level per pixel down (frame 0) and
    // to the right (frame 1): the plain window's vote at the last rows and
    // columns falls behind the slope, the extended one does not.
    for (int scale : {2, 4, 8}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const int side = 96;
        Scene scene("border-ramp", side, side, scale, 2);
        cv::Mat down(side, side, CV_8UC1);
        for (int y = 0; y < side; ++y)
            down.row(y).setTo(20 + (y + 1) / 2);
        const cv::Mat right = down.t();
        const cv::Mat grey(side, side, CV_8UC3, cv::Scalar(128, 128, 128));
        scene.write(0, grey, down);
        scene.write(1, grey, right);
        for (int k : {1, 2}) {
            SCOPED_TRACE("K " + std::to_string(k));
            const std::vector<cv::Mat> cut = scene.run("cut", {"--threads", "2"}, k, k);
            const std::vector<cv::Mat> extended = scene.run("extend", {"--border", "extend", "--threads", "2"}, k, k);
            EXPECT_LE(largestError(extended[0], down), 1);
            EXPECT_LE(largestError(extended[1], right), 1);
            if (scale == 8) {
                EXPECT_GE(largestError(cut[0], down), 3);  // the fault the option removes
            }
        }
    }
}

TEST(BorderExtension, ChangesNothingAwayFromTheEdgesAndNothingAcrossThreads)
{
    // A textured generated scene. Ghosts reach a centre of a level only
    // within its window radius of an edge, and what changes there reaches
    // the next level's centres within its radius: beyond K times (2 + 4 + 8)
    // pixels from every edge, the bytes are the classic ones.
    ScratchDirectory dir("border-gen");
    for (int scale : {4, 8}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                    {"--width", "128", "--height", "96", "--scale", std::to_string(scale), "--frames",
                                     "1", "--out", dir.path, "--params", dir / "p.txt", "--support", "1", "--sigma-s",
                                     "1"});
        ASSERT_EQ(gen.exitStatus, 0) << gen.err;
        auto output = [&](std::vector<std::string> options) {
            options.push_back(dir / "p.txt");
            const ToolRun r = runTool(depthupBinary(), options);
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            return cv::imread(dir / "out_0000.ppm", cv::IMREAD_GRAYSCALE);
        };
        const cv::Mat cut = output({});
        const cv::Mat extended = output({"--border", "extend", "--threads", "3"});
        const cv::Mat oneThread = output({"--border", "extend", "--threads", "1"});
        ASSERT_FALSE(cut.empty());
        EXPECT_EQ(cv::countNonZero(extended != oneThread), 0);
        const int reach = 14;
        const cv::Rect inner(reach, reach, cut.cols - 2 * reach, cut.rows - 2 * reach);
        EXPECT_EQ(cv::countNonZero(cut(inner) != extended(inner)), 0);
        EXPECT_GT(cv::countNonZero(cut != extended), 0);
    }
}

TEST(BorderExtension, UnknownDepthStaysUnknown)
{
    // The left third of the samples unknown (0): no ghost comes from them,
    // and the pixels no known sample reaches keep 0, as without the option.
    const int side = 64, scale = 4;
    Scene scene("border-unknown", side, side, scale, 1);
    cv::Mat truth(side, side, CV_8UC1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            truth.at<uint8_t>(y, x) = uint8_t(x < 24 ? 0 : 40 + y / 2 + x / 4);
    cv::Mat colour(side, side, CV_8UC3, cv::Scalar(90, 140, 200));
    scene.write(0, colour, truth);
    const cv::Mat cut = scene.run("cut", {"--unknown-depth", "0"})[0];
    const cv::Mat extended = scene.run("extend", {"--unknown-depth", "0", "--border", "extend"})[0];
    EXPECT_GT(cv::countNonZero(cut == 0), 0);
    EXPECT_EQ(cv::countNonZero((cut == 0) != (extended == 0)), 0);
}

TEST(BorderExtension, RefusesAnUnknownMode)
{
    for (const char *mode : {"mirror", ""}) {
        const ToolRun r = runTool(depthupBinary(), {"--border", mode, "p.txt"});
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_NE(r.err.find("--border needs extend or cut"), std::string::npos) << r.err;
    }
    const ToolRun missing = runTool(depthupBinary(), {"--border"});
    EXPECT_EQ(missing.exitStatus, 2);
}

}  // namespace

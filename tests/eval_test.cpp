// depthup-eval: the measures on hand-computed frames, the edge band, the
// sample alignment of the two baselines, and the program's outputs. The
// scores decide whether a filter change is an improvement, so they must be
// right to the last pixel counted.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "score/baselines.h"
#include "score/flying_pixels.h"
#include "score/frame_scores.h"
#include "score/outliers.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace {

using namespace evalmetrics;

cv::Mat frameOf(int rows, int cols, std::vector<int> values)
{
    cv::Mat m(rows, cols, CV_8UC1);
    for (int i = 0; i < rows * cols; ++i)
        m.data[i] = static_cast<uint8_t>(values[i]);
    return m;
}

// Rows of '#' (in the band) and '.', joined by '/'.
std::string maskText(const cv::Mat &mask)
{
    std::string s;
    for (int y = 0; y < mask.rows; ++y) {
        if (y)
            s += '/';
        for (int x = 0; x < mask.cols; ++x)
            s += mask.at<uint8_t>(y, x) ? '#' : '.';
    }
    return s;
}

TEST(EvalMetrics, HandComputedPairWithUnknownTruth)
{
    const cv::Mat truth = frameOf(3, 3, {10, 20, 0, 30, 40, 50, 60, 70, 80});
    const cv::Mat result = frameOf(3, 3, {10, 22, 99, 30, 44, 50, 61, 70, 70});
    // Errors 0 2 (unknown) 0 4 0 1 0 10; the band covers the unknown pixel,
    // the 4 and the 10.
    const cv::Mat band = frameOf(3, 3, {0, 0, 1, 0, 1, 0, 0, 0, 1});

    const ErrorTotals known = scoreFrame(truth, result, band, false);
    EXPECT_EQ(known.pixels, 8u);
    EXPECT_EQ(known.sumSquared, 121u);
    EXPECT_EQ(known.sumAbsolute, 17u);
    EXPECT_EQ(known.over1, 3u);
    EXPECT_EQ(known.over3, 2u);
    EXPECT_EQ(known.edgePixels, 2u);
    EXPECT_EQ(known.edgeOver1, 2u);
    const Scores s = scoresOf(known);
    EXPECT_EQ(s.rmse, std::sqrt(121.0 / 8.0));
    EXPECT_EQ(s.mae, 2.125);
    EXPECT_EQ(s.bad1, 37.5);
    EXPECT_EQ(s.bad3, 25.0);
    EXPECT_EQ(s.edgeBad1, 100.0);

    // --keep-zero: the 0 is a depth, so the 99 there is an error of 99.
    const ErrorTotals all = scoreFrame(truth, result, band, true);
    EXPECT_EQ(all.pixels, 9u);
    EXPECT_EQ(all.sumSquared, 121u + 99u * 99u);
    EXPECT_EQ(all.sumAbsolute, 116u);
    EXPECT_EQ(all.over1, 4u);
    EXPECT_EQ(all.over3, 3u);
    EXPECT_EQ(all.edgePixels, 3u);

    // No known pixel: every measure undefined rather than 0 or NaN.
    const Scores none = scoresOf(
        scoreFrame(cv::Mat::zeros(2, 2, CV_8UC1), result(cv::Rect(0, 0, 2, 2)), cv::Mat::ones(2, 2, CV_8UC1), false));
    EXPECT_FALSE(none.hasPixels);
    EXPECT_FALSE(none.hasEdgePixels);
}

TEST(EvalMetrics, EdgeBand)
{
    struct Case {
        const char *what;
        cv::Mat truth;
        int threshold, radius;
        bool keepZero;
        const char *band;
    };
    const cv::Mat step = frameOf(3, 8, {10, 10, 10, 10, 100, 100, 100, 100,  //
                                        10, 10, 10, 10, 100, 100, 100, 100,  //
                                        10, 10, 10, 10, 100, 100, 100, 100});
    const cv::Mat eight = frameOf(1, 4, {10, 10, 18, 18});
    const cv::Mat rows = frameOf(6, 2, {50, 50, 50, 50, 50, 50, 200, 200, 200, 200, 200, 200});
    const cv::Mat spike = frameOf(
        5, 5, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 100, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10});
    const cv::Mat hole = frameOf(1, 6, {10, 10, 0, 100, 100, 100});
    const Case cases[] = {
        {"both sides of a step", step, 8, 0, false, "...##.../...##.../...##..."},
        {"radius 1", step, 8, 1, false, "..####../..####../..####.."},
        {"radius 2", step, 8, 2, false, ".######./.######./.######."},
        {"radius beyond the frame", step, 8, 9, false, "########/########/########"},
        {"a jump equal to the threshold is none", eight, 8, 0, false, "...."},
        {"one below it is", eight, 7, 0, false, ".##."},
        {"down neighbours", rows, 8, 1, false, "../##/##/##/##/.."},
        // The spike and its four neighbours jump; Chebyshev distance 1 of that
        // cross misses only the corners.
        {"square neighbourhood", spike, 8, 1, false, ".###./#####/#####/#####/.###."},
        {"a hole is no edge", hole, 8, 0, false, "......"},
        {"unless 0 is a depth", hole, 8, 0, true, ".###.."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(maskText(edgeBand(c.truth, c.threshold, c.radius, c.keepZero)), c.band);
    }
}

TEST(EvalMetrics, BorderStripScoredOnItsOwn)
{
    EXPECT_EQ(maskText(borderStrip(4, 6, 1)), "######/#....#/#....#/######");
    EXPECT_EQ(maskText(borderStrip(5, 7, 2)), "#######/#######/##...##/#######/#######");
    EXPECT_EQ(maskText(borderStrip(2, 3, 5)), "###/###");
    // Errors 3 in the corner, 5 in the middle; the strip sees only the 3.
    const cv::Mat truth = frameOf(3, 3, {10, 10, 10, 10, 10, 10, 10, 10, 10});
    const cv::Mat result = frameOf(3, 3, {13, 10, 10, 10, 15, 10, 10, 10, 10});
    const cv::Mat strip = borderStrip(3, 3, 1);
    const ErrorTotals t = scoreFrame(truth, result, cv::Mat::zeros(3, 3, CV_8UC1), false, &strip);
    EXPECT_EQ(t.pixels, 8u);
    EXPECT_EQ(t.sumSquared, 9u);
    EXPECT_EQ(t.over1, 1u);
    EXPECT_EQ(t.over3, 0u);
}

TEST(EvalMetrics, LargeErrorsByCause)
{
    // Background 50 with a pole of 150 in columns 3 and 4 (discontinuities on
    // columns 2 and 5); scale 2, the depth sample (2, 6), pixel (4, 12), unknown.
    cv::Mat truth(7, 14, CV_8UC1, cv::Scalar(50));
    truth(cv::Rect(3, 0, 2, 7)).setTo(150);
    cv::Mat depth(4, 7, CV_8UC1);
    for (int i = 0; i < depth.rows; ++i)
        for (int j = 0; j < depth.cols; ++j)
            depth.at<uint8_t>(i, j) = truth.at<uint8_t>(2 * i, 2 * j);
    depth.at<uint8_t>(2, 6) = 0;
    struct Plant {
        int y, x, error, cause;  // -1: not a large error
    };
    const Plant plants[] = {
        {3, 3, 20, causeThin},    // on the pole
        {3, 6, 20, causeEdge},    // beside it: the pole lies on one side only
        {3, 11, 20, causeHole},   // one pixel from the unknown sample
        {0, 9, 20, causeBorder},  // the top row, far from the pole and the hole
        {3, 9, 20, causeOther},   // 4 px from the pole, 3 from the hole
        {2, 9, 8, -1},            // exactly the threshold
        {5, 9, -9, causeOther},   // either sign
    };
    cv::Mat result = truth.clone();
    for (const Plant &p : plants)
        result.at<uint8_t>(p.y, p.x) = static_cast<uint8_t>(truth.at<uint8_t>(p.y, p.x) + p.error);
    const cv::Mat strip = borderStrip(7, 14, 1);
    const cv::Mat causes = outlierCauses(truth, result, depth, 2, strip, 8, 8, false);
    for (const Plant &p : plants) {
        SCOPED_TRACE(std::to_string(p.y) + "," + std::to_string(p.x));
        EXPECT_EQ(causes.at<int8_t>(p.y, p.x), p.cause);
    }
    EXPECT_EQ(cv::countNonZero(causes >= 0), 6);
    const OutlierTotals t = countOutliers(truth, result, causes, false);
    EXPECT_EQ(t.pixels, 98u);
    EXPECT_EQ(t.count, 6u);
    EXPECT_EQ(t.sumSquared, 5u * 400u + 64u + 81u);
    EXPECT_EQ(t.outlierSquared, 5u * 400u + 81u);
    const uint64_t expected[causeCount] = {1, 1, 1, 1, 2};
    for (int c = 0; c < causeCount; ++c)
        EXPECT_EQ(t.byCause[c], expected[c]) << causeName(c);
    // Without the depth input there are no holes; the pixel beside the hole is then "other".
    EXPECT_EQ(outlierCauses(truth, result, cv::Mat(), 2, strip, 8, 8, false).at<int8_t>(3, 11), causeOther);
}

TEST(EvalMetrics, BaselinesSitOnTheSamplePositions)
{
    struct Probe {
        int y, x, nearest, bilinear;
    };
    struct Case {
        int scale, width, height;
        cv::Mat low;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // Samples on columns 0, 2, 4 and rows 0, 2; column 5 and row 3 lie past them.
        {2,
         6,
         4,
         frameOf(2, 3, {0, 60, 90, 120, 30, 255}),
         {
             {0, 0, 0, 0},
             {0, 1, 60, 30},  // halfway: nearest rounds up, bilinear the mean
             {0, 2, 60, 60},  // a sample position is the sample itself
             {0, 3, 90, 75},
             {0, 5, 90, 90},  // past the last column: the last sample holds
             {1, 1, 30, 53},  // (0+60+120+30)/4 = 52.5, rounded half up
             {2, 1, 30, 75},
             {3, 3, 255, 143},  // past the last row: (30+255)/2 = 142.5
             {3, 5, 255, 255},
         }},
        // Samples on columns and rows 0 and 3.
        {3,
         5,
         5,
         frameOf(2, 2, {0, 90, 30, 255}),
         {
             {0, 1, 0, 30},     // one third of the way: nearest stays
             {0, 2, 90, 60},    // two thirds: nearest moves on
             {1, 1, 0, 55},     // (4*0 + 2*90 + 2*30 + 255)/9
             {2, 2, 255, 140},  // (0 + 2*90 + 2*30 + 4*255)/9
             {1, 4, 90, 145},   // (2*90 + 255)/3 in the last column
             {4, 4, 255, 255},
         }},
        {3,
         4,
         1,
         frameOf(1, 2, {0, 1}),
         {
             {0, 1, 0, 0},  // 1/3 rounds down
             {0, 2, 1, 1},  // 2/3 rounds up
         }},
    };
    for (const Case &c : cases) {
        const cv::Mat nearest = upsampleNearest(c.low, c.scale, c.width, c.height);
        const cv::Mat bilinear = upsampleBilinear(c.low, c.scale, c.width, c.height);
        ASSERT_EQ(nearest.size(), cv::Size(c.width, c.height));
        ASSERT_EQ(bilinear.size(), cv::Size(c.width, c.height));
        for (const Probe &p : c.probes) {
            SCOPED_TRACE("scale " + std::to_string(c.scale) + " at " + std::to_string(p.y) + "," + std::to_string(p.x));
            EXPECT_EQ(nearest.at<uint8_t>(p.y, p.x), p.nearest);
            EXPECT_EQ(bilinear.at<uint8_t>(p.y, p.x), p.bilinear);
        }
        // Every sample position returns its sample unchanged in both.
        ASSERT_LE(c.scale * (c.low.cols - 1), c.width - 1);
        ASSERT_LE(c.scale * (c.low.rows - 1), c.height - 1);
        for (int y = 0; y < c.low.rows; ++y)
            for (int x = 0; x < c.low.cols; ++x) {
                EXPECT_EQ(nearest.at<uint8_t>(c.scale * y, c.scale * x), c.low.at<uint8_t>(y, x));
                EXPECT_EQ(bilinear.at<uint8_t>(c.scale * y, c.scale * x), c.low.at<uint8_t>(y, x));
            }
    }
    // With an offset the same frames shift by it; pixels before the first
    // sample take it.
    const cv::Mat low = cases[0].low;
    const cv::Mat nearest = upsampleNearest(low, 2, 7, 5, 1), bilinear = upsampleBilinear(low, 2, 7, 5, 1);
    const cv::Mat plainNearest = upsampleNearest(low, 2, 6, 4), plainBilinear = upsampleBilinear(low, 2, 6, 4);
    EXPECT_EQ(cv::norm(nearest(cv::Rect(1, 1, 6, 4)), plainNearest, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(bilinear(cv::Rect(1, 1, 6, 4)), plainBilinear, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(bilinear.row(0), bilinear.row(1), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(nearest.col(0), nearest.col(1), cv::NORM_INF), 0);
    EXPECT_EQ(scaleFromWidths(640, 320), 2);
    EXPECT_EQ(scaleFromWidths(10, 4), 3);  // 2.5 rounds up, as depthup does
    EXPECT_EQ(scaleFromWidths(640, 250), 3);
}

// ---------------------------------------------------------------------------
// The program

std::string evalBinary()
{
    return std::string(buildDirectory()) + "/depthup-eval";
}

// depthup's output layout: P6, all three channels the depth byte.
void writeResultPpm(const std::string &path, const cv::Mat &depth)
{
    std::string bytes = "P6\n" + std::to_string(depth.cols) + " " + std::to_string(depth.rows) + "\n255\n";
    for (int i = 0; i < depth.rows * depth.cols; ++i)
        bytes.append(3, static_cast<char>(depth.data[i]));
    writeTextFile(path, bytes);
}

void writePng(const std::string &path, const cv::Mat &image)
{
    ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

class EvalTool : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fileExists(evalBinary())) << "build the depthup-eval target first";
        // Frame 0: four known pixels, all exact. Frame 1: one known pixel, off by 4.
        writePng(dir / "t_0000.png", frameOf(2, 3, {10, 20, 30, 0, 40, 0}));
        writeResultPpm(dir / "r_0000.ppm", frameOf(2, 3, {10, 20, 30, 7, 40, 9}));
        writePng(dir / "t_0001.png", frameOf(2, 3, {0, 0, 0, 0, 0, 50}));
        writeResultPpm(dir / "r_0001.ppm", frameOf(2, 3, {1, 2, 3, 4, 5, 54}));
        // Depth input at scale 2: samples (0,0) and (0,2).
        writePng(dir / "d_0000.png", frameOf(1, 2, {10, 30}));
        writePng(dir / "d_0001.png", frameOf(1, 2, {50, 50}));
    }

    ToolRun eval(const std::vector<std::string> &args) { return runTool(evalBinary(), args, dir.path); }

    ScratchDirectory dir{"eval"};
};

// --sample-offset moves the baselines' samples: at scale 2 and offset 1 the
// samples sit on pixels 1 and 3, and pixel 0 takes the first.
TEST_F(EvalTool, BaselinesTakeTheSampleOffset)
{
    writePng(dir / "ot.png", frameOf(1, 4, {10, 10, 20, 30}));
    writeResultPpm(dir / "or.ppm", frameOf(1, 4, {10, 10, 20, 30}));
    writePng(dir / "od.png", frameOf(1, 2, {10, 30}));
    const ToolRun corner = eval({"ot.png", "or.ppm", "--depth", "od.png", "--baselines", "--csv"});
    const ToolRun centred = eval(
        {"ot.png", "or.ppm", "--depth", "od.png", "--baselines", "--csv", "--sample-offset", "1"});
    ASSERT_EQ(corner.exitStatus, 0) << corner.err;
    ASSERT_EQ(centred.exitStatus, 0) << centred.err;
    // Corner: nearest 10 30 30 30, bilinear 10 20 30 30. Centred: nearest
    // 10 10 30 30 (pixel 2 halfway, rounded up), bilinear 10 10 20 30.
    EXPECT_NE(corner.out.find(",nearest,4,11.180340,"), std::string::npos) << corner.out;
    EXPECT_NE(corner.out.find(",bilinear,4,7.071068,"), std::string::npos) << corner.out;
    EXPECT_NE(centred.out.find(",nearest,4,5.000000,"), std::string::npos) << centred.out;
    EXPECT_NE(centred.out.find(",bilinear,4,0.000000,"), std::string::npos) << centred.out;
    const ToolRun tooFar = eval({"ot.png", "or.ppm", "--depth", "od.png", "--baselines", "--sample-offset", "2"});
    EXPECT_EQ(tooFar.exitStatus, 1);
    EXPECT_NE(tooFar.err.find("--sample-offset 2 is not below the scale 2"), std::string::npos) << tooFar.err;
}

TEST_F(EvalTool, SequenceTotalsPoolThePixelsAndCsvShape)
{
    const ToolRun run = eval({"--truth", "t_", "--result", "r_", "--first", "0", "--count", "2", "--depth", "d_",
                              "--baselines", "--csv", "--edge-radius", "0"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Scale round(3/2) = 2. Frame 0, nearest: pixel (0,1) takes sample (0,1)
    // = 30 (0.5 rounds up), off by 10; bilinear gives 20 there; row 1 lies
    // past the last sample row, so both miss the 40 below. The total is 1 bad
    // pixel of 5, not the mean (0% + 100%) / 2 of the frames.
    EXPECT_EQ(run.out, "frame,method,pixels,rmse,mae,bad1,bad3,edge_pixels,edge_bad1\n"
                       "0,depthup,4,0.000000,0.000000,0.000000,0.000000,4,0.000000\n"
                       "0,nearest,4,7.071068,5.000000,50.000000,50.000000,4,50.000000\n"
                       "0,bilinear,4,10.000000,5.000000,25.000000,25.000000,4,25.000000\n"
                       "1,depthup,1,4.000000,4.000000,100.000000,100.000000,0,\n"
                       "1,nearest,1,0.000000,0.000000,0.000000,0.000000,0,\n"
                       "1,bilinear,1,0.000000,0.000000,0.000000,0.000000,0,\n"
                       "all,depthup,5,1.788854,0.800000,20.000000,20.000000,4,0.000000\n"
                       "all,nearest,5,6.324555,4.000000,40.000000,40.000000,4,50.000000\n"
                       "all,bilinear,5,8.944272,4.000000,20.000000,20.000000,4,25.000000\n");

    // The same from a parameter file: the result prefix is its output prefix,
    // and its widths 3 and 2 give the scale.
    writeTextFile(dir / "run.params",
                  parameterText({"c_", "d_", "r_", "0", "2", "3", "2", "2", "1", "256", "2", "10", "2", "9"}));
    const ToolRun fromParams = eval(
        {"--params", "run.params", "--truth", "t_", "--baselines", "--csv", "--edge-radius", "0"});
    ASSERT_EQ(fromParams.exitStatus, 0) << fromParams.err;
    EXPECT_EQ(fromParams.out, run.out);
}

TEST_F(EvalTool, OneFrameJsonAndTable)
{
    // --keep-zero scores the two 0s too: errors 7 and 9 of 6, RMSE sqrt(130/6).
    const ToolRun json = eval({"t_0000.png", "r_0000.ppm", "--json", "--keep-zero"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\n"
              "  \"keep_zero\": true,\n"
              "  \"edge_radius\": 2,\n"
              "  \"edge_threshold\": 8,\n"
              "  \"scale\": null,\n"
              "  \"frames\": [\n"
              "    {\"frame\": null, \"method\": \"depthup\", \"pixels\": 6, \"rmse\": 4.654747, \"mae\": 2.666667, "
              "\"bad1\": 33.333333, \"bad3\": 33.333333, \"edge_pixels\": 6, \"edge_bad1\": 33.333333}\n"
              "  ],\n"
              "  \"total\": [\n"
              "    {\"frames\": 1, \"method\": \"depthup\", \"pixels\": 6, \"rmse\": 4.654747, \"mae\": 2.666667, "
              "\"bad1\": 33.333333, \"bad3\": 33.333333, \"edge_pixels\": 6, \"edge_bad1\": 33.333333}\n"
              "  ]\n"
              "}\n");

    const ToolRun table = eval({"t_0001.png", "r_0001.ppm"});
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    EXPECT_EQ(table.out, "frame  method        pixels      RMSE       MAE   bad>1%   bad>3%   edge px edge bad>1%\n"
                         "-      depthup            1    4.0000    4.0000  100.000  100.000         0           -\n"
                         "pixels with truth 0 not scored; edge band: within 2 px of a truth jump > 8\n");
}

// Results, truth and depth input in any format score the same: 8-bit values
// in 16-bit files, PGM, PNG, and streams.
TEST_F(EvalTool, EveryFormatScoresTheSame)
{
    const std::vector<std::string> base = {"--first", "0", "--count", "2", "--baselines", "--csv"};
    auto scores = [&](const std::string &truth, const std::string &result, const std::string &depth) {
        std::vector<std::string> args = {"--truth", truth, "--result", result, "--depth", depth};
        args.insert(args.end(), base.begin(), base.end());
        const ToolRun run = eval(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return run.out;
    };
    const std::string expected = scores("t_", "r_", "d_");
    std::string mono = "YUV4MPEG2 W3 H2 Cmono16\n", monoDepth = "YUV4MPEG2 W2 H1 Cmono\n";
    for (int f = 0; f < 2; ++f) {
        const std::string n = "000" + std::to_string(f);
        const cv::Mat truth = cv::imread(dir / ("t_" + n + ".png"), cv::IMREAD_UNCHANGED);
        const cv::Mat result = cv::imread(dir / ("r_" + n + ".ppm"), cv::IMREAD_GRAYSCALE);
        const cv::Mat depth = cv::imread(dir / ("d_" + n + ".png"), cv::IMREAD_UNCHANGED);
        cv::Mat wide;
        result.convertTo(wide, CV_16U);
        writePng(dir / ("w_" + n + ".png"), wide);
        writePng(dir / ("p_" + n + ".png"), result);
        ASSERT_TRUE(cv::imwrite(dir / ("g_" + n + ".pgm"), result));
        truth.convertTo(wide, CV_16U);
        writePng(dir / ("tw_" + n + ".png"), wide);
        ASSERT_TRUE(cv::imwrite(dir / ("dg_" + n + ".pgm"), depth));
        mono += "FRAME\n";
        for (int i = 0; i < 6; ++i)
            mono += {static_cast<char>(result.data[i]), '\0'};
        monoDepth += "FRAME\n" + std::string(reinterpret_cast<const char *>(depth.data), 2);
    }
    writeTextFile(dir / "r.y4m", mono);
    writeTextFile(dir / "d.y4m", monoDepth);
    EXPECT_EQ(scores("t_", "w_", "d_"), expected) << "8-bit values in a 16-bit PNG";
    EXPECT_EQ(scores("t_", "p_", "d_"), expected) << "grey PNG";
    EXPECT_EQ(scores("t_", "g_", "dg_"), expected) << "PGM";
    EXPECT_EQ(scores("tw_", "r.y4m", "d.y4m"), expected) << "streams";
}

// 16-bit frames score in depth units: an error of 300 is 300.
TEST_F(EvalTool, SixteenBitScoresInDepthUnits)
{
    writePng(dir / "t16.png", cv::Mat(2, 3, CV_16UC1, cv::Scalar(1000)));
    const cv::Mat result = (cv::Mat_<uint16_t>(2, 3) << 1000, 1001, 1004, 1000, 1300, 1000);
    ASSERT_TRUE(cv::imwrite(dir / "r16.pgm", result));
    const ToolRun run = eval({"t16.png", "r16.pgm", "--csv"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    char line[160];
    std::snprintf(line, sizeof line, ",depthup,6,%.6f,%.6f,%.6f,%.6f,0,\n", std::sqrt((1 + 16 + 90000) / 6.0),
                  305 / 6.0, 200 / 6.0, 200 / 6.0);
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
}

TEST_F(EvalTool, BorderStripAndOutlierColumns)
{
    // 3x4, every error 10: one in the middle, one in the strip of width 1.
    writePng(dir / "bt.png", frameOf(3, 4, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
    writeResultPpm(dir / "br.ppm", frameOf(3, 4, {20, 10, 10, 10, 10, 20, 10, 10, 10, 10, 10, 10}));
    const ToolRun run = eval({"bt.png", "br.ppm", "--csv", "--border-strip", "1", "--outliers", "8"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "frame,method,pixels,rmse,mae,bad1,bad3,edge_pixels,edge_bad1,strip_pixels,strip_rmse,strip_mae,"
                       "strip_bad1,strip_bad3,outliers,outlier_share,outlier_sq_share,holes,thin,edges,border,other\n"
                       ",depthup,12,4.082483,1.666667,16.666667,16.666667,0,,10,3.162278,1.000000,10.000000,10.000000,"
                       "2,16.666667,100.000000,0.000000,0.000000,0.000000,50.000000,50.000000\n");
    const ToolRun table = eval(
        {"bt.png", "br.ppm", "--border-strip", "1", "--outliers", "8", "--outlier-picture", "off.png"});
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    EXPECT_NE(table.out.find("strip px strip RMSE strip MAE strip bad>1% strip bad>3%"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("        10     3.1623    1.0000       10.000       10.000"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("-      depthup            2    16.667   100.00     0.00     0.00     0.00    50.00"),
              std::string::npos)
        << table.out;
    const cv::Mat picture = cv::imread(dir / "off.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.at<cv::Vec3b>(48, 0), cv::Vec3b(0, 220, 255));    // the border cause's colour
    EXPECT_EQ(picture.at<cv::Vec3b>(49, 1), cv::Vec3b(255, 255, 255));  // other
    EXPECT_EQ(picture.at<cv::Vec3b>(48, 1), cv::Vec3b(6, 6, 6));        // truth 10 in grey
}

// --flying: a 10 | 50 step with one depth between the surfaces and one far
// from both. --confidence: the sparsification curve, per frame and pooled.
TEST_F(EvalTool, FlyingPixelsAndConfidenceCurve)
{
    writePng(dir / "ft.png", frameOf(1, 6, {10, 10, 10, 50, 50, 50}));
    writeResultPpm(dir / "fr.ppm", frameOf(1, 6, {10, 10, 30, 50, 100, 50}));  // errors 0 0 20 0 50 0
    writePng(dir / "fc.pgm", frameOf(1, 6, {200, 200, 100, 200, 0, 0}));
    cv::Mat wide;
    frameOf(1, 6, {200, 200, 100, 200, 0, 0}).convertTo(wide, CV_16U, 300);  // the same order, 16-bit
    writePng(dir / "fc16.pgm", wide);
    // 75 %: 4.5 pixels, the three 200s, the 100 and a quarter of each 0;
    // 90 %: 5.4, 0.7 of each 0.
    char expected[200];
    std::snprintf(expected, sizeof expected, ",6,33.333333,0.000000,0.000000,%.6f,%.6f,%.6f,%.6f\n",
                  std::sqrt((400 + 2500 * 0.25) / 4.5), 100 * 1.25 / 4.5, std::sqrt((400 + 2500 * 0.7) / 5.4),
                  100 * 1.7 / 5.4);
    for (const char *confidence : {"fc.pgm", "fc16.pgm"}) {
        const ToolRun run = eval({"ft.png", "fr.ppm", "--csv", "--flying", "--confidence", confidence});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
                  "frame,method,pixels,rmse,mae,bad1,bad3,edge_pixels,edge_bad1,flying_pixels,flying,conf50_rmse,"
                  "conf50_bad1,conf75_rmse,conf75_bad1,conf90_rmse,conf90_bad1");
        EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    }
    const ToolRun table = eval({"ft.png", "fr.ppm", "--flying", "--confidence", "fc.pgm"});
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    EXPECT_NE(table.out.find(" flying px  flying%\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("          6   33.333\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("-      depthup      0.0000     0.000"), std::string::npos) << table.out;

    // Frame 0: four exact pixels at 100; frame 1: one off by 4 at 200. All:
    // 2.5 pixels at 50 %, the 200 and 1.5 of the four 100s.
    writePng(dir / "k_0000.pgm", cv::Mat(2, 3, CV_8UC1, cv::Scalar(100)));
    writePng(dir / "k_0001.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(200)));  // .png when there is no .pgm
    const ToolRun json = eval(
        {"--truth", "t_", "--result", "r_", "--first", "0", "--count", "2", "--json", "--confidence", "k_"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_NE(json.out.find("\"conf50_rmse\": 0.000000, \"conf50_bad1\": 0.000000"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"conf50_rmse\": 4.000000, \"conf50_bad1\": 100.000000"), std::string::npos) << json.out;
    std::snprintf(expected, sizeof expected, "\"conf50_rmse\": %.6f, \"conf50_bad1\": 40.000000", std::sqrt(16 / 2.5));
    EXPECT_NE(json.out.find(expected), std::string::npos) << json.out;
}

// --flicker: a 10 | 50 edge moving one pixel left, a result that lags behind
// it (a ghost at column 2) and changes where the truth stays.
TEST_F(EvalTool, FlickerBetweenConsecutiveFrames)
{
    writePng(dir / "mt_0000.png", frameOf(1, 6, {10, 10, 10, 50, 50, 50}));
    writePng(dir / "mt_0001.png", frameOf(1, 6, {10, 10, 50, 50, 50, 50}));
    writeResultPpm(dir / "mr_0000.ppm", frameOf(1, 6, {10, 10, 10, 50, 50, 50}));
    writeResultPpm(dir / "mr_0001.ppm", frameOf(1, 6, {12, 10, 10, 60, 50, 51}));
    const ToolRun run = eval({"--truth", "mt_", "--result", "mr_", "--first", "0", "--count", "2", "--csv", "--flicker",
                              "--edge-radius", "2"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Errors of frame 1: 2 0 40 10 0 1. Static: columns 0, 1, 3, 4, 5,
    // changes 2 0 10 0 1. Moving: within 2 px of column 2, bad at 0 (12),
    // 2 (the ghost) and 3 (60).
    EXPECT_EQ(run.out, "frame,method,pixels,rmse,mae,bad1,bad3,edge_pixels,edge_bad1,static_pixels,changed1,changed8,"
                       "rms_change,moving_pixels,moving_bad1\n"
                       "0,depthup,6,0.000000,0.000000,0.000000,0.000000,6,0.000000,,,,,,\n"
                       "1,depthup,6,16.857244,8.833333,50.000000,33.333333,5,60.000000,5,40.000000,20.000000,"
                       "4.582576,5,60.000000\n"
                       "all,depthup,12,11.919871,4.416667,25.000000,16.666667,11,27.272727,5,40.000000,20.000000,"
                       "4.582576,5,60.000000\n");
    const ToolRun table = eval({"--truth", "mt_", "--result", "mr_", "--first", "0", "--count", "2", "--flicker"});
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    EXPECT_NE(table.out.find("0000-0001 depthup            5      40.000      20.000     4.5826          5         "
                             "60.000\n"),
              std::string::npos)
        << table.out;
}

TEST_F(EvalTool, Errors)
{
    writeTextFile(dir / "short.params", "c_ \tx\nd_ \tx\n");
    writeTextFile(dir / "words.params", "c_\nd_\nr_\n0\nthree\n");
    writeTextFile(dir / "empty.png", "");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"t_0000.png"}, 2, "two files"},
        {{"t_0000.png", "r_0000.ppm", "--frobnicate"}, 2, "unknown option --frobnicate (see depthup-eval --help)"},
        {{"t_0000.png", "r_0000.ppm", "--baseline"}, 2, "unknown option --baseline; did you mean --baselines?"},
        {{"t_0000.png", "r_0000.ppm", "--keep-zero=1"}, 2, "--keep-zero takes no value"},
        {{"t_0000.png", "r_0000.ppm", "--edge-radius"}, 2, "--edge-radius needs a value"},
        {{"t_0000.png", "r_0000.ppm", "--range", "9"}, 2, "--range needs two values, LO HI"},
        {{"t_0000.png", "r_0000.ppm", "--csv", "--json"}, 2, "exclude each other"},
        {{"t_0000.png", "r_0000.ppm", "--baselines"}, 2, "--baselines needs --depth"},
        {{"--truth", "t_", "--result", "r_", "--first", "0"}, 2, "--count is missing"},
        {{"--truth", "t_", "--result", "r_", "--first", "0", "--count", "2", "--picture", "p.png", "--picture-frame",
          "2"},
         2,
         "--picture-frame 2 is outside the frames 0..1"},
        {{"t_0000.png", "r_0000.ppm", "--range", "9", "9"}, 2, "must be above LO"},
        {{"t_0000.png", "r_0000.ppm", "--border-strip=0"}, 2, "--border-strip: 0 is outside 1..65536"},
        {{"t_0000.png", "r_0000.ppm", "--edge-radius", "x"}, 2, "--edge-radius: 'x' is not an integer"},
        {{"t_0000.png", "r_0000.ppm", "--outliers", "-1"}, 2, "--outliers: -1 is outside 0..65535"},
        {{"--result", "r_", "--first", "0", "--count", "1", "--picture", "p.png", "--outlier-picture", "o.png"},
         2,
         "--outlier-picture needs the truth"},
        {{"--truth", "t_", "--result", "r_", "--first", "0", "--count", "3"},
         1,
         "cannot read the result frame 'r_0002.ppm'"},
        {{"missing.png", "r_0000.ppm"}, 1, "cannot read the truth frame 'missing.png': No such file or directory"},
        {{"empty.png", "r_0000.ppm"}, 1, "cannot read the truth frame 'empty.png': an empty file"},
        {{"t_0000.png", "r_0000.ppm", "--picture", "nodir/p.png"},
         1,
         "cannot write the picture 'nodir/p.png': No such file or directory"},
        {{"short.params", "r_0000.ppm"}, 1, "cannot read the truth frame 'short.params': not a decodable image"},
        {{"f32.exr", "r_0000.ppm"}, 1, "cannot read the truth frame 'f32.exr'"},
        {{"d_0000.png", "r_0000.ppm"}, 1, "the result frame 'r_0000.ppm' is 3x2, the truth frame 'd_0000.png' is 2x1"},
        {{"--params", "short.params", "--truth", "t_"},
         1,
         "short.params: line 3: value 3 (output frame prefix) is missing: the file ends after value 2"},
        {{"--result", "r_", "--first", "0", "--count", "1", "--picture", "p.png", "--confidence", "k_"},
         2,
         "--confidence needs the truth"},
        {{"t_0000.png", "r_0000.ppm", "--flicker"}, 2, "--flicker needs a sequence of two frames or more"},
        {{"--truth", "t_", "--result", "r_", "--first", "0", "--count", "1", "--flicker"},
         2,
         "--flicker needs a sequence of two frames or more"},
        {{"--truth", "t_", "--result", "r_", "--first", "0", "--count", "1", "--confidence", "none_"},
         1,
         "cannot read the confidence frame 'none_0000.pgm': No such file or directory"},
        {{"t_0000.png", "r_0000.ppm", "--confidence", "d_0000.png"},
         1,
         "the confidence frame 'd_0000.png' is 2x1, the result frame 'r_0000.ppm' is 3x2"},
        {{"t_0000.png", "r_0000.ppm", "--confidence", "empty.png"},
         1,
         "cannot read the confidence frame 'empty.png': an empty file"},
        {{"--params", "words.params", "--truth", "t_"},
         1,
         "words.params: line 5: value 5 (number of frames) 'three' is not a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " ... " + c.args.back());
        const ToolRun run = eval(c.args);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("depthup-eval: error: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// How many pixels of the panel have the turbo colour of `index`.
int turboPixels(const cv::Mat &panel, int index)
{
    cv::Mat level(1, 1, CV_8UC1, cv::Scalar(index)), colour;
    cv::applyColorMap(level, colour, cv::COLORMAP_TURBO);
    const cv::Vec3b c = colour.at<cv::Vec3b>(0, 0);
    int n = 0;
    for (int y = 0; y < panel.rows; ++y)
        for (int x = 0; x < panel.cols; ++x)
            n += panel.at<cv::Vec3b>(y, x) == c;
    return n;
}

TEST_F(EvalTool, PictureUsesOneFixedDepthRange)
{
    // Frame 0 uniform 50; frame 1 half 50, half 200. Normalising each frame
    // to its own range would colour the 50s differently in the two panels.
    const cv::Mat uniform(30, 40, CV_8UC1, cv::Scalar(50));
    cv::Mat split = uniform.clone();
    split(cv::Rect(20, 0, 20, 30)).setTo(200);
    for (int f = 0; f < 2; ++f) {
        const std::string n = "000" + std::to_string(f);
        writePng(dir / ("pt_" + n + ".png"), f ? split : uniform);
        writeResultPpm(dir / ("pr_" + n + ".ppm"), f ? split : uniform);
    }
    const std::vector<std::string> common = {"--truth", "pt_", "--result", "pr_", "--first", "0", "--count", "2"};
    auto picture = [&](const std::string &name, std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.push_back("--picture");
        args.push_back(name);
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun run = eval(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return cv::imread(dir / name, cv::IMREAD_COLOR);
    };
    const cv::Mat first = picture("p0.png", {});
    const cv::Mat second = picture("p1.png", {"--picture-frame", "1"});
    const cv::Mat ranged = picture("p2.png", {"--range", "50", "100"});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(ranged.empty());
    // Result and truth panels, each at least the frame's 1200 pixels.
    const int uniformPixels = turboPixels(first, 50);
    EXPECT_GE(uniformPixels, 2 * 1200);
    EXPECT_GE(turboPixels(second, 50), uniformPixels / 2 - 100);
    EXPECT_GE(turboPixels(second, 200), uniformPixels / 2 - 100);
    EXPECT_GE(turboPixels(ranged, 0), uniformPixels);

    // A wide frame is scaled down to keep the whole panel within 2000 px.
    writePng(dir / "wt.png", cv::Mat(20, 1500, CV_8UC1, cv::Scalar(80)));
    writeResultPpm(dir / "wr.ppm", cv::Mat(20, 1500, CV_8UC1, cv::Scalar(80)));
    const ToolRun wide = eval({"wt.png", "wr.ppm", "--picture", "wide.png"});
    ASSERT_EQ(wide.exitStatus, 0) << wide.err;
    const cv::Mat widePanel = cv::imread(dir / "wide.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(widePanel.empty());
    EXPECT_LE(widePanel.cols, 2000);
    EXPECT_GE(widePanel.cols, 1900);
}

}  // namespace

// The synthetic sequence generator: its files must be reproducible and its
// depth frames exactly the truth taken at the sample positions, since the
// scoring of every output relies on both.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "io/frame_source.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

// Runs the depthup-gen program as a separate process in a temporary directory and judges it by its
// exit status, its two output streams and the files it leaves. GenTest's gen() does the run and
// returns a Result; image() then decodes a written picture and bytes() gives a file's raw content.
// Expected values come from the truth images, from arithmetic repeated in the test, or from a
// sibling run that differs in one option. A test must therefore keep the options its runs share
// identical, or the comparison no longer isolates the option under test.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, just as an empty file does. Two missing
// files therefore compare equal, so an equality check needs a separate check that one side is not
// empty.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GoogleTest builds a new fixture object for each test, so each one gets its own directory and
// output names such as "a" can be reused from test to test.
class GenTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, which is why it is handed the string's
        // own buffer and why dir_ is taken from the string after the call.
        std::string pattern = (fs::temp_directory_path() / "depthup-gen-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the generator with `args`; paths in them are relative to the test's directory.
    Result gen(const std::string &args)
    {
        // The cd comes first so that relative paths in `args` land in the test's directory; the
        // program's own path is used after it and so has to be absolute. `args` goes in unquoted:
        // the shell splits it into words and honours quotes inside it, which the 'o ut_' case
        // below needs.
        const std::string command = "cd '" + dir_.string() + "' && '" + std::string(buildDirectory()) + "/depthup-gen' "
                                  + args + " >stdout.txt 2>stderr.txt";
        // std::system returns a wait status, not an exit code, so it has to be unpacked. A shell
        // that did not exit normally becomes -1, which no test expects, so it fails any status
        // comparison.
        int raw = std::system(command.c_str());
        Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir_ / "stdout.txt"), readFile(dir_ / "stderr.txt")};
        // The result already holds both texts, so the captures can go and the directory is left
        // with what the generator itself wrote.
        fs::remove(dir_ / "stdout.txt");
        fs::remove(dir_ / "stderr.txt");
        return r;
    }

    // IMREAD_UNCHANGED keeps the stored depth and channel count. With the default flag a 16-bit or
    // single-channel PNG would come back as 8-bit BGR, and the type checks and at<>() reads in the
    // tests would be wrong.
    cv::Mat image(const std::string &name) { return cv::imread((dir_ / name).string(), cv::IMREAD_UNCHANGED); }
    std::string bytes(const std::string &name) { return readFile(dir_ / name); }

    fs::path dir_;
};

// The file name prefixes of the three pictures written per frame; the frame number and ".png"
// follow.
const char *const kinds[] = {"color_", "depth_", "truth_"};

// Runs a and b have equal arguments, c covers frames -1 and 0 of the same scene, and d differs
// from them in the seed.
TEST_F(GenTest, SameArgumentsSameBytesAndFramesIndependentOfStart)
{
    const std::string common = " --width 160 --height 120 --scale 2 --seed 7";
    ASSERT_EQ(gen(common + " --frames 3 --out a").status, 0);
    ASSERT_EQ(gen(common + " --frames 3 --out b").status, 0);
    ASSERT_EQ(gen(common + " --frames 2 --start -1 --out c").status, 0);
    ASSERT_EQ(gen(" --width 160 --height 120 --scale 2 --seed 8 --frames 1 --out d").status, 0);
    for (const char *kind : kinds) {
        for (const char *frame : {"0000", "0001", "0002"}) {
            const std::string name = std::string(kind) + frame + ".png";
            // Must come before the comparison: two absent files would both read as empty and pass
            // as equal.
            ASSERT_FALSE(bytes("a/" + name).empty()) << name;
            EXPECT_EQ(bytes("a/" + name), bytes("b/" + name)) << name;
        }
        // Frame 0 is the same whether the run starts at 0 or at -1.
        const std::string first = std::string(kind) + "0000.png";
        EXPECT_EQ(bytes("a/" + first), bytes("c/" + first)) << kind;
        // The sign goes in front of the four padded digits, so frame -1 is named
        // "color_-0001.png".
        EXPECT_TRUE(fs::exists(dir_ / "c" / (std::string(kind) + "-0001.png"))) << kind;
    }
    EXPECT_NE(bytes("a/color_0000.png"), bytes("d/color_0000.png")) << "the seed must change the scene";
    EXPECT_NE(bytes("a/truth_0000.png"), bytes("a/truth_0002.png")) << "objects must move";
}

// Covers sizes that the scale divides, sizes that it does not, scale 1, and an image smaller than
// one step of the scale.
TEST_F(GenTest, SizesAndSubsamplingRule)
{
    struct Case {
        int width, height, scale, depthWidth, depthHeight;
    };
    // The depth size is the colour size divided by the scale and rounded up. For 50x37 at scale 4
    // that is 12.5 to 13 and 9.25 to 10; for 1x1 at scale 5 it is still 1x1.
    const Case cases[] = {
        {160, 120, 2, 80, 60}, {161, 121, 2, 81, 61}, {50, 37, 4, 13, 10},
        {9, 7, 1, 9, 7},       {10, 10, 3, 4, 4},     {1, 1, 5, 1, 1},
    };
    for (const Case &c : cases) {
        const std::string out = std::to_string(c.width) + "x" + std::to_string(c.height) + "s"
                              + std::to_string(c.scale);
        SCOPED_TRACE(out);
        ASSERT_EQ(gen("--width " + std::to_string(c.width) + " --height " + std::to_string(c.height) + " --scale "
                      + std::to_string(c.scale) + " --frames 2 --out " + out)
                      .status,
                  0);
        for (const char *frame : {"0000", "0001"}) {
            const cv::Mat colour = image(out + "/color_" + frame + ".png");
            const cv::Mat depth = image(out + "/depth_" + frame + ".png");
            const cv::Mat truth = image(out + "/truth_" + frame + ".png");
            ASSERT_EQ(colour.type(), CV_8UC3);
            ASSERT_EQ(depth.type(), CV_8UC1);
            ASSERT_EQ(truth.type(), CV_8UC1);
            ASSERT_EQ(colour.size(), cv::Size(c.width, c.height));
            ASSERT_EQ(truth.size(), cv::Size(c.width, c.height));
            ASSERT_EQ(depth.size(), cv::Size(c.depthWidth, c.depthHeight));
            // Rounding up keeps the last sample inside the truth: at width 50 and scale 4 the last
            // x is 12, which reads truth column 48. The comparison is exact because these samples
            // are picked, not averaged.
            for (int y = 0; y < depth.rows; ++y)
                for (int x = 0; x < depth.cols; ++x)
                    ASSERT_EQ(depth.at<uint8_t>(y, x), truth.at<uint8_t>(c.scale * y, c.scale * x)) << y << "," << x;
            double lowest = 0;
            cv::minMaxLoc(truth, &lowest);
            EXPECT_GE(lowest, 1) << "0 is reserved for unknown depth";
        }
    }
}

// 16-bit depth is the scene's finer depth, rounding to the 8-bit levels; the
// streams hold the same frames as the PNGs, colour through OpenCV's 4:2:0.
TEST_F(GenTest, SixteenBitDepthAndStreamsHoldTheSameFrames)
{
    // All four runs draw the same two frames, 1 and 2, and differ in bit depth and file format, so
    // each can be checked against the others.
    const std::string common = "--width 64 --height 48 --scale 4 --frames 2 --start 1 --holes";
    ASSERT_EQ(gen(common + " --out a").status, 0);
    ASSERT_EQ(gen(common + " --out b --depth-bits 16").status, 0);
    ASSERT_EQ(gen(common + " --out c --depth-bits 16 --format y4m").status, 0);
    ASSERT_EQ(gen(common + " --out d --format yuv").status, 0);
    // The run writes frames 1 and 2, yet three are asked for, since the streams hold frame 0 as
    // well. The lambda returns a value, so it cannot use ASSERT_NE, which returns nothing; the
    // caller has to check the pointers.
    auto open = [&](const std::string &name, FrameKind kind, int w, int h) {
        std::string error;
        auto source = openFrameSource(FrameSourceRequest{(dir_ / name).string(), kind, w, h, 0, 3, 0}, &error);
        EXPECT_NE(source, nullptr) << error;
        return source;
    };
    const auto colourY4m = open("c/color.y4m", FrameKind::color, 64, 48);
    const auto depthY4m = open("c/depth.y4m", FrameKind::depth, 16, 12);
    const auto colourYuv = open("d/color.yuv", FrameKind::color, 64, 48);
    const auto depthYuv = open("d/depth.yuv", FrameKind::depth, 16, 12);
    // Stops here if a stream did not open, because the pointers are dereferenced from the next
    // line on.
    ASSERT_TRUE(colourY4m && depthY4m && colourYuv && depthYuv);
    EXPECT_EQ(depthY4m->depthBits(), 16);
    for (int t : {1, 2}) {
        SCOPED_TRACE(t);
        const std::string n = "_000" + std::to_string(t) + ".png";
        const cv::Mat truth8 = image("a/truth" + n), truth16 = image("b/truth" + n);
        const cv::Mat depth8 = image("a/depth" + n), depth16 = image("b/depth" + n);
        ASSERT_EQ(truth16.type(), CV_16UC1);
        ASSERT_EQ(depth16.type(), CV_16UC1);
        cv::Mat levels(truth16.size(), CV_8UC1);
        // Rounds 16 bits to the nearest 8-bit level and clamps to 1..255. A value of 5000 gives
        // 5128 / 256 = 20; 65500 would give 256 and is held at 255; 100 would give 0 and is raised
        // to 1, since 0 means unknown.
        for (int y = 0; y < levels.rows; ++y)
            for (int x = 0; x < levels.cols; ++x)
                levels.at<uint8_t>(y,
                                   x) = uint8_t(std::max(1, std::min(255, (truth16.at<uint16_t>(y, x) + 128) / 256)));
        EXPECT_EQ(cv::norm(levels, truth8, cv::NORM_INF), 0) << "rounded to 8 bits, the 8-bit truth";
        EXPECT_EQ(cv::countNonZero(depth16 == 0), cv::countNonZero(depth8 == 0)) << "the same holes";
        EXPECT_EQ(cv::norm(depthY4m->read(t).image, depth16, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(depthYuv->read(t).image, depth8, cv::NORM_INF), 0);
        // Storing colour as 4:2:0 loses chroma detail, so the stream cannot equal the PNG
        // directly. The PNG is sent through the same conversion there and back, after which the
        // two must agree exactly.
        cv::Mat yuv, throughYuv;
        cv::cvtColor(image("a/color" + n), yuv, cv::COLOR_BGR2YUV_I420);
        cv::cvtColor(yuv, throughYuv, cv::COLOR_YUV2BGR_I420);
        EXPECT_EQ(cv::norm(colourY4m->read(t).image, throughYuv, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(colourYuv->read(t).image, throughYuv, cv::NORM_INF), 0);
    }
    EXPECT_FALSE(fs::exists(dir_ / "c/truth_0000.png")) << "frame 0 is in the streams only";
    // The colour width 66 is even, but 66 / 4 rounds up to a depth width of 17, and that is what
    // gets the run refused.
    EXPECT_EQ(gen("--width 66 --height 48 --scale 4 --frames 1 --out e --format y4m").status, 2) << "odd depth width";
}

// The scene must hold what colour-guided upsampling is judged on: a wide
// depth range, slanted surfaces, and colour edges that are not depth edges.
TEST_F(GenTest, SceneHasDepthRangeSlopesAndPaintedEdges)
{
    // One 320x240 frame is enough, as the test measures properties of the picture and not motion.
    ASSERT_EQ(gen("--width 320 --height 240 --scale 2 --frames 1 --out s").status, 0);
    const cv::Mat colour = image("s/color_0000.png"), truth = image("s/truth_0000.png");
    double lowest = 0, highest = 0;
    cv::minMaxLoc(truth, &lowest, &highest);
    EXPECT_GE(highest - lowest, 160);
    int slopeSteps = 0, paintedEdges = 0;
    for (int y = 0; y < truth.rows; ++y) {
        // Starts at column 2 because the painted edge test looks two pixels back.
        for (int x = 2; x < truth.cols; ++x) {
            // A difference of exactly one level between neighbours counts as a slope: a surface
            // facing the camera gives 0, and an object boundary usually gives more.
            const int step = truth.at<uint8_t>(y, x) - truth.at<uint8_t>(y, x - 1);
            if (step == 1 || step == -1)
                ++slopeSteps;
            // Adds up the differences of the three channels over two pixels, so 50, 40 and 40 make
            // 130 and pass the limit of 120. With the depth moving by one level at most, such a
            // colour change lies on a surface and not at its border.
            const cv::Vec3b a = colour.at<cv::Vec3b>(y, x), b = colour.at<cv::Vec3b>(y, x - 2);
            const int colourStep = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            const int depthStep = std::abs(truth.at<uint8_t>(y, x) - truth.at<uint8_t>(y, x - 2));
            if (colourStep > 120 && depthStep <= 1)
                ++paintedEdges;
        }
    }
    // Both limits are low beside the 318 x 240 = 76320 positions visited; they show that the
    // features are present, not how many there should be.
    EXPECT_GT(slopeSteps, 1000);
    EXPECT_GT(paintedEdges, 1000);
}

// Two runs differing in --holes alone are compared sample by sample.
TEST_F(GenTest, HolesZeroOnlyLowResolutionDepth)
{
    const std::string common = "--width 320 --height 240 --scale 2 --frames 2 --seed 3";
    ASSERT_EQ(gen(common + " --out whole").status, 0);
    ASSERT_EQ(gen(common + " --holes --out holed").status, 0);
    for (const char *frame : {"0000", "0001"}) {
        SCOPED_TRACE(frame);
        const std::string f = std::string(frame) + ".png";
        // Colour and truth must match to the byte, so the option may not disturb the scene's
        // random choices either.
        EXPECT_EQ(bytes("whole/color_" + f), bytes("holed/color_" + f));
        EXPECT_EQ(bytes("whole/truth_" + f), bytes("holed/truth_" + f));
        const cv::Mat whole = image("whole/depth_" + f), holed = image("holed/depth_" + f);
        ASSERT_EQ(whole.size(), holed.size());
        int zeros = 0;
        for (int y = 0; y < whole.rows; ++y) {
            for (int x = 0; x < whole.cols; ++x) {
                const int w = whole.at<uint8_t>(y, x), h = holed.at<uint8_t>(y, x);
                // The whole run has no zeros, so a zero in the holed run can come from --holes
                // alone. Elsewhere the two must be equal.
                ASSERT_NE(w, 0);
                if (h == 0)
                    ++zeros;
                else
                    ASSERT_EQ(h, w) << y << "," << x;
                // Occlusion shadow: the two samples left of a rise in depth are unknown.
                if (x >= 2 && w - whole.at<uint8_t>(y, x - 1) >= 20) {
                    // For example, with levels 40 at column 4 and 60 at column 5, the rise of 20
                    // requires zeros at columns 4 and 3. The x >= 2 condition keeps x - 2 inside
                    // the row.
                    EXPECT_EQ(holed.at<uint8_t>(y, x - 1), 0) << y << "," << x;
                    EXPECT_EQ(holed.at<uint8_t>(y, x - 2), 0) << y << "," << x;
                }
            }
        }
        // At least one hole, but less than a quarter: of the 160 x 120 = 19200 samples, fewer than
        // 4800 may be zero.
        EXPECT_GT(zeros, 0);
        EXPECT_LT(zeros, whole.rows * whole.cols / 4);
    }
}

// Area: the block means, rounded half up. Bicubic: the antialiased resize,
// close to the block means and within the truth's range where it has no
// edge (the kernel's negative lobes overshoot only at edges). 16-bit frames hold the
// same samples, finer.
TEST_F(GenTest, AreaAndBicubicDownsampling)
{
    // Neither 130 nor 98 is a multiple of 4, so the last depth column and row come from blocks
    // that are cut to 2 pixels by the image border.
    const std::string common = "--width 130 --height 98 --scale 4 --frames 1 --seed 5";
    ASSERT_EQ(gen(common + " --out area --downsample area").status, 0);
    ASSERT_EQ(gen(common + " --out cubic --downsample bicubic").status, 0);
    ASSERT_EQ(gen(common + " --out cubic16 --downsample bicubic --depth-bits 16").status, 0);
    const cv::Mat truth = image("area/truth_0000.png"), area = image("area/depth_0000.png");
    const cv::Mat cubic = image("cubic/depth_0000.png"), cubic16 = image("cubic16/depth_0000.png");
    ASSERT_EQ(area.size(), cv::Size(33, 25));
    ASSERT_EQ(cubic.size(), area.size());
    ASSERT_EQ(cubic16.type(), CV_16UC1);
    int flat = 0;
    for (int y = 0; y < area.rows; ++y)
        for (int x = 0; x < area.cols; ++x) {
            // Clipping makes the mean one over the pixels that exist: the block at x = 32 covers
            // columns 128 and 129 and so has 8 pixels, or 4 in the corner, instead of 16.
            const cv::Rect block = cv::Rect(4 * x, 4 * y, 4, 4) & cv::Rect(0, 0, truth.cols, truth.rows);
            const int count = block.area(), sum = int(cv::sum(truth(block))[0]);
            // Integer form of the mean rounded half up. A sum of 40 over 16 pixels is 2.5, and (80
            // + 16) / 32 gives 3.
            ASSERT_EQ(area.at<uint8_t>(y, x), (2 * sum + count) / (2 * count)) << y << "," << x;
            // The cubic kernel reaches two samples each way, which at scale 4 is 8 pixels. Around
            // the block's centre at 4x + 2 that spans columns 4x - 6 to 4x + 9, hence 16 pixels
            // from an offset of -6.
            const cv::Rect window = cv::Rect(4 * x - 6, 4 * y - 6, 16, 16) & cv::Rect(0, 0, truth.cols, truth.rows);
            double lo = 0, hi = 0;
            cv::minMaxLoc(truth(window), &lo, &hi);
            // Windows cut by the border are left out by the area test, 256 being 16 x 16. In the
            // rest a spread of 16 levels or less counts as edge-free, and one level either way is
            // allowed.
            if (hi - lo <= 16 && window.area() == 256) {
                ++flat;
                EXPECT_GE(cubic.at<uint8_t>(y, x), lo - 1) << y << "," << x;
                EXPECT_LE(cubic.at<uint8_t>(y, x), hi + 1) << y << "," << x;
            }
            // Divided by 256, the 16-bit sample is in 8-bit levels and may differ from the 8-bit
            // one by a level at most.
            EXPECT_NEAR(cubic16.at<uint16_t>(y, x) / 256.0, cubic.at<uint8_t>(y, x), 1.0) << y << "," << x;
        }
    // Guards the range check above, which would pass without testing anything if no window were
    // flat.
    EXPECT_GT(flat, 100);
    cv::Mat difference;
    cv::absdiff(area, cubic, difference);
    EXPECT_LT(cv::mean(difference)[0], 2.0);
}

// Noise of the documented deviation, fresh each frame, reproducible, holes
// kept; --static repeats frame 0's colour and truth.
TEST_F(GenTest, DepthNoiseAndStaticScenes)
{
    // The runs share the scene and its holes, so with --static any difference between depth frames
    // comes from the noise.
    const std::string common = "--width 240 --height 180 --scale 2 --frames 3 --seed 4 --holes";
    ASSERT_EQ(gen(common + " --out clean --static").status, 0);
    ASSERT_EQ(gen(common + " --out noisy --static --depth-noise 3").status, 0);
    ASSERT_EQ(gen(common + " --out again --static --depth-noise 3").status, 0);
    ASSERT_EQ(gen(common + " --out other --static --depth-noise 3 --noise-seed 9").status, 0);
    ASSERT_EQ(gen(common + " --out wide --static --depth-noise 3 --depth-bits 16").status, 0);
    // Without noise frames 0 and 2 must be the same files, which is the basis for reading the
    // other runs' differences as noise.
    for (const char *kind : {"color_", "truth_", "depth_"})
        EXPECT_EQ(bytes(std::string("clean/") + kind + "0000.png"), bytes(std::string("clean/") + kind + "0002.png"))
            << kind;
    // Compares frame 1 of the noisy run with frame 0 of the clean one: noise leaves colour alone
    // and the scene stands still.
    EXPECT_EQ(bytes("noisy/color_0001.png"), bytes("clean/color_0000.png"));
    EXPECT_EQ(bytes("noisy/depth_0001.png"), bytes("again/depth_0001.png"));
    EXPECT_NE(bytes("noisy/depth_0001.png"), bytes("other/depth_0001.png"));
    EXPECT_NE(bytes("noisy/depth_0000.png"), bytes("noisy/depth_0001.png"));
    for (const char *dir : {"noisy", "wide"}) {
        SCOPED_TRACE(dir);
        double sumSquares = 0;
        int samples = 0;
        for (const char *frame : {"0000", "0001", "0002"}) {
            cv::Mat clean = image(std::string("clean/depth_") + frame + ".png"), noisy;
            image(std::string(dir) + "/depth_" + frame + ".png").convertTo(noisy, CV_64F);
            // Brings 16-bit samples back to 8-bit levels, so that both runs are measured against
            // the same clean 8-bit picture and the same deviation.
            const double unit = std::string(dir) == "wide" ? 256 : 1;
            for (int y = 0; y < clean.rows; ++y)
                for (int x = 0; x < clean.cols; ++x) {
                    const int v = clean.at<uint8_t>(y, x);
                    // Holds in both directions: noise may not fill a hole, nor push a known sample
                    // down to 0, which would turn it into one.
                    ASSERT_EQ(noisy.at<double>(y, x) == 0, v == 0) << "holes stay holes";
                    if (v == 0 || v < 20 || v > 235)
                        continue;  // away from the clamps
                    // The deviation falls as the level rises, from nearly 6 at low levels to 3 at
                    // 255. At level 51 it is 3 x (2 - 0.2) = 5.4.
                    const double sigma = 3 * (2 - v / 255.0);
                    // Dividing the error by its expected deviation puts samples of all levels on
                    // one scale, so they can be pooled into one figure.
                    const double z = (noisy.at<double>(y, x) / unit - v) / sigma;
                    sumSquares += z * z;
                    ++samples;
                }
        }
        // The three frames have 120 x 90 x 3 = 32400 samples. With over 20000 of them in use,
        // chance moves the pooled deviation by about 0.005, well inside the 0.05 allowed below.
        ASSERT_GT(samples, 20000);
        EXPECT_NEAR(std::sqrt(sumSquares / samples), 1.0, 0.05);
    }
}

// A real scene: crops moving right by --pan, unknown truth (0) left out of
// the area means, bicubic falling back to them where its taps reach it.
TEST_F(GenTest, PanningRealScene)
{
    // 44 columns fit a 32-pixel frame panned by 4 up to frame 3; the first refused case below
    // relies on frame 4 not fitting.
    cv::Mat colour(24, 44, CV_8UC3), truth(24, 44, CV_8UC1);
    cv::randu(colour, 0, 256);
    // The top left 10x8 corner is unknown. Known values run from 20 to 125, so none is 0 by
    // accident, and the jump of 60 after column 24 gives the bicubic filter an edge.
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x)
            truth.at<uint8_t>(y, x) = uint8_t(x < 10 && y < 8 ? 0 : 20 + x + (x > 24 ? 60 : 0) + y % 3);
    // A single unknown pixel inside a known block, so that a mean over 15 pixels is tested besides
    // the blocks that are wholly unknown.
    truth.at<uint8_t>(13, 13) = 0;
    ASSERT_TRUE(cv::imwrite((dir_ / "colour.png").string(), colour));
    ASSERT_TRUE(cv::imwrite((dir_ / "truth.png").string(), truth));
    const std::string scene = " --width 32 --height 24 --scale 4 --color-image colour.png --truth-image truth.png";
    ASSERT_EQ(gen("--frames 3 --pan 4 --downsample area --out area" + scene).status, 0);
    ASSERT_EQ(gen("--frames 3 --pan 4 --downsample bicubic --out cubic" + scene).status, 0);
    ASSERT_EQ(gen("--frames 3 --pan 4 --static --depth-noise 2 --out still" + scene).status, 0);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const std::string n = "_000" + std::to_string(t) + ".png";
        const cv::Rect crop(4 * t, 0, 32, 24);
        EXPECT_EQ(cv::norm(image("area/color" + n), colour(crop), cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(image("area/truth" + n), truth(crop), cv::NORM_INF), 0);
        // With --static the pan has no effect, so each frame is the crop at column 0, and depth
        // noise must leave the truth unchanged.
        EXPECT_EQ(cv::norm(image("still/truth" + n), truth(cv::Rect(0, 0, 32, 24)), cv::NORM_INF), 0);
        const cv::Mat area = image("area/depth" + n), cubic = image("cubic/depth" + n);
        ASSERT_EQ(area.size(), cv::Size(8, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const cv::Mat block = truth(cv::Rect(4 * t + 4 * x, 4 * y, 4, 4));
                const int known = cv::countNonZero(block), sum = int(cv::sum(block)[0]);
                // Takes the mean over known pixels, or 0 if there are none, which also avoids
                // dividing by zero. The block with the hole at (13,13) sums to 514 over 15 pixels,
                // and (1028 + 15) / 30 gives 34; counting the hole as a 16th pixel would give 32.
                const int mean = known ? (2 * sum + known) / (2 * known) : 0;
                ASSERT_EQ(area.at<uint8_t>(y, x), mean) << y << "," << x;
                const cv::Rect taps = cv::Rect(4 * t + 4 * x - 6, 4 * y - 6, 16, 16) & cv::Rect(0, 0, 44, 24);
                // What counts is the frame's own crop, not the whole image. In frame 1 at x = 0
                // the taps would reach columns -2 to 13, but the frame begins at column 4.
                const cv::Rect inFrame = taps & cv::Rect(4 * t, 0, 32, 24);
                // Fewer known pixels than the area means that at least one unknown lies within
                // reach, and then the bicubic sample must equal the area mean.
                if (cv::countNonZero(truth(inFrame)) < inFrame.area()) {
                    ASSERT_EQ(cubic.at<uint8_t>(y, x), mean) << y << "," << x;
                }
            }
    }
    // Images that do not fit are refused before anything is written.
    cv::Mat wide;
    // A 16-bit copy with levels times 256. It serves as an input to be refused, and further down
    // as the expected 16-bit truth.
    truth.convertTo(wide, CV_16U, 256);
    ASSERT_TRUE(cv::imwrite((dir_ / "truth16.png").string(), wide));
    ASSERT_TRUE(cv::imwrite((dir_ / "small.png").string(), truth(cv::Rect(0, 0, 40, 24))));
    struct Case {
        std::string args;
        int status;
        const char *message;
    };
    // Status 1 goes with images that cannot be used, status 2 with options that do not fit
    // together. In the first case the last frame starts at column 16, and 16 + 32 = 48 exceeds the
    // 44 available.
    const Case cases[] = {
        {"--frames 5 --pan 4" + scene, 1, "frames of 32x24 panning 4 px a frame up to frame 4 need 48x24"},
        {"--frames 1 --width 32 --height 24 --scale 4 --color-image none.png --truth-image truth.png", 1,
         "cannot read 'none.png': No such file or directory"},
        {"--frames 1 --width 32 --height 24 --scale 4 --color-image colour.png --truth-image small.png", 1,
         "the truth image 'small.png' is 40x24, the colour image 44x24"},
        {"--frames 1 --width 32 --height 24 --scale 4 --color-image colour.png --truth-image truth16.png", 1,
         "is 16-bit; give --depth-bits 16"},
        {"--frames 1 --width 32 --height 24 --scale 4 --color-image colour.png", 2, "go together"},
        {"--frames 1 --width 32 --height 24 --scale 4 --pan 2", 2, "--pan needs --color-image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = gen(c.args + " --out bad");
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "bad"));
    }
    // Here the 8-bit truth image is used with 16-bit output: its levels must come out multiplied
    // by 256, as in `wide`.
    ASSERT_EQ(gen("--frames 1 --depth-bits 16 --out wide16" + scene).status, 0);
    EXPECT_EQ(cv::norm(image("wide16/truth_0000.png"), wide(cv::Rect(0, 0, 32, 24)), cv::NORM_INF), 0);
}

TEST_F(GenTest, ParameterFile)
{
    struct Case {
        std::string args;
        std::string expected;
    };
    // The first case pins the defaults, the second sets each of them. It also shows that "seq/"
    // gains no second slash, that zero frames and a negative start are accepted, and that 81x41 at
    // scale 4 rounds up to 21x11.
    const Case cases[] = {
        {"--width 640 --height 480 --scale 2 --frames 3 --out seq --params p.txt", "seq/color_ \tcolour frame prefix\n"
                                                                                   "seq/depth_ \tdepth frame prefix\n"
                                                                                   "seq/out_ \toutput frame prefix\n"
                                                                                   "0 \tfirst frame\n"
                                                                                   "3 \tnumber of frames\n"
                                                                                   "640 \tcolour width\n"
                                                                                   "480 \tcolour height\n"
                                                                                   "320 \tdepth width\n"
                                                                                   "240 \tdepth height\n"
                                                                                   "256 \tdepth levels\n"
                                                                                   "2 \tsupport size K\n"
                                                                                   "10 \tsigma I\n"
                                                                                   "2 \tsigma S\n"
                                                                                   "9 \trelaxation R\n"},
        {"--width 81 --height 41 --scale 4 --frames 0 --start -5 --out seq/ --params p.txt "
         "--output-prefix res/o_ --levels 64 --support 3 --sigma-i 12 --sigma-s 4 --relaxation 1",
         "seq/color_ \tcolour frame prefix\n"
         "seq/depth_ \tdepth frame prefix\n"
         "res/o_ \toutput frame prefix\n"
         "-5 \tfirst frame\n"
         "0 \tnumber of frames\n"
         "81 \tcolour width\n"
         "41 \tcolour height\n"
         "21 \tdepth width\n"
         "11 \tdepth height\n"
         "64 \tdepth levels\n"
         "3 \tsupport size K\n"
         "12 \tsigma I\n"
         "4 \tsigma S\n"
         "1 \trelaxation R\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Removes the file of the case before, which could otherwise be read again if this run
        // wrote none.
        fs::remove(dir_ / "p.txt");
        ASSERT_EQ(gen(c.args).status, 0);
        EXPECT_EQ(bytes("p.txt"), c.expected);
    }
}

TEST_F(GenTest, InvalidArgumentsAreRefusedBeforeWriting)
{
    // Valid as it stands, so in the cases built from it the refusal is due to what is appended.
    const std::string ok = "--width 64 --height 48 --scale 2 --frames 1 --out bad";
    const std::string refused[] = {
        "",
        "--width 64 --height 48 --scale 2 --frames 1",  // no --out
        "--width 0 --height 48 --scale 2 --frames 1 --out bad",
        "--width 64 --height 48 --scale 0 --frames 1 --out bad",
        "--width 64 --height 48 --scale 2 --frames -1 --out bad",
        "--width 6x4 --height 48 --scale 2 --frames 1 --out bad",
        "--width 99999999999 --height 48 --scale 2 --frames 1 --out bad",
        "--width 32768 --height 16384 --scale 2 --frames 1 --out bad",  // W x H x 4 reaches 2^31
        "--width 65537 --height 1 --scale 2 --frames 1 --out bad",
        ok + " --seed -1",
        ok + " --bogus",
        ok + " --scale",
        ok + " --levels 8",  // only meaningful with --params
        ok + " --params p.txt --sigma-i 0",
        ok + " --params p.txt --relaxation 0",
        ok + " --params p.txt --support -1",
        ok + " --params p.txt --output-prefix 'o ut_'",
        ok + " --depth-bits 12",
        ok + " --format tiff",
        ok + " --format y4m --start -1",
        ok + " --downsample nearest",
        ok + " --depth-noise -1",
        ok + " --depth-noise 4x",
        ok + " --depth-noise 100.5",
        ok + " --noise-seed 3",  // without --depth-noise
        // depthup would derive scale 3 from 10 / ceil(10 / 4).
        "--width 10 --height 8 --scale 4 --frames 1 --out bad --params p.txt",
    };
    for (const std::string &args : refused) {
        SCOPED_TRACE(args);
        const Result r = gen(args);
        EXPECT_EQ(r.status, 2);
        // Searching backwards from position 0 can match at the very start alone, so this tests the
        // prefix of the message.
        EXPECT_EQ(r.err.rfind("depthup-gen: error: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "bad"));
        EXPECT_FALSE(fs::exists(dir_ / "p.txt"));
    }
    // With --help the run succeeds and prints the usage, yet writes nothing, although the other
    // arguments would be enough to generate a sequence.
    const Result help = gen(ok + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: depthup-gen"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "bad"));
}

}  // namespace

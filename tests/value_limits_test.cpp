// Values the frames cannot hold are refused or said, never silently wrapped:
// depth levels above 65536, an unknown depth above what the depth bits hold,
// 16-bit depth with 256 levels or fewer, frames larger than the parameter
// file's size, ghost samples of --border extend beyond 255 with 8-bit depth.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "depthup/depthup.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace {

// Counts matches by searching again one character after each hit, so overlapping ones count: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Colour c_NNNN.png and depth d_NNNN.png frames in a scratch directory, and
// runs of the tool on them with a parameter file of the given sizes.
struct Frames {
    ScratchDirectory dir;
    explicit Frames(const char *name) : dir(name) {}

    std::string name(const char *prefix, int n, const char *extension) const
    {
        // The precision in %.4d pads with zeros, so prefix c_ and frame 0 give c_0000.png. Longer
        // text would be cut to 63 characters by snprintf.
        char text[64];
        std::snprintf(text, sizeof text, "%s%.4d.%s", prefix, n, extension);
        return dir / text;
    }
    // A failed ASSERT leaves only this function, not the calling test, which goes on to run the
    // tool on whatever was written.
    void write(int n, const cv::Mat &colour, const cv::Mat &depth) const
    {
        ASSERT_TRUE(cv::imwrite(name("c_", n, "png"), colour));
        ASSERT_TRUE(cv::imwrite(name("d_", n, "png"), depth));
    }
    // Sizes W x H and dw x dh, `frames` frames from 0, levels L, K, R 9.
    ToolRun run(std::vector<std::string> options, int frames, int W, int H, int dw, int dh, long long levels, int k = 2,
                const char *depthPrefix = "d_") const
    {
        // The order is the file format: messages count these values from 1, so the colour width is
        // value 6, the depth levels value 10 and sigma S value 13. Moving an entry would change
        // which setting the tests vary.
        writeTextFile(dir / "p.txt",
                      parameterText({dir / "c_", dir / depthPrefix, dir / "o_", "0", std::to_string(frames),
                                     std::to_string(W), std::to_string(H), std::to_string(dw), std::to_string(dh),
                                     std::to_string(levels), std::to_string(k), "10", "2", "9"}));
        options.push_back(dir / "p.txt");
        return runTool(depthupBinary(), options);
    }
    // Read as one channel so that it compares directly with a depth value. imread returns an empty
    // image, not an error, when the file is missing.
    cv::Mat output(int n) const { return cv::imread(name("o_", n, "ppm"), cv::IMREAD_GRAYSCALE); }
};

// A uniform colour has no edges, so differences in the output stem from the depth and the
// settings. The arguments are width first, while cv::Mat takes rows first.
cv::Mat flatColour(int W, int H)
{
    return cv::Mat(H, W, CV_8UC3, cv::Scalar(90, 140, 200));
}

TEST(ValueLimits, DepthLevelsAboveWhatADepthCanHoldAreRefused)
{
    Frames f("limits-levels");
    f.write(0, flatColour(16, 12), cv::Mat(6, 8, CV_8UC1, cv::Scalar(40)));
    // The first value over the limit, one well above it, and the largest that still fits the
    // int32_t conversion below.
    for (long long levels : {65537LL, 100000LL, 2147483647LL}) {
        SCOPED_TRACE(levels);
        // Both a normal run and a --check run must refuse the file, with the same message and exit
        // status.
        for (std::vector<std::string> options : {std::vector<std::string>{}, {"--check"}}) {
            const ToolRun r = f.run(options, 1, 16, 12, 8, 6, levels);
            EXPECT_EQ(r.exitStatus, 2);
            EXPECT_NE(r.err.find("depthup: error: value 10 (depth levels) is " + std::to_string(levels)
                                 + "; it must be at most 65536\n"),
                      std::string::npos)
                << r.err;
            // The refusal must come before any output is written.
            EXPECT_FALSE(fileExists(f.name("o_", 0, "ppm")));
        }
        depthup::Parameters p;
        p.colorSize = {16, 12};
        p.depthSize = {8, 6};
        p.depthLevels = int32_t(levels);
        // The library's message is the tool's without the "depthup: error: " prefix and the line
        // end.
        EXPECT_EQ(depthup::validate(p), std::vector<std::string>{"value 10 (depth levels) is " + std::to_string(levels)
                                                                 + "; it must be at most 65536"});
    }
    // The limit itself is accepted, even with 8-bit depth frames. A flat depth of 40 must come out
    // unchanged.
    const ToolRun most = f.run({}, 1, 16, 12, 8, 6, 65536);
    EXPECT_EQ(most.exitStatus, 0) << most.err;
    // The comparison yields a mask that is non-zero where a pixel differs, so a count of 0 means
    // the whole image is 40.
    EXPECT_EQ(cv::countNonZero(f.output(0) != 40), 0);
}

TEST(ValueLimits, UnknownDepthIsDecidedByTheDepthFramesBits)
{
    // Every sample 255 but one of 40: with 255 unknown, the 40 fills the frame.
    Frames f("limits-unknown");
    cv::Mat depth(4, 4, CV_8UC1, cv::Scalar(255));
    depth.at<uint8_t>(1, 1) = 40;
    f.write(0, flatColour(8, 8), depth);
    // The last argument widens the support to 4. At a factor of 2 the farthest pixel, 7, lies at
    // 3.5 on the depth grid, 2.5 steps from the known sample at 1, so that sample is within reach
    // of the whole frame.
    const ToolRun known = f.run({"--unknown-depth", "255"}, 1, 8, 8, 4, 4, 256, 4);
    ASSERT_EQ(known.exitStatus, 0) << known.err;
    EXPECT_EQ(cv::countNonZero(f.output(0) != 40), 0);

    for (std::vector<std::string> options :
         {std::vector<std::string>{"--unknown-depth", "256"}, {"--unknown-depth", "256", "--check"}}) {
        // The accepted run above left this file. Without removing it, the check for a missing
        // output would fail for the wrong reason.
        std::remove(f.name("o_", 0, "ppm").c_str());
        const ToolRun refused = f.run(options, 1, 8, 8, 4, 4, 256, 4);
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_NE(refused.err.find("depthup: error: --unknown-depth 256 is above 255, the largest 8-bit depth; only "
                                   "16-bit depth frames take values up to 65535\n"),
                  std::string::npos)
            << refused.err;
        // The tool must refuse before it announces the start of the run.
        EXPECT_EQ(refused.out.find("Starting"), std::string::npos);
        EXPECT_FALSE(fileExists(f.name("o_", 0, "ppm")));
    }

    // 16-bit frames hold 256.
    cv::Mat deep(4, 4, CV_16UC1, cv::Scalar(256));
    deep.at<uint16_t>(1, 1) = 40;
    f.write(0, flatColour(8, 8), deep);
    // The level count goes up along with the depth width, because 16-bit frames with 256 levels
    // are refused on their own account.
    const ToolRun wide = f.run({"--unknown-depth", "256"}, 1, 8, 8, 4, 4, 65536, 4);
    EXPECT_EQ(wide.exitStatus, 0) << wide.err;
}

// The library's side of the same rule. The limit depends on which upsample overload is called, so
// the 8-bit case can be refused only when a frame arrives.
TEST(ValueLimits, UnknownDepthOfTheLibraryMustFitTheFramesBits)
{
    depthup::Parameters p;
    p.colorSize = {8, 8};
    p.depthSize = {4, 4};
    p.supportSize = 4;
    const std::vector<uint8_t> colour(8 * 8 * 3, 100);
    std::vector<uint8_t> depth(16, 255), out(64);
    // Index 5 in rows of four is row 1, column 1.
    depth[5] = 40;
    std::vector<uint16_t> deep(16, 256), deepOut(64);
    p.unknownDepth = 255;
    depthup::Upsampler(p).upsample(colour.data(), 24, depth.data(), 4, out.data(), 8);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 40));

    p.unknownDepth = 256;
    p.depthLevels = 65536;
    // Construction succeeds with 256, since that value is valid for 16-bit frames.
    depthup::Upsampler upsampler(p);
    try {
        upsampler.upsample(colour.data(), 24, depth.data(), 4, out.data(), 8);
        // Unlike FAIL, ADD_FAILURE does not return, so the checks after the try block still run.
        ADD_FAILURE() << "an unknown depth of 256 with 8-bit depth was taken";
    } catch (const depthup::Error &e) {
        EXPECT_EQ(e.kind(), depthup::Error::Kind::badFrame);
        EXPECT_EQ(e.messages(), std::vector<std::string>{"unknown depth 256 is above 255, the largest 8-bit depth; "
                                                         "only 16-bit depth frames take values up to 65535"});
    }
    // The upsampler that refused the 8-bit frame takes a 16-bit one. Here each sample is unknown,
    // so there is nothing to fill from and the output keeps 256. The steps are 4 * 2 and 8 * 2
    // bytes.
    upsampler.upsample(colour.data(), 24, deep.data(), 8, deepOut.data(), 16);
    EXPECT_EQ(deepOut, std::vector<uint16_t>(64, 256));

    // One above what 16 bits hold, so no frame could match it and validate() refuses it without
    // seeing one.
    p.unknownDepth = 65536;
    EXPECT_EQ(depthup::validate(p),
              std::vector<std::string>{"unknown depth 65536 is above 65535, the largest 16-bit depth"});
}

TEST(ValueLimits, SixteenBitDepthWithTooFewLevelsIsRefusedBeforeAnyFrame)
{
    Frames f("limits-deep");
    // Frame 0 holds 200 and frame 1 holds 4608, so with 1000 levels the first passes and the
    // second fails.
    for (int n = 0; n < 2; ++n)
        f.write(n, flatColour(16, 12), cv::Mat(6, 8, CV_16UC1, cv::Scalar(n ? 4608 : 200)));
    // The same size as a 16-bit video stream of two frames, 8 * 6 * 2 = 96 bytes each. Both bytes
    // of a sample are 1, so it reads as 257 in either byte order.
    writeTextFile(f.dir / "d.y4m", "YUV4MPEG2 W8 H6 Cmono16\nFRAME\n" + std::string(8 * 6 * 2, '\1') + "FRAME\n"
                                       + std::string(8 * 6 * 2, '\1'));
    const std::string remedy = ": raise value 10 (depth levels) to 65536\n";
    // Covers depth from numbered images and from a stream, each at the limit of 256 levels and
    // below it.
    for (const char *depth : {"d_", "d.y4m"})
        for (int levels : {256, 100}) {
            SCOPED_TRACE(std::string(depth) + " " + std::to_string(levels));
            const ToolRun r = f.run({}, 2, 16, 12, 8, 6, levels, 2, depth);
            EXPECT_EQ(r.exitStatus, 2);
            // The / operator binds before +, so the path is joined first and then placed in the
            // message.
            EXPECT_NE(r.err.find("depthup: error: the depth frames of " + f.dir / depth
                                 + " are 16-bit, but value 10 (depth levels) is " + std::to_string(levels) + remedy),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("Starting"), std::string::npos);
            EXPECT_FALSE(fileExists(f.name("o_", 0, "ppm")));
        }
    // Above 256 levels the frames run, and one whose sample lies above them
    // names its file and the remedy.
    const ToolRun r = f.run({}, 2, 16, 12, 8, 6, 1000);
    // Status 1 marks a failure during the run, against 2 for settings refused beforehand. Frame 0
    // is therefore already written when frame 1 fails.
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(fileExists(f.name("o_", 0, "ppm")));
    EXPECT_NE(r.err.find("depthup: error: " + f.name("d_", 1, "png")
                         + ": depth sample 4608 at (0, 0) is not below the 1000 depth levels; raise value 10 (depth "
                           "levels) to 65536\n"),
              std::string::npos)
        << r.err;

    // Without a parameter file the levels are --levels, and the messages say so.
    const std::vector<std::string> direct = {"--color",    f.dir / "c_", "--depth",
                                             f.dir / "d_", "--output",   f.dir / "q_"};
    // Each run starts from a fresh copy, so that --levels is given once per command.
    std::vector<std::string> options = direct;
    options.insert(options.end(), {"--levels", "256"});
    ToolRun d = runTool(depthupBinary(), options);
    EXPECT_EQ(d.exitStatus, 2);
    EXPECT_NE(d.err.find("depthup: error: the depth frames of " + f.dir / "d_"
                         + " are 16-bit, but --levels is 256: raise --levels to 65536\n"),
              std::string::npos)
        << d.err;
    options = direct;
    options.insert(options.end(), {"--levels", "1000"});
    d = runTool(depthupBinary(), options);
    // The same late failure as with the parameter file; only the remedy's wording changes to the
    // option.
    EXPECT_EQ(d.exitStatus, 1);
    EXPECT_NE(d.err.find(": depth sample 4608 at (0, 0) is not below the 1000 depth levels; raise --levels to 65536\n"),
              std::string::npos)
        << d.err;
}

// Runs the tool on oversized frames and on the same frames cropped beforehand, then compares the
// output files byte for byte.
TEST(ValueLimits, AFrameLargerThanTheParameterFileIsCroppedWithOneWarning)
{
    // The classic bytes of the top-left corner, and one warning per input.
    Frames large("limits-large"), exact("limits-exact");
    for (int n = 0; n < 3; ++n) {
        // Colour is 18 x 13 against the expected 16 x 12, and depth 10 x 7 against 8 x 6. Random
        // content makes a crop from the wrong corner or with a wrong row length visible.
        cv::Mat colour(13, 18, CV_8UC3), depth(7, 10, CV_8UC1);
        cv::randu(colour, 0, 256);
        // The upper bound is exclusive, so depths lie between 30 and 59.
        cv::randu(depth, 30, 60);
        // In the last frame the depth already has the expected size while the colour is still too
        // large, so the size of an input may change between frames.
        large.write(n, colour, n == 2 ? depth(cv::Rect(0, 0, 8, 6)) : depth);
        exact.write(n, colour(cv::Rect(0, 0, 16, 12)), depth(cv::Rect(0, 0, 8, 6)));
    }
    const ToolRun cropped = large.run({}, 3, 16, 12, 8, 6, 256);
    const ToolRun classic = exact.run({}, 3, 16, 12, 8, 6, 256);
    ASSERT_EQ(cropped.exitStatus, 0) << cropped.err;
    ASSERT_EQ(classic.exitStatus, 0) << classic.err;
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(readFileBytes(large.name("o_", n, "ppm")), readFileBytes(exact.name("o_", n, "ppm")));
    EXPECT_NE(cropped.err.find("depthup: warning: colour frame 0 is 18 x 13, larger than the 16 x 12 of the parameter "
                               "file; only its top-left 16 x 12 pixels are used\n"),
              std::string::npos)
        << cropped.err;
    EXPECT_NE(cropped.err.find("depthup: warning: depth frame 0 is 10 x 7, larger than the 8 x 6 of the parameter "
                               "file; only its top-left 8 x 6 pixels are used\n"),
              std::string::npos)
        << cropped.err;
    // Three colour frames and two depth frames are too large, yet each input warns once, so the
    // count is 2 and not 5.
    EXPECT_EQ(occurrences(cropped.err, "larger than"), 2u) << cropped.err;
    EXPECT_EQ(classic.err.find("warning"), std::string::npos) << classic.err;
}

TEST(ValueLimits, EightBitDepthWithManyLevelsKeepsExtendedBordersWithinTheFrameDepths)
{
    // Depth rising to 255 at the bottom edge: mirrored through the edge,
    // the ghosts lie above 255, and 512 levels would let them win there.
    Frames f("limits-ghosts");
    const int W = 32, H = 32, scale = 4;
    cv::Mat truth(H, W, CV_8UC1);
    // The integer division makes steps of two rows: rows 31 and 30 are 255, rows 29 and 28 are
    // 253, and row 0 is 225.
    for (int y = 0; y < H; ++y)
        truth.row(y).setTo(255 - 2 * ((H - 1 - y) / 2));
    cv::Mat depth(H / scale, W / scale, CV_8UC1);
    // Takes each fourth row and column, so the depth rows run 225, 229 and so on up to 253 in the
    // last one.
    for (int y = 0; y < depth.rows; ++y)
        for (int x = 0; x < depth.cols; ++x)
            depth.at<uint8_t>(y, x) = truth.at<uint8_t>(y * scale, x * scale);
    f.write(0, flatColour(W, H), depth);
    const ToolRun r = f.run({"--border", "extend"}, 1, W, H, W / scale, H / scale, 512, 1);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const cv::Mat out = f.output(0);
    double lowest = 0;
    // Only the bottom four rows matter, where ghosts could win. A ghost of 257 cut to its low byte
    // would be 1, far below the bound of 240, while the real depths nearby are 249 and 253.
    cv::minMaxLoc(out.rowRange(H - 4, H), &lowest);
    EXPECT_GE(lowest, 240) << "a ghost's depth above 255 was written as its low byte";

    // 16-bit depth holds more: there the ghosts may go beyond 255.
    cv::Mat deep;
    depth.convertTo(deep, CV_16U);
    // Repeats the settings of the tool's run, since the 8-bit result is compared with its output
    // below.
    depthup::Parameters p;
    p.colorSize = {W, H};
    p.depthSize = {W / scale, H / scale};
    p.depthLevels = 512;
    p.supportSize = 1;
    p.border = depthup::Border::extend;
    depthup::Upsampler upsampler(p);
    const cv::Mat colour = flatColour(W, H);
    cv::Mat deepOut(H, W, CV_16UC1), eightOut(H, W, CV_8UC1);
    // One upsampler takes the 16-bit frame first and the 8-bit frame second. The 8-bit limit on
    // ghosts must follow the current frame, not the earlier one.
    upsampler.upsample(colour.data, ptrdiff_t(colour.step), deep.ptr<uint16_t>(), ptrdiff_t(deep.step),
                       deepOut.ptr<uint16_t>(), ptrdiff_t(deepOut.step));
    upsampler.upsample(colour.data, ptrdiff_t(colour.step), depth.data, ptrdiff_t(depth.step), eightOut.data,
                       ptrdiff_t(eightOut.step));
    EXPECT_EQ(cv::countNonZero(eightOut != out), 0) << "the library and the command line differ";
    double highest = 0;
    // The null pointer skips the minimum. A maximum above 255 shows that ghosts take part in the
    // 16-bit result, as no input depth exceeds 253.
    cv::minMaxLoc(deepOut, nullptr, &highest);
    EXPECT_GT(highest, 255);
}

}  // namespace

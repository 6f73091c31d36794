// Frame names, reading and decoding frame files, and the PPM writer.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "io/frame_loader.h"
#include "io/frame_names.h"
#include "io/frame_source.h"
#include "io/ppm_writer.h"
#include "support/test_files.h"

namespace {

TEST(FrameNames, PrefixThenAtLeastFourDigits)
{
    EXPECT_EQ(frameFileName("frames/color_", 7, "png"), "frames/color_0007.png");
    EXPECT_EQ(frameFileName("out/d", 12345, "ppm"), "out/d12345.ppm");
    // The sign is not counted among the four digits, so -3 becomes -0003.
    EXPECT_EQ(frameFileName("x", -3, "png"), "x-0003.png");
    EXPECT_EQ(frameFileName("", 0, "png"), "0000.png");
    const std::string longPrefix(400, 'a');  // no fixed-size name buffer
    EXPECT_EQ(frameFileName(longPrefix.c_str(), 1, "ppm"), longPrefix + "0001.ppm");
}

// Asks for a range of one frame, starting at n, and reads it. A missing or undecodable file shows
// up in the error of the returned frame, not when the source is opened.
DecodedFrame numberedFrame(const std::string &prefix, FrameKind kind, int32_t width, int32_t height, int32_t n)
{
    std::string error;
    const auto source = openFrameSource(FrameSourceRequest{prefix, kind, width, height, n, 1, 0}, &error);
    return source->read(n);
}

TEST(FrameLoader, FilesAreFoundByPrefixAndNumberAndLargerFramesAreUsed)
{
    ScratchDirectory dir("load");
    // cv::Mat takes rows before columns: this is 4 wide and 3 high, one more each way than the 3x2
    // asked for below.
    cv::Mat color(3, 4, CV_8UC3, cv::Scalar(0, 0, 0));
    // Column 2 of row 1 is the last pixel of the 3x2 corner. Scaling the frame, or cutting it from
    // another corner, would not leave this colour there.
    color.at<cv::Vec3b>(1, 2) = cv::Vec3b(10, 20, 30);
    ASSERT_TRUE(cv::imwrite(dir / "c_0005.png", color));
    cv::Mat depth = (cv::Mat_<uint8_t>(2, 3) << 1, 2, 3, 4, 5, 6);
    ASSERT_TRUE(cv::imwrite(dir / "d_0005.png", depth));

    const DecodedFrame c = numberedFrame(dir / "c_", FrameKind::color, 3, 2, 5);
    const DecodedFrame d = numberedFrame(dir / "d_", FrameKind::depth, 2, 1, 5);
    ASSERT_EQ(c.image.size(), cv::Size(3, 2)) << c.error;
    ASSERT_EQ(d.image.size(), cv::Size(2, 1)) << d.error << "the top-left corner";
    EXPECT_EQ(c.image.at<cv::Vec3b>(1, 2), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(d.image.at<uint8_t>(0, 1), 2);
}

TEST(FrameLoader, MissingUndecodableAndSmallFramesAreRefusedByName)
{
    ScratchDirectory dir("load-bad");
    writeTextFile(dir / "c_0001.png", "not a png");
    // Two rows of three columns: the height fits the 4x2 asked for and only the width is too
    // small, so one short side is enough to refuse a frame.
    ASSERT_TRUE(cv::imwrite(dir / "c_0002.png", cv::Mat(2, 3, CV_8UC3, cv::Scalar(9, 9, 9))));
    struct Case {
        int32_t frame;
        std::string message;
    };
    for (const auto &k : {Case{0, "colour frame " + (dir / "c_0000.png") + ": No such file or directory"},
                          Case{1, "colour frame " + (dir / "c_0001.png") + ": not a decodable image"},
                          Case{2, (dir / "c_0002.png") + " is 3x2, smaller than the 4x2 of the parameter file"}}) {
        const DecodedFrame frame = numberedFrame(dir / "c_", FrameKind::color, 4, 2, k.frame);
        // A refused frame carries a message and no pixels.
        EXPECT_TRUE(frame.image.empty());
        EXPECT_EQ(frame.error, k.message);
    }
}

TEST(PpmWriter, HeaderWidthFirstThenInterleavedPlanes)
{
    ScratchDirectory dir("ppm");
    // The planes use separate ranges of values, so a swapped channel or a shifted pixel shows: the
    // first pixel must be 1, 11, 21. Unequal sides reveal a width and height written in the wrong
    // order.
    const std::vector<uint8_t> r = {1, 2, 3, 4, 5, 6, 7, 8}, g = {11, 12, 13, 14, 15, 16, 17, 18},
                               b = {21, 22, 23, 24, 25, 26, 27, 28};
    ASSERT_TRUE(ppmWriteFileRGB((dir / "f.ppm").c_str(), r.data(), g.data(), b.data(), 4, 2));
    std::string expected = "P6\n4 2\n255\n";
    for (int i = 0; i < 8; ++i)
        expected += {char(r[i]), char(g[i]), char(b[i])};
    EXPECT_EQ(readFileBytes(dir / "f.ppm"), expected);
}

// An 8-bit depth frame as P6: each sample three times, across the sixteen
// samples the fast path takes at a time and the few left of a row; rows
// rowStep samples apart.
TEST(PpmWriter, GreyDepthRepeatsEachSample)
{
    ScratchDirectory dir("ppm-grey");
    // 37 is two blocks of sixteen and 5 left over. A step of 40 leaves 3 samples after each row
    // that must not reach the file.
    const int32_t width = 37, height = 3, rowStep = 40;
    std::vector<uint8_t> depth(size_t(rowStep) * height);
    // The 120 samples all differ, since 7 * i + 3 modulo 256 doesn't repeat within 256 steps. A
    // padding sample written by mistake can't pass for a real one.
    for (size_t i = 0; i < depth.size(); ++i)
        depth[i] = uint8_t(7 * i + 3);
    ASSERT_TRUE(writeNetpbmDepth((dir / "g.ppm").c_str(), NetpbmKind::ppm, depth.data(), width, height, rowStep));
    std::string expected = "P6\n37 3\n255\n";
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            expected += std::string(3, char(depth[size_t(y * rowStep + x)]));
    EXPECT_EQ(readFileBytes(dir / "g.ppm"), expected);
}

TEST(PpmWriter, ReplacesAnExistingFrameWhole)
{
    ScratchDirectory dir("ppm-replace");
    // Much longer than the 14 bytes of the new frame, so any old content left behind it would
    // show.
    writeTextFile(dir / "f.ppm", std::string(1000, 'x'));
    const std::vector<uint8_t> plane = {7};
    ASSERT_TRUE(ppmWriteFileRGB((dir / "f.ppm").c_str(), plane.data(), plane.data(), plane.data(), 1, 1));
    EXPECT_EQ(readFileBytes(dir / "f.ppm"), std::string("P6\n1 1\n255\n\7\7\7"));
}

TEST(PpmWriter, FailuresAreReportedAndLeaveNoFile)
{
    ScratchDirectory dir("ppm-fail");
    const std::vector<uint8_t> plane(6, 1);
    // The directory doesn't exist, so this failure comes at opening. The message goes to standard
    // output and the system's reason to standard error.
    const std::string missingDir = dir / "nowhere/f.ppm";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ppmWriteFileRGB(missingDir.c_str(), plane.data(), plane.data(), plane.data(), 3, 2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "(ppmWriteFileRGB) Can't open file named '" + missingDir + "' for writing\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No such file or directory"), std::string::npos);

    // The first captures were ended by reading them; GoogleTest allows one capture of a stream at
    // a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // On Linux /dev/full opens normally and fails on writing, which reaches the other failure
    // path. A frame this small may sit in a buffer until it is flushed, so the writer has to
    // notice errors that late as well.
    EXPECT_FALSE(ppmWriteFileRGB("/dev/full", plane.data(), plane.data(), plane.data(), 3, 2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("writing /dev/full failed: No space left on device"),
              std::string::npos);
}

}  // namespace

// depthup/opencv.h: frames as cv::Mat, each wrong type, channel count or
// size refused by name before a pixel is read; right ones give the bytes of
// the raw-pointer interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "depthup/depthup.h"
#include "depthup/opencv.h"

namespace {

// Exercises the cv::Mat form of depthup::upsample with an Upsampler built for 16 x 12 colour and 8
// x 6 depth. One test passes it wrong frames and compares the messages of the Error it throws; the
// other passes the same valid frames through the cv::Mat function and the Upsampler's own pointer
// method and requires equal pixels. messagesOf turns the exception into a list that is empty on
// success, so refusals and accepted frames are checked in the same way.
const int W = 16, H = 12, dw = 8, dh = 6;

depthup::Parameters parameters()
{
    depthup::Parameters p;
    p.colorSize = {W, H};
    p.depthSize = {dw, dh};
    // 65536 levels cover every 16-bit value, so one set of parameters serves both the 8-bit and
    // the 16-bit depth frames.
    p.depthLevels = 65536;
    return p;
}

cv::Mat randomImage(int rows, int cols, int type, int high)
{
    cv::Mat m(rows, cols, type);
    // randu excludes its upper bound, so high = 256 gives the full range 0 to 255.
    cv::randu(m, 0, high);
    return m;
}

std::vector<std::string> messagesOf(depthup::Upsampler &upsampler, const cv::Mat &bgr, const cv::Mat &depth,
                                    cv::Mat &out)
{
    // Only depthup::Error is caught; an exception of another type, such as cv::Exception, escapes
    // and fails the test.
    try {
        depthup::upsample(upsampler, bgr, depth, out);
    } catch (const depthup::Error &e) {
        EXPECT_EQ(e.kind(), depthup::Error::Kind::badFrame);
        return e.messages();
    }
    return {};
}

TEST(OpenCvInterface, EveryWrongFrameIsNamed)
{
    const cv::Mat colour = randomImage(H, W, CV_8UC3, 256), depth = randomImage(dh, dw, CV_8UC1, 200);
    const std::string colourType = "; it must be 8-bit unsigned with 3 channels (blue, green, red)";
    const std::string depthType = "; it must be 8 or 16-bit unsigned with 1 channel";
    // The first two extents are those of a right depth frame, which leaves the number of
    // dimensions as the only fault.
    const int sizes[3] = {dh, dw, 1};
    struct Case {
        const char *name;
        cv::Mat bgr, depth;
        std::vector<std::string> messages;
    };
    // The Mats built in the table have unset pixels, as only their headers matter. cv::Mat takes
    // rows first while the messages give width first, so cv::Mat(dw, dh) is reported as 6 x 8.
    // With both frames wrong, both messages are expected, colour first.
    const std::vector<Case> cases = {
        {"grey colour",
         cv::Mat(H, W, CV_8UC1),
         depth,
         {"the colour frame is 8-bit unsigned with 1 channel" + colourType}},
        {"BGRA colour",
         cv::Mat(H, W, CV_8UC4),
         depth,
         {"the colour frame is 8-bit unsigned with 4 channels" + colourType}},
        {"16-bit colour",
         cv::Mat(H, W, CV_16UC3),
         depth,
         {"the colour frame is 16-bit unsigned with 3 channels" + colourType}},
        {"float colour",
         cv::Mat(H, W, CV_32FC3),
         depth,
         {"the colour frame is 32-bit float with 3 channels" + colourType}},
        {"colour too wide",
         cv::Mat(H, W + 1, CV_8UC3),
         depth,
         {"the colour frame is 17 x 12; the upsampler takes 16 x 12"}},
        {"colour empty", cv::Mat(), depth, {"the colour frame is empty"}},
        {"three-channel depth",
         colour,
         cv::Mat(dh, dw, CV_8UC3),
         {"the depth frame is 8-bit unsigned with 3 channels" + depthType}},
        {"signed 16-bit depth",
         colour,
         cv::Mat(dh, dw, CV_16SC1),
         {"the depth frame is 16-bit signed with 1 channel" + depthType}},
        {"float depth",
         colour,
         cv::Mat(dh, dw, CV_32FC1),
         {"the depth frame is 32-bit float with 1 channel" + depthType}},
        {"depth transposed", colour, cv::Mat(dw, dh, CV_8UC1), {"the depth frame is 6 x 8; the upsampler takes 8 x 6"}},
        {"depth of three dimensions",
         colour,
         cv::Mat(3, sizes, CV_8UC1),
         {"the depth frame has 3 dimensions; it must have 2"}},
        {"both wrong",
         cv::Mat(H / 2, W / 2, CV_8UC3),
         cv::Mat(dh, dw, CV_16UC3),
         {"the colour frame is 8 x 6; the upsampler takes 16 x 12",
          "the depth frame is 16-bit unsigned with 3 channels" + depthType}},
    };
    // One upsampler takes every bad frame in turn, so a refusal that upset its state would show in
    // a later case or in the good call at the end.
    depthup::Upsampler upsampler(parameters());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat out(2, 2, CV_8UC1, cv::Scalar(7));
        EXPECT_EQ(messagesOf(upsampler, c.bgr, c.depth, out), c.messages);
        EXPECT_EQ(out.size(), cv::Size(2, 2)) << "out is left alone";
    }
    // The upsampler stays usable.
    cv::Mat out;
    EXPECT_TRUE(messagesOf(upsampler, colour, depth, out).empty());
}

TEST(OpenCvInterface, FramesGiveTheBytesOfTheRawInterface)
{
    depthup::Upsampler upsampler(parameters());
    // Crops of larger images: rows further apart than a row.
    const cv::Mat wideColour = randomImage(H + 3, W + 5, CV_8UC3, 256);
    // The crop keeps its parent's step: 21 * 3 = 63 bytes from row to row, of which 48 are its
    // own.
    const cv::Mat colour = wideColour(cv::Rect(2, 1, W, H));
    for (int type : {CV_8UC1, CV_16UC1}) {
        SCOPED_TRACE(type);
        const cv::Mat wideDepth = randomImage(dh + 2, dw + 3, type, type == CV_8UC1 ? 256 : 4000);
        const cv::Mat depth = wideDepth(cv::Rect(1, 1, dw, dh));
        cv::Mat expected(H, W, type);
        // The pointer type picks the 8-bit or 16-bit overload. The steps are in bytes for both,
        // since cv::Mat::step counts bytes.
        if (type == CV_16UC1)
            upsampler.upsample(colour.data, ptrdiff_t(colour.step), depth.ptr<uint16_t>(), ptrdiff_t(depth.step),
                               expected.ptr<uint16_t>(), ptrdiff_t(expected.step));
        else
            upsampler.upsample(colour.data, ptrdiff_t(colour.step), depth.data, ptrdiff_t(depth.step), expected.data,
                               ptrdiff_t(expected.step));
        cv::Mat out(3, 3, CV_32FC1);  // of another size and type: allocated anew
        depthup::upsample(upsampler, colour, depth, out);
        // Type and size are asserted first because the comparison of two Mats below needs them to
        // match.
        ASSERT_EQ(out.type(), type);
        ASSERT_EQ(out.size(), cv::Size(W, H));
        EXPECT_EQ(cv::countNonZero(out != expected), 0);
        // The depth's own Mat as the output: its pixels are read before it is replaced.
        cv::Mat inPlace = depth.clone();
        // The same Mat goes in as 8 x 6 depth and must come back as the 16 x 12 result.
        depthup::upsample(upsampler, colour, inPlace, inPlace);
        EXPECT_EQ(cv::countNonZero(inPlace != expected), 0);
    }
}

}  // namespace

// The recommended settings configure an upsampler at every factor they serve.
#include <gtest/gtest.h>

#include <vector>

#include "depthup/recommended.h"

namespace {

TEST(Recommended, EveryKindAndFactorConfiguresAndKeepsAFlatDepth)
{
    for (const auto kind : {depthup::InputKind::clean, depthup::InputKind::holes, depthup::InputKind::sensor})
        for (const int32_t factor : {1, 2, 3, 4, 8, 16}) {
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", factor " + std::to_string(factor));
            const depthup::Size depthSize{12, 9}, colorSize{12 * factor, 9 * factor};
            const depthup::Parameters p = depthup::recommendedParameters(colorSize, depthSize, kind);
            EXPECT_TRUE(depthup::validate(p).empty());
            EXPECT_EQ(depthup::upsamplingFactor(p), factor);
            EXPECT_EQ(p.colorSize.width, colorSize.width);
            EXPECT_EQ(p.depthSize.height, depthSize.height);
            depthup::Parameters one = p;
            one.threads = 1;
            depthup::Upsampler upsampler(one);
            const std::vector<uint8_t> bgr(size_t(colorSize.width) * colorSize.height * 3, 90);
            const std::vector<uint8_t> depth(size_t(depthSize.width) * depthSize.height, 7);
            std::vector<uint8_t> out(size_t(colorSize.width) * colorSize.height, 0);
            upsampler.upsample(bgr.data(), colorSize.width * 3, depth.data(), depthSize.width, out.data(),
                               colorSize.width);
            EXPECT_EQ(std::vector<uint8_t>(out.size(), 7), out);
        }
}

TEST(Recommended, OnlySensorDepthLeavesTheClassicSampling)
{
    const depthup::Size colorSize{64, 48}, depthSize{16, 12};
    const auto clean = depthup::recommendedParameters(colorSize, depthSize, depthup::InputKind::clean);
    EXPECT_EQ(clean.sampleOffset, 0);
    EXPECT_EQ(clean.unknownDepth, depthup::noUnknownDepth);
    EXPECT_EQ(depthup::recommendedParameters(colorSize, depthSize, depthup::InputKind::holes).unknownDepth, 0);
    const auto sensor = depthup::recommendedParameters(colorSize, depthSize, depthup::InputKind::sensor);
    EXPECT_EQ(depthup::sampleOffsetOf(sensor), 1);
    EXPECT_EQ(sensor.unknownDepth, 0);
}

}  // namespace

// The recommended settings configure an upsampler at every factor they serve.
#include <gtest/gtest.h>

#include <tuple>

#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/test_files.h"

#include "depthup/recommended.h"

namespace {

// Runs each kind at each factor from the settings to the finished image: the parameters must
// validate, give back the factor and sizes they were made from, and drive a real upsampling. A
// constant depth is the one input whose right answer needs no reference image, as every output
// pixel must equal the input value whatever the vote or weights.
TEST(Recommended, EveryKindAndFactorConfiguresAndKeepsAFlatDepth)
{
    for (const auto kind : {depthup::InputKind::clean, depthup::InputKind::holes, depthup::InputKind::sensor})
        for (const int32_t factor : {1, 2, 3, 4, 8, 16}) {
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", factor " + std::to_string(factor));
            // The colour size is an exact multiple of the depth size, so factor 16 pairs 192 x 144
            // colour with 12 x 9 depth.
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
            // The value 7 differs from the 0 that marks unknown depth for holes and sensor, and
            // from the 0 that fills the output beforehand, so a pixel left unwritten fails the
            // comparison.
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
    // Read through sampleOffsetOf because the field itself may hold centredSamples instead of a
    // plain offset; at this factor of 4 the offset comes to 1.
    EXPECT_EQ(depthup::sampleOffsetOf(sensor), 1);
    EXPECT_EQ(sensor.unknownDepth, 0);
}

// The parameter files of sample/ hold the library's settings: values 6 to
// 14 and the options of their first line give recommendedParameters'.
TEST(Recommended, SampleFilesHoldTheSameSettings)
{
    struct File {
        const char *name;
        depthup::InputKind kind;
    } const files[] = {{"clean-x2", depthup::InputKind::clean},   {"clean-x4", depthup::InputKind::clean},
                       {"clean-x8", depthup::InputKind::clean},   {"holes-x4", depthup::InputKind::holes},
                       {"sensor-x4", depthup::InputKind::sensor}, {"sensor-x8", depthup::InputKind::sensor},
                       {"sensor-x16", depthup::InputKind::sensor}};
    for (const File &f : files) {
        SCOPED_TRACE(f.name);
        std::istringstream text(readFileBytes(std::string(sourceDirectory()) + "/sample/" + f.name + ".params"));
        std::string line, options;
        std::vector<int32_t> values;
        while (std::getline(text, line)) {
            // The prefix is 10 characters long, so the space after the colon stays, and one more
            // is added at the end. Each option can then be searched for with a space on both
            // sides, even the last on the line.
            if (line.rfind("# options:", 0) == 0)
                options = line.substr(10) + " ";
            else if (!line.empty() && line[0] != '#' && values.size() < 14)
                values.push_back(values.size() < 3 ? 0 : std::stoi(line));
        }
        // An assertion that stops the test, since the indices up to 13 are read next.
        ASSERT_EQ(values.size(), 14u);
        // Indices count from 0, so values 6 to 9 of the file are the colour width and height, then
        // the depth width and height.
        const depthup::Parameters p = depthup::recommendedParameters({values[5], values[6]}, {values[7], values[8]},
                                                                     f.kind);
        EXPECT_EQ(values[9], p.depthLevels);
        EXPECT_EQ(values[10], p.supportSize);
        EXPECT_EQ(values[11], p.sigmaI);
        EXPECT_EQ(values[12], p.sigmaS);
        EXPECT_EQ(values[13], p.relaxation);
        // Comparing two truths checks both directions: an option missing from the file fails, and
        // so does one the recommended settings do not use.
        EXPECT_EQ(options.find(" --vote direct ") != std::string::npos, p.vote == depthup::Vote::direct) << options;
        EXPECT_EQ(options.find(" --snap off ") != std::string::npos, p.snap == depthup::Snap::off) << options;
        EXPECT_EQ(options.find(" --sample-offset centre ") != std::string::npos,
                  p.sampleOffset == depthup::centredSamples)
            << options;
        // Not compared with p: the clean files must carry this option too, although the clean
        // settings have noUnknownDepth.
        EXPECT_NE(options.find(" --unknown-depth 0 "), std::string::npos) << options;
    }
}

// A run that keeps the classic vote (the command line without a parameter
// file) takes the classic vote's settings where the kind's vote is direct.
TEST(Recommended, TheClassicVotesSettingsWhereTheKindVotesDirectly)
{
    const depthup::Size colorSize{64, 48}, depthSize{16, 12};
    const auto direct = depthup::recommendedParameters(colorSize, depthSize, depthup::InputKind::clean);
    // The clean kind has to vote directly by default, or asking for the classic vote below would
    // show no change of settings.
    ASSERT_EQ(direct.vote, depthup::Vote::direct);
    const auto classic = depthup::recommendedParameters(colorSize, depthSize, depthup::InputKind::clean,
                                                        depthup::Vote::classic);
    EXPECT_EQ(classic.vote, depthup::Vote::classic);
    EXPECT_EQ(std::make_tuple(classic.supportSize, classic.sigmaI, classic.sigmaS, classic.relaxation),
              std::make_tuple(1, 10, 1, 9));
    const auto holes = depthup::recommendedParameters(colorSize, depthSize, depthup::InputKind::holes);
    const auto holesClassic = depthup::recommendedParameters(colorSize, depthSize, depthup::InputKind::holes,
                                                             depthup::Vote::classic);
    // With the vote in the tuple, this also requires that holes already use the classic vote by
    // default, so asking for it changes none of these settings.
    EXPECT_EQ(std::make_tuple(holes.supportSize, holes.sigmaI, holes.sigmaS, holes.relaxation, holes.vote),
              std::make_tuple(holesClassic.supportSize, holesClassic.sigmaI, holesClassic.sigmaS,
                              holesClassic.relaxation, holesClassic.vote));
}

}  // namespace

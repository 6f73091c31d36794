// The library's Upsampler: the command line's bytes from frames in memory
// (any row steps, any thread count, 8 or 16-bit depth), its errors, and the
// settings it passes on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "depthup/depthup.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace {

// A copy of the image whose rows lie `padding` bytes further apart.
cv::Mat padded(const cv::Mat &image, int padding)
{
    // The returned header shares the wide buffer, which stays allocated through its reference
    // count. Padding counts columns, so 5 lengthens the row step by 15 bytes for colour, 5 for
    // 8-bit depth and 10 for 16-bit depth. The value 77 fills the gap, so that code ignoring the
    // step reads samples that do not belong to the image.
    cv::Mat wide(image.rows, image.cols + padding, image.type(), cv::Scalar::all(77));
    image.copyTo(wide(cv::Rect(0, 0, image.cols, image.rows)));
    return wide(cv::Rect(0, 0, image.cols, image.rows));
}

// One generated test case. The unknown depth appears twice, as a tool option in toolArgs and as a
// number for the library, and the two must agree or the compared runs use different settings.
struct Sequence {
    int32_t width, height, scale;
    std::vector<std::string> generatorArgs, toolArgs;
    int32_t unknownDepth;
};

// Takes the depth size from the decoded frame rather than computing it from the scale. Fields not
// set here keep the library's defaults, so the byte comparison relies on those giving the same
// result as the generated parameter file.
depthup::Parameters parametersFor(const Sequence &k, const cv::Mat &depth)
{
    depthup::Parameters p;
    p.colorSize = {k.width, k.height};
    p.depthSize = {depth.cols, depth.rows};
    p.unknownDepth = k.unknownDepth;
    return p;
}

// The generator writes the frames and p.txt, the tool filters them from disk, and its first output
// plane becomes the reference. The library then filters the same decoded images in memory, and its
// output must equal that plane byte for byte.
TEST(Upsampler, GivesTheCommandLinesBytesForAnyRowStepsThreadsAndDepthWidth)
{
    const Sequence sequences[] = {
        {64, 48, 2, {}, {}, depthup::noUnknownDepth},
        {96, 72, 4, {"--holes", "--seed", "5"}, {"--unknown-depth", "0"}, 0},
    };
    for (const Sequence &k : sequences) {
        SCOPED_TRACE(k.scale);
        ScratchDirectory dir("upsampler-" + std::to_string(k.scale));
        std::vector<std::string> args = {"--width",  std::to_string(k.width),
                                         "--height", std::to_string(k.height),
                                         "--scale",  std::to_string(k.scale),
                                         "--frames", "1",
                                         "--out",    dir.path,
                                         "--params", dir / "p.txt"};
        args.insert(args.end(), k.generatorArgs.begin(), k.generatorArgs.end());
        // Fatal, because the later steps read the files this run leaves behind.
        ASSERT_EQ(runTool(std::string(buildDirectory()) + "/depthup-gen", args).exitStatus, 0);
        std::vector<std::string> toolArgs = k.toolArgs;
        toolArgs.push_back(dir / "p.txt");
        const ToolRun run = runTool(depthupBinary(), toolArgs);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // Widening before the multiplication makes the product a size_t, not an int32_t.
        const size_t pixels = size_t(k.width) * k.height;
        const std::vector<uint8_t> expected = ppmPlane(dir / "out_0000.ppm", pixels);

        const cv::Mat colour = cv::imread(dir / "color_0000.png", cv::IMREAD_COLOR);
        const cv::Mat depth = cv::imread(dir / "depth_0000.png", cv::IMREAD_GRAYSCALE);
        cv::Mat depth16;
        // Without a scale factor convertTo keeps the numbers: a depth of 40 stays 40 and is not
        // stretched to the 16-bit range.
        depth.convertTo(depth16, CV_16U);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            depthup::Parameters p = parametersFor(k, depth);
            p.threads = threads;
            // One object filters four frames here, two paddings in two depth widths, against the
            // same reference, so a result that leaned on an earlier frame would show.
            depthup::Upsampler upsampler(p);
            EXPECT_EQ(upsampler.factor(), k.scale);
            for (int padding : {0, 5}) {
                const cv::Mat c = padded(colour, padding), d = padded(depth, padding);
                // Sized for the widest step, including the padding after the last row. For 64 x 48
                // with padding 5 that is 3072 + 240 bytes.
                std::vector<uint8_t> out(pixels + size_t(k.height) * padding, 1);
                // Row steps are in bytes, and the three images have independent ones: a padded
                // colour row of width 64 takes 3 * 69 = 207 bytes, a padded output row 69.
                upsampler.upsample(c.data, ptrdiff_t(c.step), d.data, ptrdiff_t(d.step), out.data(), k.width + padding);
                std::vector<uint8_t> rows;
                // Drops the padding after each row, since the reference plane is tightly packed.
                for (int32_t y = 0; y < k.height; ++y)
                    rows.insert(rows.end(), out.begin() + y * (k.width + padding),
                                out.begin() + y * (k.width + padding) + k.width);
                EXPECT_EQ(rows, expected) << "8-bit, padding " << padding;

                // The same depths as 16-bit samples give the same values.
                const cv::Mat d16 = padded(depth16, padding);
                std::vector<uint16_t> out16(pixels);
                // The 16-bit output is packed while the inputs keep their padding, so this also
                // covers input and output steps that differ in kind. Its step is two bytes per
                // sample.
                upsampler.upsample(c.data, ptrdiff_t(c.step), d16.ptr<uint16_t>(), ptrdiff_t(d16.step), out16.data(),
                                   2 * k.width);
                EXPECT_EQ(std::vector<uint8_t>(out16.begin(), out16.end()), expected) << "16-bit, padding " << padding;
            }
        }
    }
}

// Uses 8 x 4 colour over 4 x 2 depth, so the packed row steps are 8 * 3 = 24, 4 * 2 = 8 and 8 * 2
// = 16 bytes.
TEST(Upsampler, SixteenBitDepthsAreTakenWholeAndMustNameALevel)
{
    depthup::Parameters p;
    p.colorSize = {8, 4};
    p.depthSize = {4, 2};
    // The level count is an exclusive upper limit for samples, so 40000 needs a setting above it.
    p.depthLevels = 65536;
    p.threads = 1;
    depthup::Upsampler upsampler(p);
    const std::vector<uint8_t> colour(8 * 4 * 3, 128);
    std::vector<uint16_t> depth(8, 40000), out(32);
    upsampler.upsample(colour.data(), 24, depth.data(), 8, out.data(), 16);
    EXPECT_EQ(out, std::vector<uint16_t>(32, 40000)) << "a flat frame stays at its depth";

    // Changing p does not touch the first upsampler here; a second one is built to take the lower
    // limit.
    p.depthLevels = 1000;
    depthup::Upsampler small(p);
    depth.assign(8, 500);
    // Index 6 in rows of four is row 1, column 2, which the message gives as (2, 1), x first. The
    // value 1000 is the smallest one refused with 1000 levels.
    depth[6] = 1000;
    try {
        small.upsample(colour.data(), 24, depth.data(), 8, out.data(), 16);
        // Reached only if the call did not throw. FAIL records the failure and returns from the
        // test.
        FAIL() << "no error";
    } catch (const depthup::Error &e) {
        EXPECT_EQ(e.kind(), depthup::Error::Kind::badFrame);
        EXPECT_EQ(std::string(e.what()), "depth sample 1000 at (2, 1) is not below the 1000 depth levels");
    }
    // The largest depth that 1000 levels allow. Reusing the same object shows that a refused frame
    // does not spoil it.
    depth[6] = 999;
    small.upsample(colour.data(), 24, depth.data(), 8, out.data(), 16);  // still usable
}

TEST(Upsampler, RefusesParametersWithEveryBrokenRuleAndShortRowSteps)
{
    depthup::Parameters p;
    // A width of 0 would also give a factor of 0, but the exact list below expects just the size
    // message for it, not a second one about the factor.
    p.colorSize = {0, 10};
    p.depthSize = {4, 4};
    p.sigmaS = -2;
    const std::vector<std::string> expected = {"value 6 (colour width) is 0; it must be at least 1",
                                               "value 13 (sigma S) is -2; it must be above 0"};
    // Compares whole lists, so the order of the messages and the absence of extra ones count too.
    EXPECT_EQ(depthup::validate(p), expected);
    try {
        depthup::Upsampler upsampler(p);
        FAIL() << "no error";
    } catch (const depthup::Error &e) {
        // The constructor applies the same rules as validate() and carries the complete list in
        // one exception, not just the first broken rule.
        EXPECT_EQ(e.kind(), depthup::Error::Kind::invalidParameters);
        EXPECT_EQ(e.messages(), expected);
    }
    p.colorSize = {8, 8};
    p.sigmaS = 2;
    // Half of 17 is 8.5, just above the colour width of 8. The heights are equal, so the width
    // alone breaks the rule.
    p.depthSize = {17, 8};
    EXPECT_EQ(depthup::validate(p), std::vector<std::string>{"colour width 8 is less than half of depth width "
                                                             "17: the upsampling factor would be 0"});
    // The sizes are valid again at a factor of 2, leaving one broken rule for the threads and one
    // for the unknown depth.
    p.depthSize = {4, 4};
    p.threads = -1;
    p.unknownDepth = -2;
    EXPECT_EQ(depthup::validate(p).size(), 2u);

    p.threads = 1;
    p.unknownDepth = depthup::noUnknownDepth;
    depthup::Upsampler upsampler(p);
    const std::vector<uint8_t> colour(8 * 8 * 3), depth(16);
    std::vector<uint8_t> out(64);
    try {
        // Colour and output steps are each one byte short, while the depth step of 4 is exactly
        // one row and is accepted. Both faults must arrive in a single exception.
        upsampler.upsample(colour.data(), 23, depth.data(), 4, out.data(), 7);
        FAIL() << "no error";
    } catch (const depthup::Error &e) {
        EXPECT_EQ(e.kind(), depthup::Error::Kind::badFrame);
        EXPECT_EQ(e.messages(), (std::vector<std::string>{"colour row step 23 is less than a row of 24 bytes",
                                                          "output row step 7 is less than a row of 8 bytes"}));
    }
}

// Scale 1 leaves only the snapping, on a row of three samples: 0, 40, 100.
// The centre's colour is the right neighbour's, so the classic thresholds
// take 100 by colour; a jump of 100 is no edge below a threshold of 100, and
// with a near threshold of 40 the left neighbour is near enough by depth.
TEST(Upsampler, SnapThresholdsReachTheSnapping)
{
    // The three cases end in three different ways: the centre takes the right sample, keeps its
    // own 40, or takes the left one. The last shows that the near limit is inclusive, as the left
    // neighbour differs by exactly 40.
    struct Case {
        depthup::SnapThresholds thresholds;
        uint8_t expected;
    } const cases[] = {{{32, 4, 4}, 100}, {{100, 4, 4}, 40}, {{32, 4, 40}, 0}};
    for (const Case &k : cases) {
        depthup::Parameters p;
        // Equal sizes give a factor of 1.
        p.colorSize = p.depthSize = {3, 1};
        p.threads = 1;
        p.snapThresholds = k.thresholds;
        depthup::Upsampler upsampler(p);
        // Nine bytes make three pixels: the left one is bright, the centre and right one are
        // identical.
        const uint8_t colour[9] = {200, 200, 200, 10, 10, 10, 10, 10, 10}, depth[3] = {0, 40, 100};
        uint8_t out[3];
        upsampler.upsample(colour, 9, depth, 3, out, 3);
        EXPECT_EQ(out[1], k.expected) << k.thresholds.edge << " " << k.thresholds.near;
    }
}

TEST(Upsampler, VersionIsTheProjects)
{
    // Compares the characters, not the pointers, with the version macro this test is compiled
    // with.
    EXPECT_STREQ(depthup::version(), DEPTHUP_VERSION);
}

// A static scene, x4: two colours split by a slanted edge, the depth of each
// side with fresh noise every frame.
struct StaticScene {
    // 64 / 16 and 48 / 12 both give the factor 4. Colour is shared by the frames, and only the
    // depths change from frame to frame.
    static constexpr int32_t W = 64, H = 48, dw = 16, dh = 12;
    std::vector<uint8_t> colour;
    std::vector<std::vector<uint8_t>> depths;

    explicit StaticScene(int frames)
    {
        colour.resize(size_t(W) * H * 3);
        // The edge runs along x = y + 10. Channels are 200, 140, 80 to its right and 40, 90, 140
        // elsewhere.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    colour[(size_t(y) * W + x) * 3 + c] = x > y + 10 ? uint8_t(200 - 60 * c) : uint8_t(40 + 50 * c);
        // A fixed seed makes the noise the same on each run. The state carries over from frame to
        // frame, which gives the frames different noise.
        uint32_t state = 7;
        for (int f = 0; f < frames; ++f) {
            std::vector<uint8_t> d(size_t(dw) * dh);
            for (int32_t y = 0; y < dh; ++y)
                for (int32_t x = 0; x < dw; ++x) {
                    // Unsigned arithmetic wraps modulo 2^32, so the overflow is well defined.
                    state = state * 1664525u + 1013904223u;
                    // The top three bits give 0 to 7, so the noise is -4 to 3 and depths stay
                    // within 146 to 153 or 56 to 63. The test uses 4 * x and 4 * y to put the
                    // depth edge on the colour edge.
                    d[size_t(y) * dw + x] = uint8_t((4 * x > 4 * y + 10 ? 150 : 60) + int(state >> 29) - 4);
                }
            depths.push_back(d);
        }
    }
    depthup::Parameters parameters(float temporal, int32_t threads) const
    {
        depthup::Parameters p;
        p.colorSize = {W, H};
        p.depthSize = {dw, dh};
        p.temporal = temporal;
        p.threads = threads;
        return p;
    }
    // The scene stays unchanged, but u may keep this frame as history, so the order of calls
    // matters to the caller.
    std::vector<uint8_t> run(depthup::Upsampler &u, int frame) const
    {
        std::vector<uint8_t> out(size_t(W) * H);
        u.upsample(colour.data(), 3 * W, depths[size_t(frame)].data(), dw, out.data(), W);
        return out;
    }
};

TEST(Upsampler, TemporalVoteFollowsTheFramesInOrderAndForgetsOnResetFailureAndMove)
{
    const StaticScene scene(4);
    // Strength 0 gives the reference for frames filtered without a predecessor.
    depthup::Upsampler single(scene.parameters(0.0f, 1));
    std::vector<std::vector<uint8_t>> alone;
    for (int f = 0; f < 4; ++f)
        alone.push_back(scene.run(single, f));

    std::vector<std::vector<uint8_t>> expected;
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        depthup::Upsampler u(scene.parameters(depthup::defaultTemporalStrength, threads));
        std::vector<std::vector<uint8_t>> got;
        for (int f = 0; f < 4; ++f)
            got.push_back(scene.run(u, f));
        EXPECT_EQ(got[0], alone[0]) << "the first frame has no history";
        EXPECT_NE(got[2], alone[2]) << "the previous frame takes part";
        // The single-threaded pass sets the reference, and the passes with two and three threads
        // must reproduce it.
        if (expected.empty())
            expected = got;
        EXPECT_EQ(got, expected) << "any thread count";

        u.reset();
        EXPECT_EQ(scene.run(u, 1), alone[1]) << "after reset()";
        // A failed frame leaves no history either.
        std::vector<uint8_t> out(size_t(scene.W) * scene.H);
        // A colour step of 3 is far below the 3 * 64 = 192 bytes of a row, so the call throws.
        // Frame 1 was filtered just before, so there is history to lose.
        EXPECT_THROW(u.upsample(scene.colour.data(), 3, scene.depths[0].data(), scene.dw, out.data(), scene.W),
                     depthup::Error);
        EXPECT_EQ(scene.run(u, 2), alone[2]) << "after a failed frame";

        // A moved upsampler goes on from the frame its source last filtered.
        u.reset();
        // Rebuilds the history of frames 0 and 1, so that frame 2 can be compared with the
        // uninterrupted run. From the move on, only the new object is used.
        scene.run(u, 0);
        scene.run(u, 1);
        depthup::Upsampler moved(std::move(u));
        EXPECT_EQ(scene.run(moved, 2), expected[2]) << "moved";
    }
}

TEST(Upsampler, TemporalStrengthMustBeInRangeAndNotWithTheExtendedBorder)
{
    const StaticScene scene(1);
    // One value below the range, one above, and NaN, which makes ordinary comparisons false and
    // would slip through a check written as two "out of range" tests.
    for (float bad : {-1.0f, std::nanf(""), 1001.0f}) {
        const std::vector<std::string> broken = depthup::validate(scene.parameters(bad, 1));
        ASSERT_EQ(broken.size(), 1u) << bad;
        // Position 0 means the message starts with these words.
        EXPECT_EQ(broken[0].find("temporal strength"), 0u) << broken[0];
    }
    depthup::Parameters p = scene.parameters(1.0f, 1);
    // The same strength passes with the default border, so the refusal below comes from the
    // combination.
    EXPECT_TRUE(depthup::validate(p).empty());
    p.border = depthup::Border::extend;
    EXPECT_EQ(depthup::validate(p),
              std::vector<std::string>{"the temporal vote and the extended border do not combine: the border's own "
                                       "vote takes no previous frame"});
}

}  // namespace

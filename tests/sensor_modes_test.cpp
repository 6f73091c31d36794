// The opt-in modes for sensor depth (sample offsets, snapping off, the
// direct vote, confidence maps) through the Upsampler, held bit for bit to
// the plain reference stages at every thread count and instruction set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "depthup/depthup.h"
#include "support/paths.h"
#include "support/reference_sensor_pipeline.h"
#include "support/sanitizers.h"
#include "support/test_files.h"

namespace {

// DEPTHUP_TEST_QUICK=1 runs fewer cases; sanitized builds do so unless
// DEPTHUP_TEST_QUICK=0.
bool quick()
{
    // Unset counts as quick here, since only an explicit 0 asks for the full set.
    const char *q = std::getenv("DEPTHUP_TEST_QUICK");
#if DEPTHUP_SANITIZED
    return !(q && std::string(q) == "0");
#else
    // Unset, empty and 0 all mean the full set.
    return q && *q && std::string(q) != "0";
#endif
}

// One random configuration. The colour frame is factor * dw + extraW by factor * dh + extraH, and
// seed alone decides the random content of its frames.
struct Case {
    int32_t dw, dh, factor, extraW, extraH, offset;
    int32_t K, R, levels, sigmaI, sigmaS;
    depthup::Vote vote;
    depthup::Snap snap;
    int32_t unknownDepth;
    bool wide;  // 16-bit depth
    uint32_t seed;
};

// Goes into the failure trace. The sigmas, the extra columns and rows and the seed are left out,
// so repeating a case exactly takes its index in cases().
std::string describe(const Case &k)
{
    return "depth " + std::to_string(k.dw) + "x" + std::to_string(k.dh) + " factor " + std::to_string(k.factor)
         + " offset " + std::to_string(k.offset) + " K " + std::to_string(k.K) + " R " + std::to_string(k.R)
         + " levels " + std::to_string(k.levels) + " vote " + (k.vote == depthup::Vote::direct ? "direct" : "classic")
         + " snap " + (k.snap == depthup::Snap::off ? "off" : "classic") + " unknown " + std::to_string(k.unknownDepth)
         + (k.wide ? " 16-bit" : "");
}

// The fixed seed yields the same list in every run, and a shorter list is the start of a longer
// one. Adding, removing or reordering a draw changes the cases that follow it.
std::vector<Case> cases(int count)
{
    std::mt19937 random(2020);
    std::vector<Case> all;
    for (int i = 0; i < count; ++i) {
        Case k;
        // Cycles through the factors 1 to 9.
        k.factor = int32_t(i % 9) + 1;
        k.dw = int32_t(random() % 7) + 1;
        k.dh = int32_t(random() % 7) + 1;
        // Keeps the extra columns below half of dw, so that the width ratio still rounds to
        // factor. With dw 5 at most 2 are added, and 2/5 rounds away; 3 would raise the factor by
        // one. The extra rows need no such bound, as the factor comes from the widths.
        k.extraW = int32_t(random() % uint32_t(std::max(1, (k.dw + 1) / 2)));
        k.extraH = int32_t(random() % 5);
        // A third each of no offset, centred samples and a random offset, which stays below the
        // factor because validate() refuses one that reaches it.
        k.offset = i % 3 == 0 ? 0 : i % 3 == 1 ? depthup::centredSamples : int32_t(random() % uint32_t(k.factor));
        k.K = int32_t(random() % 4);
        k.wide = i % 5 == 4;
        k.R = k.wide ? int32_t(random() % 300) + 1 : int32_t(random() % 40) + 1;
        k.levels = k.wide ? 65536 : 256;
        k.sigmaI = int32_t(random() % 20) + 1;
        k.sigmaS = int32_t(random() % 4) + 1;
        // Vote alternates with each case and snap with each pair, so four successive cases cover
        // the four combinations. As the offset kinds repeat every three, twelve cases pair each
        // combination with each kind.
        k.vote = i % 2 ? depthup::Vote::direct : depthup::Vote::classic;
        k.snap = (i / 2) % 2 ? depthup::Snap::off : depthup::Snap::classic;
        k.unknownDepth = random() % 3 == 0 ? 0 : depthup::noUnknownDepth;
        k.seed = uint32_t(random());
        all.push_back(k);
    }
    return all;
}

// Regions of colour and depth with a little noise: edges to snap, surfaces to vote for.
struct Frames {
    std::vector<uint8_t> bgr;
    std::vector<int32_t> low;
};

// Builds two surfaces divided by one slanted edge, at the same place in colour and depth. The
// draws come in a fixed order from k.seed, so equal cases of equal size give equal frames.
Frames framesFor(const Case &k, int32_t W, int32_t H)
{
    std::mt19937 random(k.seed);
    Frames f;
    // The edge starts at column cut and moves by slope / 2 columns per row, to either side or not
    // at all. It can leave the frame, and then some rows show a single surface.
    const int32_t cut = int32_t(random() % uint32_t(W)), slope = int32_t(random() % 5) - 2;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const bool left = x < cut + slope * y / 2;
            // Noise adds at most 8, far less than the step between the sides: blue is 40 to 48 on
            // the left and 200 to 208 on the right.
            f.bgr.push_back(uint8_t((left ? 40 : 200) + random() % 9));
            f.bgr.push_back(uint8_t((left ? 180 : 60) + random() % 9));
            // Red ignores the edge. It climbs by 7 per row with noise up to 29 and wraps at 256,
            // which adds jumps in colour where the depth has none.
            f.bgr.push_back(uint8_t((y * 7 + random() % 30) % 256));
        }
    // The right surface lies at top and the left at a fifth of it: 250 and 50, or 60000 and 12000
    // for 16-bit depth.
    const int32_t top = k.wide ? 60000 : 250, span = k.wide ? 65536 : 256;
    for (int32_t y = 0; y < k.dh; ++y)
        for (int32_t x = 0; x < k.dw; ++x) {
            // Tests the edge at the colour position that the sample stands for without an offset.
            // With factor 4, sample (2, 1) is compared at column 8 of row 4.
            const bool left = k.factor * x < cut + slope * k.factor * y / 2;
            int32_t v = (left ? top / 5 : top) + int32_t(random() % 7) - 3;
            // About one sample in nine is an outlier from the whole range. It can be 0, which is
            // the unknown depth in some cases.
            if (random() % 9 == 0)
                v = int32_t(random() % uint32_t(span));
            f.low.push_back(std::max(0, std::min(span - 1, v)));
        }
    return f;
}

// Runs one case under 24 settings: four instruction sets, bounded or exact peaks, and one to three
// threads. They all share one expected result, because none of these settings may change a bit of
// the output.
template <typename Sample>
void expectAsReference(const Case &k, const depthup::Parameters &base, const Frames &f, const ReferenceOutput &expected)
{
    const int32_t W = base.colorSize.width, H = base.colorSize.height;
    // The frames hold int32_t values limited to the sample's range, so this narrowing loses
    // nothing.
    std::vector<Sample> low(f.low.begin(), f.low.end());
    std::vector<depthup::Instructions> sets = {depthup::Instructions::plain, depthup::Instructions::sse2,
                                               depthup::Instructions::avx2, depthup::Instructions::avx512};
    for (depthup::Instructions set : sets)
        for (bool bounded : {true, false})
            for (int32_t threads : {1, 2, 3}) {
                // A fresh copy, so that only the three settings under test differ from base.
                depthup::Parameters p = base;
                p.instructions = set;
                p.boundedPeaks = bounded;
                p.threads = threads;
                depthup::Upsampler upsampler(p);
                std::vector<Sample> out(size_t(W) * H), confidence(size_t(W) * H);
                // Row steps are in bytes: three per colour pixel, and sizeof(Sample) per depth,
                // output or confidence value.
                upsampler.upsample(f.bgr.data(), 3 * W, low.data(), ptrdiff_t(sizeof(Sample)) * k.dw, out.data(),
                                   ptrdiff_t(sizeof(Sample)) * W, confidence.data(), ptrdiff_t(sizeof(Sample)) * W);
                SCOPED_TRACE("instructions " + std::to_string(int(set)) + (bounded ? " bounded" : " exact")
                             + " threads " + std::to_string(threads));
                for (size_t q = 0; q < out.size(); ++q) {
                    // The reference depth is a 32-bit grid, cut to the sample type like the real
                    // output. The confidence below is compared uncut, so the reference has to
                    // deliver it within range.
                    ASSERT_EQ(int32_t(out[q]), Sample(expected.depth[q])) << "depth at " << q % W << ", " << q / W;
                    ASSERT_EQ(int32_t(confidence[q]), expected.confidence[q])
                        << "confidence at " << q % W << ", " << q / W;
                }
            }
}

TEST(SensorModes, UpsamplerAsTheReferenceInEveryMode)
{
    for (const Case &k : cases(quick() ? 30 : 90)) {
        SCOPED_TRACE(describe(k));
        depthup::Parameters p;
        p.colorSize = {k.factor * k.dw + k.extraW, k.factor * k.dh + k.extraH};
        p.depthSize = {k.dw, k.dh};
        p.depthLevels = k.levels;
        p.supportSize = k.K;
        p.relaxation = k.R;
        p.sigmaI = k.sigmaI;
        p.sigmaS = k.sigmaS;
        p.unknownDepth = k.unknownDepth;
        p.sampleOffset = k.offset;
        p.vote = k.vote;
        p.snap = k.snap;
        p.confidence = true;
        // The factor is not set but derived from the two widths; this confirms that the extra
        // columns did not change it.
        ASSERT_EQ(depthup::upsamplingFactor(p), k.factor);
        // The message is evaluated only when the assertion fails, that is, when there is a first
        // entry to print.
        ASSERT_TRUE(depthup::validate(p).empty()) << depthup::validate(p)[0];
        const Frames f = framesFor(k, p.colorSize.width, p.colorSize.height);
        // Computed once per case with the plain stages and then shared by all the settings.
        const ReferenceOutput expected = referenceSensorPipeline(p, f.bgr, f.low, k.wide ? 65535 : 255);
        if (k.wide)
            expectAsReference<uint16_t>(k, p, f, expected);
        else
            expectAsReference<uint8_t>(k, p, f, expected);
        // A failed ASSERT inside expectAsReference returns from that function only. Without this
        // check the loop would go on through the remaining cases.
        if (HasFatalFailure())
            return;
    }
}

// Offsets at and beyond the factor, and the extended border with the new
// modes, are refused with a message; an offset that pushes the last sample
// beyond the frame names the column.
TEST(SensorModes, RefusesOffsetsAndCombinationsItCannotServe)
{
    depthup::Parameters p;
    p.colorSize = {16, 16};
    p.depthSize = {4, 4};
    // The factor is 16 / 4 = 4, so the offsets 0 to 3 are the ones allowed.
    p.sampleOffset = 4;
    ASSERT_EQ(depthup::validate(p).size(), 1u);
    EXPECT_NE(depthup::validate(p)[0].find("sample offset 4 is not below the factor 4"), std::string::npos);
    p.sampleOffset = -2;
    EXPECT_NE(depthup::validate(p)[0].find("sample offset -2 is negative"), std::string::npos);
    p.sampleOffset = 3;
    // 15 / 4 = 3.75 still rounds to factor 4. The last sample then lands on column 3 * 4 + 3 = 15,
    // one beyond the last column, 14.
    p.colorSize = {15, 15};
    ASSERT_FALSE(depthup::validate(p).empty());
    EXPECT_NE(depthup::validate(p)[0].find("lands on colour column 15"), std::string::npos);
    p.sampleOffset = 1;
    p.colorSize = {16, 16};
    EXPECT_TRUE(depthup::validate(p).empty());
    // Offset 1 has just passed with the default border, so the refusal comes from the combination.
    p.border = depthup::Border::extend;
    EXPECT_FALSE(depthup::validate(p).empty());
    // The same for the direct vote, now with offset 0. Back on the classic vote the extended
    // border is accepted, so it is not refused by itself.
    p.sampleOffset = 0;
    p.vote = depthup::Vote::direct;
    EXPECT_FALSE(depthup::validate(p).empty());
    p.vote = depthup::Vote::classic;
    EXPECT_TRUE(depthup::validate(p).empty());

    // A confidence map from an upsampler not configured for one is refused.
    p.border = depthup::Border::cut;
    // p leaves confidence unset. The constructor has to accept that; only the call that passes a
    // map is refused.
    depthup::Upsampler upsampler(p);
    std::vector<uint8_t> bgr(16 * 16 * 3), depth(16), out(256), confidence(256);
    EXPECT_THROW(upsampler.upsample(bgr.data(), 48, depth.data(), 4, out.data(), 16, confidence.data(), 16),
                 depthup::Error);
}

// The command line's options reach the library: its depth frames and
// confidence maps (8-bit PGM, 16-bit with 16-bit depth) are the Upsampler's;
// --sample-offset 0 gives the classic bytes; a map that would overwrite an
// input is refused before any frame.
TEST(SensorModes, CommandLineWritesTheLibrarysDepthAndConfidence)
{
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        ScratchDirectory dir("sensor-modes-" + std::to_string(bits));
        // The generator writes the frames and the parameter file p.txt that the runs below read,
        // so nothing after it works if it fails.
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                    {"--width",       "60",
                                     "--height",      "44",
                                     "--scale",       "4",
                                     "--frames",      "1",
                                     "--downsample",  "area",
                                     "--depth-noise", "2",
                                     "--depth-bits",  std::to_string(bits),
                                     "--out",         dir.path,
                                     "--params",      dir / "p.txt",
                                     "--relaxation",  bits == 16 ? "512" : "9",
                                     "--levels",      bits == 16 ? "65536" : "256"});
        ASSERT_EQ(gen.exitStatus, 0) << gen.err;
        const cv::Mat colour = cv::imread(dir / "color_0000.png", cv::IMREAD_COLOR);
        // IMREAD_UNCHANGED keeps 16-bit samples; the default mode would reduce them to 8 bits.
        const cv::Mat depth = cv::imread(dir / "depth_0000.png", cv::IMREAD_UNCHANGED);
        // The upsampling below reads the pixels as uint16_t or uint8_t by bits alone, so a frame
        // of another depth has to stop the test here.
        ASSERT_EQ(depth.depth(), bits == 16 ? CV_16U : CV_8U);

        const ToolRun classic = runTool(depthupBinary(), {"--output-format", "pgm", dir / "p.txt"});
        ASSERT_EQ(classic.exitStatus, 0) << classic.err;
        // Read now, because the next runs write the same out_0000.pgm.
        const std::string classicBytes = readFileBytes(dir / "out_0000.pgm");
        const ToolRun zero = runTool(depthupBinary(),
                                     {"--output-format", "pgm", "--sample-offset", "0", dir / "p.txt"});
        // If this run failed, the classic run's file would still be there and compare equal, so
        // the status is asserted first.
        ASSERT_EQ(zero.exitStatus, 0) << zero.err;
        EXPECT_EQ(readFileBytes(dir / "out_0000.pgm"), classicBytes);

        const ToolRun run = runTool(depthupBinary(),
                                    {"--output-format", "pgm", "--sample-offset", "centre", "--vote", "direct",
                                     "--snap", "off", "--confidence", dir / "conf_", "-j", "2", dir / "p.txt"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // Repeats the command line's modes for the library. The support size and the sigmas stay
        // at the library's defaults, so the comparison relies on p.txt meaning the same values.
        // The thread count may differ from the tool's -j 2, since it does not affect the output.
        depthup::Parameters p;
        p.colorSize = {colour.cols, colour.rows};
        p.depthSize = {depth.cols, depth.rows};
        p.depthLevels = bits == 16 ? 65536 : 256;
        p.relaxation = bits == 16 ? 512 : 9;
        p.sampleOffset = depthup::centredSamples;
        p.vote = depthup::Vote::direct;
        p.snap = depthup::Snap::off;
        p.confidence = true;
        depthup::Upsampler upsampler(p);
        cv::Mat out(colour.rows, colour.cols, depth.type()), confidence(colour.rows, colour.cols, depth.type());
        // The pointer type selects the overload, so each sample size needs its own call.
        if (bits == 16)
            upsampler.upsample(colour.data, ptrdiff_t(colour.step), depth.ptr<uint16_t>(), ptrdiff_t(depth.step),
                               out.ptr<uint16_t>(), ptrdiff_t(out.step), confidence.ptr<uint16_t>(),
                               ptrdiff_t(confidence.step));
        else
            upsampler.upsample(colour.data, ptrdiff_t(colour.step), depth.data, ptrdiff_t(depth.step), out.data,
                               ptrdiff_t(out.step), confidence.data, ptrdiff_t(confidence.step));
        const cv::Mat written = cv::imread(dir / "out_0000.pgm", cv::IMREAD_UNCHANGED);
        const cv::Mat map = cv::imread(dir / "conf_0000.pgm", cv::IMREAD_UNCHANGED);
        // cv::norm needs two images of one type, so this is asserted first. It also shows that a
        // 16-bit run writes a 16-bit map.
        ASSERT_EQ(map.type(), depth.type());
        // The infinity norm is the largest single difference, so 0 means that every pixel agrees.
        EXPECT_EQ(cv::norm(written, out, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(map, confidence, cv::NORM_INF), 0.0);
        // Shows that the modes took effect; if the options were ignored, the classic bytes would
        // come out again.
        EXPECT_NE(readFileBytes(dir / "out_0000.pgm"), classicBytes);

        // The depth frames as PGM, where a map could land on them.
        cv::imwrite(dir / "dpgm_0000.pgm", depth);
        std::string text = readFileBytes(dir / "p.txt");
        // Turns the depth prefix in a copy of the parameters into dpgm_, the prefix that the next
        // run also gives for its maps. Map 0 would then have the name of depth frame 0.
        text.replace(text.find(dir / "depth_"), (dir / "depth_").size(), dir / "dpgm_");
        writeTextFile(dir / "q.txt", text);
        // Taken before the refused run, to prove afterwards that the input was not touched.
        const std::string depthBytes = readFileBytes(dir / "dpgm_0000.pgm");
        const ToolRun clash = runTool(depthupBinary(), {"--confidence", dir / "dpgm_", dir / "q.txt"});
        EXPECT_EQ(clash.exitStatus, 2);
        EXPECT_NE(clash.err.find("dpgm_0000.pgm"), std::string::npos) << clash.err;
        EXPECT_EQ(readFileBytes(dir / "dpgm_0000.pgm"), depthBytes);
        // Here the maps would share the prefix of the depth output, and one file would overwrite
        // the other.
        const ToolRun own = runTool(depthupBinary(),
                                    {"--confidence", dir / "out_", "--output-format", "pgm", dir / "p.txt"});
        EXPECT_EQ(own.exitStatus, 2);
        EXPECT_NE(own.err.find("names the depth output's own files"), std::string::npos) << own.err;
    }
}

// The temporal vote with the sensor modes: three frames through one
// upsampler in every mode, each as the reference given the previous one.
TEST(SensorModes, TemporalVoteAsTheReferenceFrameAfterFrame)
{
    for (const Case &k : cases(quick() ? 8 : 24)) {
        SCOPED_TRACE(describe(k));
        depthup::Parameters p;
        p.colorSize = {k.factor * k.dw + k.extraW, k.factor * k.dh + k.extraH};
        p.depthSize = {k.dw, k.dh};
        p.depthLevels = 256;
        p.supportSize = k.K;
        // Every case runs with 8-bit depth here, while those drawn as 16-bit may have a relaxation
        // up to 300; the cap brings them into the 8-bit range.
        p.relaxation = std::min(k.R, 40);
        p.sigmaI = k.sigmaI;
        p.sigmaS = k.sigmaS;
        p.unknownDepth = k.unknownDepth;
        p.sampleOffset = k.offset;
        p.vote = k.vote;
        p.snap = k.snap;
        // One of 0.5, 1.5, 2.5 and 3.5, never 0.
        p.temporal = float(k.seed % 4) + 0.5f;
        const int32_t W = p.colorSize.width, H = p.colorSize.height;
        std::vector<Frames> frames;
        std::vector<ReferenceOutput> expected;
        for (uint32_t n = 0; n < 3; ++n) {
            Case c = k;
            // Frame 2 repeats the input of frame 0 but follows frame 1, so the same input is
            // checked once without history and once with it.
            c.seed = k.seed + (n == 2 ? 0 : n);
            c.wide = false;
            frames.push_back(framesFor(c, W, H));
            const ReferencePrevious previous{n ? expected.back().depth : frames[0].low, frames[n ? n - 1 : 0].bgr};
            expected.push_back(referenceSensorPipeline(p, frames[n].bgr, frames[n].low, 255, n ? &previous : nullptr));
        }
        for (depthup::Instructions set : {depthup::Instructions::plain, depthup::Instructions::sse2,
                                          depthup::Instructions::avx2, depthup::Instructions::avx512})
            for (bool bounded : {true, false})
                for (int32_t threads : {1, 2, 3}) {
                    p.instructions = set;
                    p.boundedPeaks = bounded;
                    p.threads = threads;
                    // One upsampler takes the three frames in order, because it carries the
                    // history from call to call. One made inside the frame loop would treat each
                    // frame as the first.
                    depthup::Upsampler upsampler(p);
                    for (size_t n = 0; n < frames.size(); ++n) {
                        const std::vector<uint8_t> low(frames[n].low.begin(), frames[n].low.end());
                        std::vector<uint8_t> out(size_t(W) * H);
                        upsampler.upsample(frames[n].bgr.data(), 3 * W, low.data(), k.dw, out.data(), W);
                        // Compares the whole frame without narrowing the reference, whose depths
                        // therefore have to lie within 0 to 255.
                        ASSERT_EQ(std::vector<int32_t>(out.begin(), out.end()), expected[n].depth)
                            << "frame " << n << " instructions " << int(set) << (bounded ? " bounded" : " exact")
                            << " threads " << threads;
                    }
                }
        if (HasFatalFailure())
            return;
    }
}

}  // namespace

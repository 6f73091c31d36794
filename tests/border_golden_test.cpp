// Goldens of --border extend: the SHA-256 of every output frame of small
// generated sequences, 8 and 16-bit, from the command line at two thread
// counts and from the library in every instruction set with bounded and
// exact peaks; every frame is first held to the plain reference stages,
// with the band of ghosts on a padded grid (support/reference_border_extension).
// Random frames at every scale from 2 to 8, with unknown holes, are held to
// the same reference.
// Update a digest only after the change it records has been checked
// against that reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "depthup/depthup.h"
#include "filters/row_workers.h"
#include "filters/sample_placement.h"
#include "run/parameter_file.h"
#include "support/filter_setup.h"
#include "support/paths.h"
#include "support/reference_border_extension.h"
#include "support/reference_edge_snapping.h"
#include "support/test_files.h"

namespace {

// One generated sequence and what its output must be. The length of digests decides how many
// frames the tests load and compare, so it has to agree with the --frames value in generatorArgs:
// a frame without a digest would go unchecked, and a digest without a frame would have no image to
// load.
struct BorderCase {
    const char *name;
    std::vector<std::string> generatorArgs;  // beyond --out and --params
    std::vector<std::string> digests;        // one per frame
    // Empty by default, so most cases can leave it out. The command-line test passes these on as
    // they are, while Sequence carries over only --unknown-depth to the library's parameters.
    std::vector<std::string> toolArgs = {};  // options beyond --border extend
};

// The number is padded to four digits: "out", 1 and "ppm" give out_0001.ppm.
std::string frameName(const char *prefix, size_t n, const char *extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s_%.4zu.%s", prefix, n, extension);
    return name;
}

// The output frame's samples: 8-bit depths, or 16-bit ones most significant byte first.
std::vector<int32_t> outputDepths(const std::string &path, size_t pixels, bool sixteen)
{
    // A file too short for the pixels gives an empty vector, which fails the comparison with the
    // reference and keeps the header subtraction below from wrapping around.
    const std::string bytes = readFileBytes(path);
    const size_t sample = sixteen ? 2 : 1;
    std::vector<int32_t> depths;
    if (bytes.size() < 3 * sample * pixels)
        return depths;
    // The header is not parsed: whatever precedes the last 3 * sample * pixels bytes counts as
    // header. A 64 x 48 frame of 8 bits has 9216 bytes of pixels at its end. This holds only while
    // nothing follows the pixels.
    const size_t header = bytes.size() - 3 * sample * pixels;
    for (size_t i = 0; i < pixels; ++i) {
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + header + 3 * sample * i);
        // Only the first of the three channels is read. In 16 bits the bytes 1 and 44 give 1 * 256
        // + 44 = 300.
        depths.push_back(sixteen ? p[0] << 8 | p[1] : p[0]);
    }
    return depths;
}

// The input side shared by both golden tests: it runs the generator, then keeps the parameters and
// decoded frames in memory. The scratch directory belongs to it, and the command-line test also
// reads its outputs there, so the object must outlive those runs.
struct Sequence {
    ScratchDirectory dir;
    depthup::Parameters parameters;
    std::vector<cv::Mat> colour, depth;
    bool sixteen = false;

    // A constructor cannot use the ASSERT macros, which return from the function, so failures here
    // are only recorded. Each test therefore checks HasFailure() right after building a Sequence.
    Sequence(const BorderCase &k, const std::string &name) : dir(name)
    {
        std::vector<std::string> args = {"--out", dir.path, "--params", dir / "p.txt"};
        args.insert(args.end(), k.generatorArgs.begin(), k.generatorArgs.end());
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen", args);
        EXPECT_EQ(gen.exitStatus, 0) << gen.err;
        const ParameterFile file = readParameterFile(dir / "p.txt");
        EXPECT_TRUE(file.ok) << file.error;
        // The library gets its parameters from the same file the tool reads. The border mode is
        // set by hand because the tool receives it as an option instead.
        parameters = file.parameters.filter;
        parameters.border = depthup::Border::extend;
        // The bound i + 1 < size leaves room for the option's value and also holds for an empty
        // list, where size - 1 would wrap.
        for (size_t i = 0; i + 1 < k.toolArgs.size(); ++i)
            if (k.toolArgs[i] == "--unknown-depth")
                parameters.unknownDepth = std::stoi(k.toolArgs[i + 1]);
        for (size_t n = 0; n < k.digests.size(); ++n) {
            colour.push_back(cv::imread(dir / frameName("color", n, "png"), cv::IMREAD_COLOR));
            // IMREAD_UNCHANGED keeps 16-bit depths whole; the other modes could reduce them to 8
            // bits. The type found here then sets sixteen.
            depth.push_back(cv::imread(dir / frameName("depth", n, "png"), cv::IMREAD_UNCHANGED));
            sixteen = depth.back().depth() == CV_16U;
        }
    }
    size_t pixels() const { return size_t(parameters.colorSize.width) * parameters.colorSize.height; }
};

// Frame n by the plain stages: placement, snapping, the refinement with the
// band, and the output's low byte (or whole 16-bit value).
std::vector<int32_t> referenceFrame(const Sequence &s, size_t n)
{
    const depthup::Parameters &p = s.parameters;
    const int32_t W = p.colorSize.width, H = p.colorSize.height, scale = depthup::upsamplingFactor(p);
    std::vector<uint8_t> red(s.pixels()), green(s.pixels()), blue(s.pixels());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // OpenCV stores colour as blue, green, red, while the reference stages take separate
            // planes.
            const cv::Vec3b bgr = s.colour[n].at<cv::Vec3b>(y, x);
            const size_t i = size_t(y) * W + x;
            blue[i] = bgr[0], green[i] = bgr[1], red[i] = bgr[2];
        }
    // Both planes have the colour frame's size. Placement fills them from the small depth frame,
    // and the later stages rework grid in place, so their order matters: snapping needs the placed
    // samples and refinement needs the snapped ones.
    std::vector<int32_t> grid(s.pixels());
    std::vector<float> valid(s.pixels());
    RowWorkers one(1);
    const cv::Mat &d = s.depth[n];
    if (s.sixteen)
        placeDepthSamples(DepthFrame<uint16_t>{d.ptr<uint16_t>(), ptrdiff_t(d.step), d.cols, d.rows}, scale,
                          p.unknownDepth, W, H, grid.data(), valid.data(), one);
    else
        placeDepthSamples(DepthFrame<uint8_t>{d.data, ptrdiff_t(d.step), d.cols, d.rows}, scale, p.unknownDepth, W, H,
                          grid.data(), valid.data(), one);
    referenceSnapEdgeSamples(H, W, scale, red.data(), green.data(), blue.data(), grid.data(), p.unknownDepth);
    const FilterSetup setup(p.depthLevels, p.supportSize, p.relaxation, float(p.sigmaI), float(p.sigmaS),
                            p.unknownDepth);
    // A ghost may not exceed the highest level or what the sample type can hold. With 300 levels
    // and 8-bit depth that is min(299, 255) = 255.
    const int32_t highestGhost = std::min(p.depthLevels - 1, s.sixteen ? 65535 : 255);
    referenceRefineWithExtendedBorder(setup.settings, setup.tables, red.data(), green.data(), blue.data(), grid.data(),
                                      valid.data(), scale, H, W, highestGhost);
    // The output keeps only the bits of its sample type, so the reference is cut the same way: in
    // 8 bits a refined 299 becomes 43.
    for (int32_t &v : grid)
        v = s.sixteen ? int32_t(uint16_t(v)) : int32_t(uint8_t(v));
    return grid;
}

std::string sha256(const std::string &path)
{
    // sha256sum prints 64 hex digits before the file name. If it prints nothing, the result is
    // empty and matches no digest.
    return runTool("/usr/bin/sha256sum", {path}).out.substr(0, 64);
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages in
// place of the raw bytes of the struct.
void PrintTo(const BorderCase &k, std::ostream *os)
{
    *os << k.name;
}

class BorderGolden : public testing::TestWithParam<BorderCase> {};

TEST_P(BorderGolden, FramesAreTheReferenceStagesAndKeepTheirDigests)
{
    const BorderCase &k = GetParam();
    // The prefix differs from the one in the other golden test, so the two do not name the same
    // scratch directory.
    Sequence s(k, std::string("border-golden-") + k.name);
    ASSERT_FALSE(HasFailure());
    std::vector<std::vector<int32_t>> reference;
    for (size_t n = 0; n < k.digests.size(); ++n)
        reference.push_back(referenceFrame(s, n));
    // Both runs write the same out files, so each run's frames are compared before the next run
    // starts.
    for (const char *threads : {"1", "3"}) {
        std::vector<std::string> args = {"--border", "extend", "--threads", threads};
        args.insert(args.end(), k.toolArgs.begin(), k.toolArgs.end());
        args.push_back(s.dir / "p.txt");
        const ToolRun run = runTool(depthupBinary(), args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        for (size_t n = 0; n < k.digests.size(); ++n) {
            SCOPED_TRACE("frame " + std::to_string(n) + ", threads " + std::string(threads));
            const std::string out = s.dir / frameName("out", n, "ppm");
            // The two checks cover different things: the depths compare one channel with the
            // reference, and the digest also covers the header and the other two channels.
            EXPECT_EQ(outputDepths(out, s.pixels(), s.sixteen), reference[n]) << "differs from the reference stages";
            EXPECT_EQ(sha256(out), k.digests[n]);
        }
    }
}

// Each instruction set this processor runs, bounded and exact peaks, gives
// the reference's frames.
TEST_P(BorderGolden, EveryInstructionSetAndPeakModeIsTheReference)
{
    const BorderCase &k = GetParam();
    Sequence s(k, std::string("border-golden-modes-") + k.name);
    ASSERT_FALSE(HasFailure());
    const int32_t W = s.parameters.colorSize.width, H = s.parameters.colorSize.height;
    for (depthup::Instructions set : {depthup::Instructions::plain, depthup::Instructions::sse2,
                                      depthup::Instructions::avx2, depthup::Instructions::avx512})
        for (bool bounded : {true, false}) {
            SCOPED_TRACE(std::to_string(int(set)) + (bounded ? " bounded" : " exact"));
            // A fresh copy for each combination, so that no setting carries over from the previous
            // one.
            depthup::Parameters p = s.parameters;
            p.instructions = set;
            p.boundedPeaks = bounded;
            p.threads = 2;
            // One Upsampler takes all frames of the sequence in order, so anything it wrongly kept
            // from one frame would show up in the next.
            depthup::Upsampler upsampler(p);
            for (size_t n = 0; n < k.digests.size(); ++n) {
                const cv::Mat &c = s.colour[n], &d = s.depth[n];
                cv::Mat out(H, W, d.type());
                if (s.sixteen)
                    upsampler.upsample(c.data, ptrdiff_t(c.step), d.ptr<uint16_t>(), ptrdiff_t(d.step),
                                       out.ptr<uint16_t>(), ptrdiff_t(out.step));
                else
                    upsampler.upsample(c.data, ptrdiff_t(c.step), d.data, ptrdiff_t(d.step), out.data,
                                       ptrdiff_t(out.step));
                // Widened to 32 bits so that 8 and 16-bit outputs compare with the same reference
                // type.
                cv::Mat wide;
                out.convertTo(wide, CV_32S);
                EXPECT_EQ(std::vector<int32_t>(wide.begin<int32_t>(), wide.end<int32_t>()), referenceFrame(s, n))
                    << "frame " << n;
            }
        }
}

// The sizes vary how far the last samples lie from the edges. At width 64 and scale 4 the last
// multiple of the scale is 60, three columns short of 63; at width 62 and scale 3 it is 60, one
// short. The 300-level case exceeds what 8-bit output can hold. A new case needs one digest per
// frame.
const BorderCase borderCases[] = {
    {"scale4",
     {"--width", "64", "--height", "48", "--scale", "4", "--frames", "2"},
     {"86c96c2c98dee1fbc83f4cf0b7284ce97573013581353fe958216dd436303275",
      "8f55fc88d356e16bf411e35fc5398b0bf86f6946891b2971c84022d3d183fa29"}},
    {"scale3-odd",
     {"--width", "62", "--height", "43", "--scale", "3", "--frames", "1", "--support", "3"},
     {"9a9404ef5152fc95c6350f1bc2b05d08df656f7d9dfcbdc8645bd76c93d6c38e"}},
    {"scale8-K1",
     {"--width", "90", "--height", "69", "--scale", "8", "--frames", "1", "--support", "1", "--relaxation", "5",
      "--seed", "4"},
     {"1b36eefd7e2c7f0090a7a10991f1dca09b84d444a43c6e2de1f95721406c2f31"}},
    {"scale4-levels300",
     {"--width", "64", "--height", "48", "--scale", "4", "--frames", "1", "--levels", "300", "--seed", "2"},
     {"e2a469402d6d1f7859b8eff49727e34df03bffee5f8fbd2f3919d19c676cb14d"}},
    {"scale2-holes-unknown0",
     {"--width", "48", "--height", "36", "--scale", "2", "--frames", "1", "--holes", "--seed", "3"},
     {"86a976d59c0990778665b7d293a08b53ebd1600eaf500da1ce4e92387395fb6a"},
     {"--unknown-depth", "0"}},
    {"scale4-16bit",
     {"--width", "48", "--height", "36", "--scale", "4", "--frames", "1", "--depth-bits", "16", "--relaxation", "64"},
     {"6179bf4690946b75d310fbd2265b7f16c7ea9a75b40616b8cb2c2b696c482749"}},
};

// GoogleTest accepts only letters, digits and underscores in these names, and names such as
// scale3-odd contain a hyphen, hence testNameOf.
INSTANTIATE_TEST_SUITE_P(Sequences, BorderGolden, testing::ValuesIn(borderCases),
                         [](const testing::TestParamInfo<BorderCase> &info) { return testNameOf(info.param.name); });

}  // namespace

namespace {

// Random frames of blocks with unknown holes, at every scale from 2 to 8
// and odd sizes: the library at 1 and 3 threads gives the reference's frames.
TEST(BorderDifferential, RandomFramesAsTheReference)
{
    // The fixed seed repeats the same trials on every run. The draws form one stream, so adding or
    // removing one changes every later trial.
    cv::RNG rng(19);
    for (int trial = 0; trial < 40; ++trial) {
        // Scale cycles through 2 to 8 and k through 1 to 3. As 7 and 3 share no factor, the first
        // 21 trials already meet every pair.
        const int scale = 2 + trial % 7, k = 1 + trial % 3;
        // Sizes whose last samples fall short of the edges by up to scale - 1.
        const int dw = 3 + int(rng.uniform(0, 30 / scale + 3)), dh = 3 + int(rng.uniform(0, 24 / scale + 3));
        // The upper bound of uniform is exclusive, hence the + 1. Cutting at most dw / 2 columns
        // keeps W / dw within a half of scale: with scale 8 and dw 3 at most one column goes, and
        // 23 / 3 is still nearest to 8. The assertion on factor below confirms that the scale is
        // recovered.
        const int W = scale * dw - int(rng.uniform(0, std::min(scale - 1, dw / 2) + 1));
        // At most scale - 1 rows go, so the last sample row stays inside the frame: with scale 8
        // and dh 3, H is at least 17 and that row is 16.
        const int H = scale * dh - int(rng.uniform(0, scale));
        const bool unknown = trial % 2 == 1;
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(W) + " x " + std::to_string(H)
                     + ", scale " + std::to_string(scale) + ", K " + std::to_string(k)
                     + (unknown ? ", unknown 0" : ""));
        cv::Mat colour(H, W, CV_8UC3), depth(dh, dw, CV_8UC1);
        for (int y = 0; y < H; y += 5)
            for (int x = 0; x < W; x += 7)
                colour(cv::Rect(x, y, std::min(7, W - x), std::min(5, H - y)))
                    .setTo(cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
        // A slope with steps and holes: ghosts where the edges are smooth,
        // none across a step, unknown samples in whole rows and columns.
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                // With these sizes the value stays between 98 and 206 before holes are made, so a
                // 0 can only come from the line below.
                int v = 120 + 3 * y - 2 * x + (x > dw / 2 ? 40 : 0) + int(rng.uniform(-2, 3));
                // Holes fill the top row and the right column, and about a third of the other
                // samples. The random draw happens only when the tests before it have not decided.
                if (unknown && (y == 0 || x == dw - 1 || rng.uniform(0, 3) == 0))
                    v = 0;
                // The clamp alone would turn a hole into 1; the factor (v != 0) brings it back to
                // 0.
                depth.at<uint8_t>(y, x) = uint8_t(std::clamp(v, 1, 255) * (v != 0));
            }
        depthup::Parameters p;
        p.colorSize = {W, H};
        p.depthSize = {dw, dh};
        p.supportSize = k;
        p.sigmaS = k;
        // % and * bind equally and group from the left, so this cycles through 1, 4, 7, 10 and 13.
        p.relaxation = 1 + trial % 5 * 3;
        p.border = depthup::Border::extend;
        p.unknownDepth = unknown ? 0 : depthup::noUnknownDepth;
        // The reference's frame.
        const int32_t factor = depthup::upsamplingFactor(p);
        ASSERT_EQ(factor, scale);
        const size_t pixels = size_t(W) * H;
        std::vector<uint8_t> red(pixels), green(pixels), blue(pixels);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const cv::Vec3b bgr = colour.at<cv::Vec3b>(y, x);
                blue[size_t(y) * W + x] = bgr[0], green[size_t(y) * W + x] = bgr[1], red[size_t(y) * W + x] = bgr[2];
            }
        std::vector<int32_t> grid(pixels);
        std::vector<float> valid(pixels);
        RowWorkers one(1);
        // The same order of stages as in referenceFrame: placement, snapping, then refinement, all
        // on grid.
        placeDepthSamples(DepthFrame<uint8_t>{depth.data, ptrdiff_t(depth.step), dw, dh}, scale, p.unknownDepth, W, H,
                          grid.data(), valid.data(), one);
        referenceSnapEdgeSamples(H, W, scale, red.data(), green.data(), blue.data(), grid.data(), p.unknownDepth);
        const FilterSetup setup(p.depthLevels, p.supportSize, p.relaxation, float(p.sigmaI), float(p.sigmaS),
                                p.unknownDepth);
        referenceRefineWithExtendedBorder(setup.settings, setup.tables, red.data(), green.data(), blue.data(),
                                          grid.data(), valid.data(), scale, H, W, 255);
        std::vector<uint8_t> expected(pixels);
        for (size_t i = 0; i < pixels; ++i)
            expected[i] = uint8_t(grid[i]);
        // The expected frame is computed once, and both thread counts must reproduce it exactly.
        for (int threads : {1, 3}) {
            p.threads = threads;
            depthup::Upsampler upsampler(p);
            std::vector<uint8_t> out(pixels);
            // The output vector is packed, so its row step is W bytes, while the two Mats pass
            // their own steps.
            upsampler.upsample(colour.data, ptrdiff_t(colour.step), depth.data, ptrdiff_t(depth.step), out.data(), W);
            EXPECT_EQ(out, expected) << threads << " threads";
        }
    }
}

}  // namespace

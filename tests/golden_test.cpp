// Whole-run goldens: the SHA-256 of every output frame of small generated
// sequences, from the command line and from the library in every
// instruction set with bounded and exact peaks. The digests were cross-checked against a separate, independently
// written transcription of the whole pipeline (placement, snapping, tables,
// Lab, vote) in another language. Any change of an output bit fails here;
// update a digest only after the change it records has been checked against
// the arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "depthup/depthup.h"
#include "filters/row_workers.h"
#include "filters/sample_placement.h"
#include "io/ppm_writer.h"
#include "run/parameter_file.h"
#include "support/filter_setup.h"
#include "support/paths.h"
#include "support/reference_edge_snapping.h"
#include "support/reference_joint_histogram.h"
#include "support/test_files.h"

namespace {

// Generates small sequences with depthup-gen, upsamples them and compares the SHA-256 of each
// output file with a stored digest. Each GoldenCase drives two tests: one calls the library in
// several instruction sets and peak modes, the other runs the command line tool with different
// thread counts. Both start with generate(), which writes the frames and the parameter file that
// the later steps read. Since both must meet the same digests, the library test writes its planes
// as PPM files too. Cases marked crossChecked also have the tool's pixels compared with frames
// built from the plain reference stages.
struct GoldenCase {
    const char *name;
    std::vector<std::string> generatorArgs;  // beyond --out and --params
    std::vector<std::string> digests;        // one per frame
    std::vector<std::string> toolArgs = {};  // options of the run
    // Newer cases: the tool's frames are also held to the reference stages here.
    bool crossChecked = false;
};

// sha256sum prints 64 hexadecimal digits and then the file name, which is cut off here. If the
// program prints nothing, the result is an empty string, which matches no digest.
std::string sha256(const std::string &path)
{
    const ToolRun run = runTool("/usr/bin/sha256sum", {path});
    return run.out.substr(0, 64);
}

// Both TEST_P bodies below run once for each entry of goldenCases.
class Golden : public testing::TestWithParam<GoldenCase> {};

// Fills the directory with the input frames and p.txt. A failed ASSERT leaves this function but
// not its caller, hence the HasFatalFailure() check in OutputFramesKeepTheirDigests.
void generate(const GoldenCase &k, const ScratchDirectory &dir)
{
    std::vector<std::string> args = {"--out", dir.path, "--params", dir / "p.txt"};
    args.insert(args.end(), k.generatorArgs.begin(), k.generatorArgs.end());
    const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen", args);
    ASSERT_EQ(gen.exitStatus, 0) << gen.err;
}

std::string frameName(const char *prefix, size_t n)
{
    // Pads the number to four digits, as the generator does: "color" and 1 give "color_0001".
    char name[32];
    std::snprintf(name, sizeof name, "%s_%.4zu", prefix, n);
    return name;
}

// The run's filter parameters: the parameter file's, with the tool's options.
depthup::Parameters parametersOf(const GoldenCase &k, const ScratchDirectory &dir)
{
    const ParameterFile file = readParameterFile(dir / "p.txt");
    EXPECT_TRUE(file.ok) << file.error;
    depthup::Parameters p = file.parameters.filter;
    // Reads the options as name and value pairs; writing the limit as i + 1 < size also covers an
    // empty list, where size - 1 would wrap around. Unknown depth is the one option carried over,
    // so a case with another option that affects the filter needs it added here, or library and
    // tool would run with different parameters.
    for (size_t i = 0; i + 1 < k.toolArgs.size(); ++i)
        if (k.toolArgs[i] == "--unknown-depth")
            p.unknownDepth = std::stoi(k.toolArgs[i + 1]);
    return p;
}

// Frame n by the plain reference stages: placement, snapping, refinement, low byte.
std::vector<uint8_t> referenceFrame(const depthup::Parameters &p, const ScratchDirectory &dir, size_t n)
{
    // OpenCV delivers colour in blue, green, red order, while the reference stages take three
    // separate planes, so the loop below splits them.
    const cv::Mat colour = cv::imread(dir / (frameName("color", n) + ".png"), cv::IMREAD_COLOR);
    const cv::Mat depth = cv::imread(dir / (frameName("depth", n) + ".png"), cv::IMREAD_GRAYSCALE);
    const int32_t W = p.colorSize.width, H = p.colorSize.height, scale = depthup::upsamplingFactor(p);
    const size_t pixels = size_t(W) * H;
    std::vector<uint8_t> red(pixels), green(pixels), blue(pixels);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const cv::Vec3b bgr = colour.at<cv::Vec3b>(y, x);
            blue[size_t(y) * W + x] = bgr[0], green[size_t(y) * W + x] = bgr[1], red[size_t(y) * W + x] = bgr[2];
        }
    // Both arrays have the colour frame's size. The stages work on the same grid one after the
    // other, so their order matters: placing fills it, snapping moves samples, and refinement uses
    // the result together with `valid`.
    std::vector<int32_t> grid(pixels);
    std::vector<float> valid(pixels);
    RowWorkers one(1);
    placeDepthSamples(DepthFrame<uint8_t>{depth.data, ptrdiff_t(depth.step), p.depthSize.width, p.depthSize.height},
                      scale, p.unknownDepth, W, H, grid.data(), valid.data(), one);
    referenceSnapEdgeSamples(H, W, scale, red.data(), green.data(), blue.data(), grid.data(), p.unknownDepth);
    const FilterSetup setup(p.depthLevels, p.supportSize, p.relaxation, float(p.sigmaI), float(p.sigmaS),
                            p.unknownDepth);
    referenceRefineByJointHistogram(setup.settings, setup.tables, red.data(), green.data(), blue.data(), grid.data(),
                                    valid.data(), scale, H, W);
    std::vector<uint8_t> plane(pixels);
    // Keeps the low eight bits and does not clamp: 300 would become 44.
    for (size_t i = 0; i < pixels; ++i)
        plane[i] = uint8_t(uint32_t(grid[i]));
    return plane;
}

// The library in every instruction set this processor runs, bounded and
// exact peaks, gives the same digests as the command line.
TEST_P(Golden, EveryInstructionSetAndPeakModeKeepsTheDigests)
{
    const GoldenCase &k = GetParam();
    // The directory name differs from that of the other test, so the two can run side by side for
    // the same case without overwriting each other's files.
    ScratchDirectory dir(std::string("golden-modes-") + k.name);
    generate(k, dir);
    const depthup::Parameters base = parametersOf(k, dir);
    const int32_t W = base.colorSize.width, H = base.colorSize.height;
    // Four instruction sets with two peak modes make eight runs per case, all held to the same
    // digests.
    for (depthup::Instructions set : {depthup::Instructions::plain, depthup::Instructions::sse2,
                                      depthup::Instructions::avx2, depthup::Instructions::avx512})
        for (bool bounded : {true, false}) {
            SCOPED_TRACE(std::to_string(int(set)) + (bounded ? " bounded" : " exact"));
            depthup::Parameters p = base;
            p.instructions = set;
            p.boundedPeaks = bounded;
            p.threads = 2;
            // One Upsampler handles all frames of the sequence, so anything carried over wrongly
            // from one frame to the next would change a later digest.
            depthup::Upsampler upsampler(p);
            std::vector<uint8_t> plane(size_t(W) * H);
            for (size_t n = 0; n < k.digests.size(); ++n) {
                const cv::Mat colour = cv::imread(dir / (frameName("color", n) + ".png"), cv::IMREAD_COLOR);
                const cv::Mat depth = cv::imread(dir / (frameName("depth", n) + ".png"), cv::IMREAD_GRAYSCALE);
                // The steps are in bytes and come from the images, whose rows may be padded; the
                // output plane is packed, so its step is W.
                upsampler.upsample(colour.data, ptrdiff_t(colour.step), depth.data, ptrdiff_t(depth.step), plane.data(),
                                   W);
                const std::string name = dir / (frameName("lib", n) + ".ppm");
                // The digest covers the whole file, header included. The plane is therefore
                // written as red, green and blue alike, to give the same bytes as the tool's
                // output.
                ASSERT_TRUE(ppmWriteFileRGB(name.c_str(), plane.data(), plane.data(), plane.data(), W, H));
                EXPECT_EQ(sha256(name), k.digests[n]) << k.name << " frame " << n;
            }
        }
}

TEST_P(Golden, OutputFramesKeepTheirDigests)
{
    const GoldenCase &k = GetParam();
    ScratchDirectory dir(std::string("golden-") + k.name);
    generate(k, dir);
    // Without the generated frames and parameter file the runs below would fail for reasons that
    // have nothing to do with the digests.
    if (HasFatalFailure())
        return;
    // One thread and three threads must give the same files, so the result may not depend on how
    // the work is divided. The second run writes over the first one's output.
    for (const char *threads : {"1", "3"}) {
        std::vector<std::string> toolArgs = {"--threads", threads, dir / "p.txt"};
        // The case's options go in front, which keeps the parameter file last: for example
        // --unknown-depth 0 --threads 1 and then the path of p.txt.
        toolArgs.insert(toolArgs.begin(), k.toolArgs.begin(), k.toolArgs.end());
        const ToolRun run = runTool(depthupBinary(), toolArgs);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        for (size_t n = 0; n < k.digests.size(); ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "out_%.4zu.ppm", n);
            EXPECT_EQ(sha256(dir / name), k.digests[n]) << k.name << " frame " << n << ", threads " << threads;
        }
    }
    // The comparison below uses the files left by the last run, the one with three threads. It
    // compares pixels and not digests, so it can show whether a changed digest comes from a
    // departure from the reference stages.
    if (!k.crossChecked)
        return;
    const depthup::Parameters p = parametersOf(k, dir);
    const size_t pixels = size_t(p.colorSize.width) * p.colorSize.height;
    for (size_t n = 0; n < k.digests.size(); ++n)
        EXPECT_EQ(ppmPlane(dir / (frameName("out", n) + ".ppm"), pixels), referenceFrame(p, dir, n))
            << "frame " << n << " differs from the reference stages";
}

// The number of digests decides how many frames are checked, so it has to match --frames: a
// shorter list would leave frames unchecked, a longer one would ask for files that do not exist.
// Options in the first list go to the generator, which passes filter settings on through p.txt;
// those in the third go to the tool itself.
const GoldenCase goldenCases[] = {
    {"scale2",
     {"--width", "64", "--height", "48", "--scale", "2", "--frames", "2"},
     {"4e2b14b2c2b1f39733b63fa35d9dbdc7681fdefbe4d70ee9e5e397f33810eb1e",
      "6b996524c4b392522ec97c43759f2308adba64845a81c0ced490245c507e16fb"}},
    {"scale3-levels200",
     {"--width", "63", "--height", "45", "--scale", "3", "--frames", "2", "--levels", "200", "--support", "1",
      "--sigma-i", "5", "--sigma-s", "3", "--relaxation", "5"},
     {"15500e4d7b1318f1740a6648541d5f66f869b795d80343cb9a6236fbf013c0df",
      "d8dcbd5c1f619477ecd545fa2cbc47ce8d4631c6e75f30b165d7d7d6248001df"}},
    {"scale4-holes",
     {"--width", "96", "--height", "72", "--scale", "4", "--frames", "2", "--holes", "--relaxation", "12", "--seed",
      "7"},
     {"2dd306344771b8aaadffea0dc8f9cefaa890d8c370c644f5cedd34745785287a",
      "deea6e8e0e1d29ef8c78d957c86e5afde399e0e86bbdcd0697dd75515cc2acc2"}},
    {"scale5-R1",
     {"--width", "85", "--height", "60", "--scale", "5", "--frames", "1", "--sigma-i", "7", "--sigma-s", "4",
      "--relaxation", "1"},
     {"b132ab94892c6422affcf9fc548649dca358f25fa0486df2245020c9bb25c7c2"}},
    {"scale8-levels100",
     {"--width", "128", "--height", "96", "--scale", "8", "--frames", "2", "--levels", "100", "--support", "3",
      "--sigma-i", "20", "--sigma-s", "1", "--relaxation", "4"},
     {"c64bca6c92d426159cafa01256275bab09efe28b796fa22e107c32664d54f4fd",
      "d4e57974a507afc5f4f8dd4d7d1ee1374762fe8c30c934e663e88763c2943052"}},
    {"scale2-holes-unknown0",
     {"--width", "64", "--height", "48", "--scale", "2", "--frames", "1", "--holes", "--seed", "3"},
     {"ee118e6a8443a027e819aa5a43734c4ddde761930380ae785f8103a7884fe9de"},
     {"--unknown-depth", "0"}},
    {"scale4-holes-unknown0",
     {"--width", "96", "--height", "72", "--scale", "4", "--frames", "1", "--holes", "--seed", "5", "--support", "1"},
     {"492c2063eda4ac1a9b32691b9f6cba3d1968a195f7f38c540c61a5f3555dc5e8"},
     {"--unknown-depth", "0"}},
    {"scale8-holes-unknown0",
     {"--width", "128", "--height", "96", "--scale", "8", "--frames", "1", "--holes", "--seed", "9", "--support", "1",
      "--relaxation", "3"},
     {"1839d4977b550bbeab8c43ef14048ebab8efd0fc104b511d0795d054037db0eb"},
     {"--unknown-depth", "0"}},
    // Paths the cases above miss: a spacing of 12 (offsets of half a tenth),
    // K 0, scale 1 (snapping alone), with the unknown depth too, and a scale
    // whose later levels take the row lists instead of the lattice.
    {"scale12-K1",
     {"--width", "108", "--height", "61", "--scale", "12", "--frames", "1", "--support", "1"},
     {"556921917cbcf1a6d915693248e2cdd55fbc925eda928fafe632f9ad29a70721"},
     {},
     true},
    {"scale4-K0",
     {"--width", "64", "--height", "48", "--scale", "4", "--frames", "1", "--support", "0"},
     {"b732ebcc8eae48a287a70f9b31e3a86316a4a1f62047154a3c421e1298597990"},
     {},
     true},
    {"scale1",
     {"--width", "40", "--height", "30", "--scale", "1", "--frames", "1"},
     {"707b52ab9c28123d9953ef0d7a5b071224c89d7641742fa3b8fe7a8af0f700d9"},
     {},
     true},
    {"scale1-holes-unknown0",
     {"--width", "40", "--height", "30", "--scale", "1", "--frames", "1", "--holes", "--seed", "4"},
     {"5a72eef6990652da5a94f82727ec3c12e4581f3f5201f5bf0440a89f2279d8a0"},
     {"--unknown-depth", "0"},
     true},
    {"scale7-rows",
     {"--width", "85", "--height", "57", "--scale", "7", "--frames", "1", "--relaxation", "6"},
     {"07ce46dd5ff5fa7729780d49219e4ebcf76c86dd96d14bf3068fea1d7d3b290d"},
     {},
     true},
};

// GoogleTest allows letters, digits and underscores in test names, while the case names contain
// hyphens, so they pass through testNameOf first.
INSTANTIATE_TEST_SUITE_P(Sequences, Golden, testing::ValuesIn(goldenCases),
                         [](const testing::TestParamInfo<GoldenCase> &info) { return testNameOf(info.param.name); });

}  // namespace

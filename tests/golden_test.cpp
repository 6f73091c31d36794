// Whole-run goldens: the SHA-256 of every output frame of small generated
// sequences. The digests were cross-checked against a separate, independently
// written transcription of the whole pipeline (placement, snapping, tables,
// Lab, vote) in another language. Any change of an output bit fails here;
// update a digest only after the change it records has been checked against
// the arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/paths.h"
#include "support/test_files.h"

namespace {

struct GoldenCase {
    const char *name;
    std::vector<std::string> generatorArgs;  // beyond --out and --params
    std::vector<std::string> digests;        // one per frame
    std::vector<std::string> toolArgs = {};  // options of the run
};

std::string sha256(const std::string &path)
{
    const ToolRun run = runTool("/usr/bin/sha256sum", {path});
    return run.out.substr(0, 64);
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputFramesKeepTheirDigests)
{
    const GoldenCase &k = GetParam();
    ScratchDirectory dir(std::string("golden-") + k.name);
    std::vector<std::string> args = {"--out", dir.path, "--params", dir / "p.txt"};
    args.insert(args.end(), k.generatorArgs.begin(), k.generatorArgs.end());
    const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen", args);
    ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    for (const char *threads : {"1", "3"}) {
        std::vector<std::string> toolArgs = {"--threads", threads, dir / "p.txt"};
        toolArgs.insert(toolArgs.begin(), k.toolArgs.begin(), k.toolArgs.end());
        const ToolRun run = runTool(depthupBinary(), toolArgs);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        for (size_t n = 0; n < k.digests.size(); ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "out_%.4zu.ppm", n);
            EXPECT_EQ(sha256(dir / name), k.digests[n]) << k.name << " frame " << n << ", threads " << threads;
        }
    }
}

const GoldenCase goldenCases[] = {
    {"scale2", {"--width", "64", "--height", "48", "--scale", "2", "--frames", "2"},
     {
      "4e2b14b2c2b1f39733b63fa35d9dbdc7681fdefbe4d70ee9e5e397f33810eb1e", 
      "6b996524c4b392522ec97c43759f2308adba64845a81c0ced490245c507e16fb"}},
    {"scale3-levels200", {"--width", "63", "--height", "45", "--scale", "3", "--frames", "2", "--levels", "200",
                          "--support", "1", "--sigma-i", "5", "--sigma-s", "3", "--relaxation", "5"},
     {
      "15500e4d7b1318f1740a6648541d5f66f869b795d80343cb9a6236fbf013c0df", 
      "d8dcbd5c1f619477ecd545fa2cbc47ce8d4631c6e75f30b165d7d7d6248001df"}},
    {"scale4-holes", {"--width", "96", "--height", "72", "--scale", "4", "--frames", "2", "--holes",
                      "--relaxation", "12", "--seed", "7"},
     {
      "2dd306344771b8aaadffea0dc8f9cefaa890d8c370c644f5cedd34745785287a", 
      "deea6e8e0e1d29ef8c78d957c86e5afde399e0e86bbdcd0697dd75515cc2acc2"}},
    {"scale5-R1", {"--width", "85", "--height", "60", "--scale", "5", "--frames", "1", "--sigma-i", "7",
                   "--sigma-s", "4", "--relaxation", "1"},
     {
      "b132ab94892c6422affcf9fc548649dca358f25fa0486df2245020c9bb25c7c2"}},
    {"scale8-levels100", {"--width", "128", "--height", "96", "--scale", "8", "--frames", "2", "--levels", "100",
                          "--support", "3", "--sigma-i", "20", "--sigma-s", "1", "--relaxation", "4"},
     {
      "c64bca6c92d426159cafa01256275bab09efe28b796fa22e107c32664d54f4fd", 
      "d4e57974a507afc5f4f8dd4d7d1ee1374762fe8c30c934e663e88763c2943052"}},
    {"scale2-holes-unknown0", {"--width", "64", "--height", "48", "--scale", "2", "--frames", "1", "--holes",
                               "--seed", "3"},
     {"ee118e6a8443a027e819aa5a43734c4ddde761930380ae785f8103a7884fe9de"}, {"--unknown-depth", "0"}},
    {"scale4-holes-unknown0", {"--width", "96", "--height", "72", "--scale", "4", "--frames", "1", "--holes",
                               "--seed", "5", "--support", "1"},
     {"492c2063eda4ac1a9b32691b9f6cba3d1968a195f7f38c540c61a5f3555dc5e8"}, {"--unknown-depth", "0"}},
    {"scale8-holes-unknown0", {"--width", "128", "--height", "96", "--scale", "8", "--frames", "1", "--holes",
                               "--seed", "9", "--support", "1", "--relaxation", "3"},
     {"1839d4977b550bbeab8c43ef14048ebab8efd0fc104b511d0795d054037db0eb"}, {"--unknown-depth", "0"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, Golden, testing::ValuesIn(goldenCases),
                         [](const testing::TestParamInfo<GoldenCase> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

} // namespace

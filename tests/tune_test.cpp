// depthup-tune: the ranking and its tie-breaks, that an in-process run
// scores as depthup and depthup-eval do, the winner's parameter file, and
// the errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "score/ranking.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace {

using tuning::Measure;
using tuning::Outcome;

// Pixel counts are fixed at 100 and 10 on edges, so comparing the sums orders the measures too:
// squared 50 is an RMSE of sqrt(0.5), over1 9 is 9%, edge 3 is 30%. The index serves as K and as
// the grid position, the last tie-break.
Outcome outcome(size_t index, uint64_t squared, uint64_t absolute, uint64_t over1, uint64_t over3, uint64_t edge)
{
    Outcome o{{int32_t(index), 10, 1, 9}, index, {}};
    o.totals.pixels = 100;
    o.totals.sumSquared = squared;
    o.totals.sumAbsolute = absolute;
    o.totals.over1 = over1;
    o.totals.over3 = over3;
    o.totals.edgePixels = 10;
    o.totals.edgeOver1 = edge;
    return o;
}

// Outcomes 0 and 1 are equal in everything, so only the grid position can put 0 first. By bad3 the
// counts 5, 5, 6, 2 give 3, 0, 1, 2; by edge 3, 3, 4, 9 give the grid order.
TEST(TuneRanking, ByOneMeasureThenTheOthersInOrderThenTheGrid)
{
    // 0 and 1 tie on every measure; 2 ties with them on RMSE but has a
    // lower MAE; 3 has the lowest bad1 and the highest RMSE.
    const std::vector<Outcome> outcomes = {outcome(0, 50, 20, 9, 5, 3), outcome(1, 50, 20, 9, 5, 3),
                                           outcome(2, 50, 19, 9, 6, 4), outcome(3, 80, 30, 2, 2, 9)};
    struct Case {
        Measure by;
        std::vector<size_t> order;
    };
    const Case cases[] = {
        {Measure::rmse, {2, 0, 1, 3}}, {Measure::mae, {2, 0, 1, 3}},
        {Measure::bad1, {3, 2, 0, 1}},  // 0, 1, 2 tie on bad1: RMSE ties too, MAE decides
        {Measure::bad3, {3, 0, 1, 2}}, {Measure::edge, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(tuning::measureName(c.by));
        // Ranking sorts in place, so each case starts from a fresh copy in grid order.
        std::vector<Outcome> ranked = outcomes;
        tuning::rankOutcomes(ranked, c.by);
        std::vector<size_t> order;
        for (const Outcome &o : ranked)
            order.push_back(o.gridIndex);
        EXPECT_EQ(order, c.order);
    }
    EXPECT_EQ(tuning::gridOf({1, 2}, {10}, {1, 2}, {9}).size(), 4u);
    // With a single R, the second entry is the next sigma S while K is still 1.
    EXPECT_EQ(tuning::gridOf({1, 2}, {10}, {1, 2}, {9})[1].sigmaS, 2);  // R innermost, then sigma S
}

std::string tuneBinary()
{
    return std::string(buildDirectory()) + "/depthup-tune";
}

// Splits at runs of white space, so the padding that aligns a table's columns leaves no empty
// words.
std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// A newline at the end of the text adds no empty last line, which the exact line counts below rely
// on.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::set<std::string> filesIn(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

class TuneTool : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test works on missing inputs.
    void SetUp() override
    {
        ASSERT_TRUE(fileExists(tuneBinary())) << "build the depthup-tune target first";
        const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                    {"--width", "64", "--height", "48", "--scale", "4", "--frames", "2", "--holes",
                                     "--out", dir.path, "--params", dir / "p.txt"});
        ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    }
    // Runs inside the scratch directory, so relative names such as p.txt and best.txt resolve
    // there.
    ToolRun tune(std::vector<std::string> args) { return runTool(tuneBinary(), args, dir.path); }
    ScratchDirectory dir{"tune"};
};

TEST_F(TuneTool, WinnerScoresAsTheToolAndIsWrittenWhole)
{
    // Taken before the run, to show that trying the settings leaves no frames or parameter files
    // behind.
    const std::set<std::string> before = filesIn(dir.path);
    const ToolRun run = tune({"--params",
                              "p.txt",
                              "--truth",
                              dir / "truth_",
                              "--K",
                              "1,2",
                              "--sigma-i",
                              "10",
                              "--sigma-s",
                              "1,2",
                              "--relaxation",
                              "5,9",
                              "--by",
                              "bad1",
                              "--unknown-depth",
                              "0",
                              "--threads",
                              "3",
                              "--out",
                              "best.txt",
                              "--sample-offset",
                              "centre",
                              "--snap",
                              "off"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Two values of K, one sigma I, two of sigma S and two relaxations make 2 * 1 * 2 * 2 = 8
    // settings.
    EXPECT_NE(run.err.find("depthup-tune: 8/8 "), std::string::npos) << run.err;
    const std::vector<std::string> table = lines(run.out);
    ASSERT_EQ(table.size(), 10u) << run.out;  // heading, 8 settings, the closing line
    // Below any percentage, so the first row passes even with a score of 0.
    double previous = -1;
    for (size_t i = 1; i <= 8; ++i) {
        // A row holds the rank, the four values in words 1 to 4, then RMSE, MAE, bad1, bad3 and
        // edge in words 5 to 9. The run ranks by bad1, so word 7 may stay equal but not fall from
        // row to row.
        const std::vector<std::string> w = words(table[i]);
        ASSERT_EQ(w.size(), 10u) << table[i];
        EXPECT_EQ(w[0], std::to_string(i));
        EXPECT_GE(std::stod(w[7]), previous) << table[i];
        previous = std::stod(w[7]);
    }
    // Only the asked-for file is new.
    std::set<std::string> after = filesIn(dir.path);
    after.erase("best.txt");
    EXPECT_EQ(after, before);

    // best.txt is p.txt with the winner's four values after a line of the
    // options; depthup runs it with them, and depthup-eval scores the output
    // as the table did.
    const std::vector<std::string> winner = words(table[1]);
    const std::vector<std::string> original = lines(readFileBytes(dir / "p.txt"));
    std::vector<std::string> best = lines(readFileBytes(dir / "best.txt"));
    ASSERT_EQ(best.size(), 15u);
    EXPECT_EQ(best[0], "# options: --unknown-depth 0 --sample-offset centre --snap off");
    // With the options line gone, both files have their fourteen values at the same indices.
    best.erase(best.begin());
    for (size_t i = 0; i < 14; ++i) {
        // The value ends at the first blank or tab; the comment after it is not compared.
        const std::string value = best[i].substr(0, best[i].find_first_of(" \t"));
        // The first ten values must be those of p.txt. The last four come from the winning row: i
        // = 10 takes word 1 (K), i = 13 takes word 4 (the relaxation).
        const std::string expected = i < 10 ? original[i].substr(0, original[i].find_first_of(" \t"))
                                            : winner[1 + (i - 10)];
        EXPECT_EQ(value, expected) << "value " << i + 1;
    }
    // The same three options as in the tuning run; with others the frames, and so the scores,
    // could differ.
    const ToolRun depthup = runTool(
        depthupBinary(), {"--unknown-depth", "0", "--sample-offset", "centre", "--snap", "off", dir / "best.txt"});
    ASSERT_EQ(depthup.exitStatus, 0) << depthup.err;
    const ToolRun eval = runTool(std::string(buildDirectory()) + "/depthup-eval",
                                 {"--params", dir / "best.txt", "--truth", dir / "truth_"});
    ASSERT_EQ(eval.exitStatus, 0) << eval.err;
    const std::vector<std::string> all = words(lines(eval.out)[4]);  // 2 frames, the rule, then all
    ASSERT_EQ(all[0], "all") << eval.out;
    // Exact equality of doubles works here because both numbers are parsed from text rounded to
    // the same decimals.
    EXPECT_EQ(std::stod(all[3]), std::stod(winner[5]));  // RMSE, 4 decimals in both
    EXPECT_EQ(std::stod(all[4]), std::stod(winner[6]));  // MAE
    EXPECT_EQ(std::stod(all[5]), std::stod(winner[7]));  // bad>1%, 3 decimals
    EXPECT_EQ(std::stod(all[6]), std::stod(winner[8]));  // bad>3%
    // Word 7 of this line is not compared, so the edge score is word 8 here against word 9 in the
    // winner's row.
    EXPECT_EQ(std::stod(all[8]), std::stod(winner[9]));  // edge bad>1%
}

TEST_F(TuneTool, Errors)
{
    // Status 2 stands for a bad command line or setting, 1 for a file that cannot be read or
    // written.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    const std::string truth = dir / "truth_";
    // "1,,2" fails on its empty middle item. "10,0" shows that one bad setting refuses the whole
    // grid, named by its four values and by its place in the parameter file: ten values come
    // first, K is 11 and sigma I 12. The last case narrows each list to one value, a grid of one
    // setting, and fails on the output path.
    const Case cases[] = {
        {{"--truth", truth}, 2, "--params is missing"},
        {{"--params", "p.txt"}, 2, "--truth is missing"},
        {{"--params", "p.txt", "--truth", truth, "--K", "1,,2"}, 2, "--K needs a list of whole numbers, not ''"},
        {{"--params", "p.txt", "--truth", truth, "--by", "psnr"}, 2, "--by needs rmse, mae, bad1, bad3 or edge"},
        {{"--params", "p.txt", "--truth", truth, "--sigma-i", "10,0"},
         2,
         "K 1, sigma I 0, sigma S 1, R 5: value 12 (sigma I)"},
        {{"--params", "p.txt", "--truth", truth, "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"--params", "missing.txt", "--truth", truth}, 1, "missing.txt"},
        {{"--params", "p.txt", "--truth", dir / "nothing_", "--K", "1"}, 1, "nothing_0000.png"},
        {{"--params", "p.txt", "--truth", truth, "--K", "1", "--sigma-i", "10", "--sigma-s", "1", "--relaxation", "9",
          "--out", dir / "no/such/dir/best.txt"},
         1,
         "best.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = tune(c.args);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_NE(run.err.find("depthup-tune: error: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A failed --out must not create the directories missing from its path.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace
